#include "report/report.h"

#include "base/number_text.h"

namespace kelvarn::report {

std::string NumberText(double value) {
  const std::string text = FixedText(value);
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first);
}

std::string ReportFlags(const SpotResult& r, bool damaged) {
  std::string flags;
  auto add = [&](const char* flag) {
    if (!flags.empty()) flags += ';';
    flags += flag;
  };
  if (r.count == 0) add("none");
  if (r.count > kMaxRecordedPixels) add("too-many");
  if (r.edge_count > 0) add("edge");
  if (damaged) add("damaged");
  return flags;
}

std::string CsvField(const std::string& text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string ReportHeader() { return "file,spot_x,spot_y,spot_max_radius,pixels,flags,edge_pixels"; }

std::string ReportRow(const std::string& name, const SpotResult& r, bool damaged) {
  return CsvField(name) + "," + NumberText(r.SpotX) + "," + NumberText(r.SpotY) + "," +
         NumberText(r.SpotMaxRadius) + "," + std::to_string(r.count) + "," +
         ReportFlags(r, damaged) + "," + std::to_string(r.edge_count);
}

}  // namespace kelvarn::report
