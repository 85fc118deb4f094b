#include "report/report.h"

#include "report/visible_text.h"

namespace kelvarn::report {

void FlagCounts::Add(FileFlags flags) {
  for (std::size_t i = 0; i < kFlagCount; ++i) counts_[i] += flags[i];
}

std::string CsvField(const std::string& raw) {
  std::string text = EscapeControls(raw, true);
  // (Tab and CR are escaped above already, so they never lead.)
  const bool formula =
      !text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos;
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
  std::string header;
  for (const Column& column : kColumns) {
    if (column.csv == nullptr) continue;
    if (!header.empty()) header += ',';
    header += column.csv;
  }
  return header;
}

std::string ReportRow(const FileRecord& r) {
  std::string row;
  bool first = true;
  for (const Column& column : kColumns) {
    if (column.csv == nullptr) continue;
    if (!first) row += ',';
    first = false;
    switch (column.kind) {
      case CellKind::kName:
        row += CsvField(r.name);
        break;
      case CellKind::kNumber:
        row += r.cells.*column.number;
        break;
      case CellKind::kFlags:
        row += r.flags_text;
        break;
      case CellKind::kMessage:
        if (r.Failed()) row += CsvField(r.message);
        break;
      case CellKind::kTime:
        row += r.iso_time;
        break;
      case CellKind::kRemeasured:
        row += r.remeasured ? '1' : '0';
        break;
      case CellKind::kPlace:
      case CellKind::kPicture:
        break;
    }
  }
  return row;
}

CsvReport::CsvReport(RowFile& file, bool header_written) : file_(file) {
  if (!header_written) file_.WriteRow(ReportHeader() + "\n");
}

void CsvReport::Take(const FileRecord& record) { file_.WriteRow(ReportRow(record) + "\n"); }

}  // namespace kelvarn::report
