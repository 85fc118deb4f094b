/*
 * Turns the record of a measured file into its row of the CSV report, and settles which flags and
 * which centre stand for a file and whether it counts as clean. IsClean rests on BestCentre and
 * ShownFlagsOf. ReportHeader and ReportRow walk kColumns alike and skip the same entries, so cells
 * stay under their headers; CsvReport passes both on to a RowFile it does not own, which must
 * outlive it.
 */
#include "report/report.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "report/visible_text.h"

namespace kelvarn::report {

// A column of PageRows::kAll equals neither value compared here, so only its needs decide.
bool Column::OnPage(bool main, const Alignment& alignment) const {
  if (page == nullptr || rows == (main ? PageRows::kNotMain : PageRows::kMain)) return false;
  switch (needs) {
    case ColumnNeeds::kNothing:
      return true;
    case ColumnNeeds::kAlignment:
      return alignment.Given();
    case ColumnNeeds::kPixelSize:
      return alignment.pixel_size.has_value();
    case ColumnNeeds::kFocalLength:
      return alignment.focal_length.has_value();
  }
  return false;
}

void FlagCounts::Add(FileFlags flags) {
  for (std::size_t i = 0; i < kFlagCount; ++i) counts_[i] += flags[i];
}

ShownFlags ShownFlagsOf(const FileRecord& r) {
  ShownFlags shown;
  // A failed file shows this flag alone, whatever flags are stored with it.
  if (r.Failed()) return shown.set(kShownUnreadable);
  if (!r.main_measured) {
    // The stored flags keep their names.
    for (std::size_t f = 0; f < kFlagCount; ++f)
      for (std::size_t s = 0; s < kShownFlagCount && r.flags[f]; ++s)
        if (std::string_view(kFlagNames[f]) == kShownFlagNames[s]) shown.set(s);
    return shown;
  }
  shown[kShownTooMany] = r.flags[kFlagTooMany];
  shown[kShownOffTarget] = r.flags[kFlagOffTarget];
  const std::string_view text = r.cells.main_flags;
  for (std::size_t at = 0; at < text.size();) {
    // The last name has no ';' after it: find gives npos, cut to the text's size. With
    // "edge;saturated" the names span 0 to 4 and 5 to 14, then `at` is 15 and the loop ends. Names
    // not in kShownFlagNames are passed over.
    const std::size_t end = std::min(text.find(';', at), text.size());
    const std::string_view name = text.substr(at, end - at);
    for (std::size_t f = 0; f < kShownFlagCount; ++f)
      if (name == kShownFlagNames[f]) shown.set(f);
    at = end + 1;
  }
  return shown;
}

std::optional<double> CellValue(const std::string& cell) {
  double value = 0;
  const char* end = cell.data() + cell.size();
  const auto [at, error] = std::from_chars(cell.data(), end, value);
  // The number must fill the whole cell: "1.5" has a value, "1.5px" has none.
  if (cell.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

std::optional<std::pair<double, double>> BestCentre(const FileRecord& r) {
  if (!r.main_measured || r.Failed()) return std::nullopt;
  // fit_x alone picks the source of both coordinates, so a fitted x is never paired with a
  // weighted y.
  const bool fit = !r.cells.fit_x.empty();
  const std::optional<double> x = CellValue(fit ? r.cells.fit_x : r.cells.weighted_x);
  const std::optional<double> y = CellValue(fit ? r.cells.fit_y : r.cells.weighted_y);
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

bool IsClean(const FileRecord& r) {
  if (r.Failed()) return false;
  if (!r.main_measured) return r.result.count > 0 && r.flags.none();
  return BestCentre(r) && (ShownFlagsOf(r) & kSpoilingFlags).none();
}

std::string CsvField(const std::string& raw) {
  std::string text = EscapeControls(raw, true);
  // (Tab and CR are escaped above already, so they never lead.)
  const bool formula =
      !text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos;
  // The "'" goes in before the quoting, so it lands inside the quotes: -a"b becomes "'-a""b".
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
  // An empty row can't stand for "no cell yet", as the first cell may itself be empty and still
  // needs its comma after it.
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
      case CellKind::kMainFlags:
        // Columns of these two kinds must name a member in kColumns; a null pointer here is
        // undefined behaviour.
        row += r.cells.*column.number;
        break;
      case CellKind::kFlags:
        row += r.flags_text;
        break;
      case CellKind::kMessage:
        // Without a failure the cell stays empty, but its comma is already written.
        if (r.Failed()) row += CsvField(r.message);
        break;
      case CellKind::kTime:
        row += r.iso_time;
        break;
      case CellKind::kRemeasured:
        row += r.remeasured ? '1' : '0';
        break;
      // These kinds have no CSV header in kColumns, so the loop skips them before the switch.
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

// Row and line end go in one WriteRow call, the unit TakeBack later undoes.
void CsvReport::Take(const FileRecord& record) { file_.WriteRow(ReportRow(record) + "\n"); }

}  // namespace kelvarn::report
