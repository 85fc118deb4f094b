/*
 * Turns one spot measurement, or the message of a failed one, into a CSV row of thirteen columns.
 * A measured row joins number cells, a flag list and the escaped file name. The header and both
 * row builders each spell out the column order, so a column change must reach all three. Only the
 * flag tally keeps state between calls.
 */
#include "report/report.h"

#include "base/number_text.h"
#include "report/visible_text.h"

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
  if (r.groups > 1) add("several");
  return flags;
}

void FlagCounts::Add(const std::string& flags) {
  // The added separators make a name match only as a whole flag: "edge" becomes ";edge;", and an
  // empty list ";;" matches nothing.
  const std::string all = ";" + flags + ";";
  for (std::size_t i = 0; i < kFlagCount; ++i)
    counts_[i] += all.find(std::string(";") + kFlagNames[i] + ";") != std::string::npos;
}

NumberCells NumberCellsOf(const SpotResult& r) {
  // Cells are filled by position, so both lists must follow the member order of NumberCells.
  if (r.count == 0) return {"", "", "", "0", "", "", "", "", "0"};
  return {NumberText(r.SpotX),     NumberText(r.SpotY),          NumberText(r.SpotMaxRadius),
          std::to_string(r.count), std::to_string(r.edge_count), NumberText(r.AllX),
          NumberText(r.AllY),      NumberText(r.AllMaxRadius),   std::to_string(r.groups)};
}

std::string CsvField(const std::string& raw) {
  std::string text = EscapeControls(raw, true);
  // (Tab and CR are escaped above already, so they never lead.)
  const bool formula =
      !text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos;
  // Goes in after the test above and before the quoting below: =a"b ends as "'=a""b".
  if (formula) text.insert(0, "'");
  const bool quote = formula || text.find_first_of(",\"\r\n") != std::string::npos ||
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

std::string ReportHeader() {
  return "file,spot_x,spot_y,spot_max_radius,pixels,flags,edge_pixels,all_x,all_y,"
         "all_max_radius,groups,message,time";
}

std::string ReportRow(const std::string& name, const SpotResult& r, bool damaged,
                      const std::string& time) {
  const NumberCells c = NumberCellsOf(r);
  // The time is joined unescaped, so it must hold no comma, quote or line break.
  return CsvField(name) + "," + c.spot_x + "," + c.spot_y + "," + c.spot_max_radius + "," +
         c.pixels + "," + ReportFlags(r, damaged) + "," + c.edge_pixels + "," + c.all_x + "," +
         c.all_y + "," + c.all_max_radius + "," + c.groups + ",," + time;
}

std::string UnreadableReportRow(const std::string& name, const std::string& message,
                                const std::string& time) {
  // Five commas leave four cells empty before the flag, six leave five after it, which keeps the
  // message in column twelve.
  return CsvField(name) + ",,,,," + kUnreadableFlag + ",,,,,," + CsvField(message) + "," + time;
}

}  // namespace kelvarn::report
