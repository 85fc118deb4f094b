// The CSV report of a command-line run (--report): one row per file, in
// the columns of the report's one column table (kColumns), which the page's
// table of files follows too.
#pragma once

#include <cstddef>
#include <string>

#include "batch/file_record.h"
#include "report/output_file.h"
#include "spot/find_spot.h"

namespace kelvarn::report {

using kelvarn::FileFlags;
using kelvarn::kFlagCount;
using kelvarn::kFlagNames;
using kelvarn::kUnreadableFlag;
using kelvarn::NumberCells;
using kelvarn::NumberCellsOf;
using kelvarn::NumberText;

// How many files had each flag (in kFlagNames' order).
class FlagCounts {
 public:
  void Add(FileFlags flags);
  std::size_t operator[](std::size_t i) const { return counts_[i]; }

 private:
  std::size_t counts_[kFlagCount] = {};
};

// What a column shows of a file.
enum class CellKind {
  kPlace,       // its place in the run, 1 for the first (the page only)
  kName,        // its name
  kNumber,      // one of its number cells (Column::number)
  kFlags,       // its flags (FlagsText)
  kMessage,     // why it could not be measured
  kTime,        // its time, ISO 8601, empty when unknown
  kPicture,     // its thumbnail, or the failure's message (the page only)
  kRemeasured,  // "1" when a watch measured the name before, else "0"
};

// A column of the reports' tables: its CSV header (null: not in the CSV),
// its page header (null: not on the page), and what it shows.
struct Column {
  const char* csv;
  const char* page;
  CellKind kind;
  std::string NumberCells::*number = nullptr;
};

// The columns, in their order: file, spot_x, spot_y, spot_max_radius,
// pixels, flags, edge_pixels (the spot pixels that make the "edge" flag),
// all_x, all_y, all_max_radius, groups (the whole-spot measurement),
// message, time, then the main spot's (NumberCells: main_pixels ..
// main_flags, the CSV only), then remeasured (the CSV only: 1 for a file a
// watch measured again under its name, 0 otherwise); the page has the place first and the picture
// last, and neither edge_pixels nor message.
inline constexpr Column kColumns[] = {
    {nullptr, "#", CellKind::kPlace},
    {"file", "File", CellKind::kName},
    {"spot_x", "SpotX", CellKind::kNumber, &NumberCells::spot_x},
    {"spot_y", "SpotY", CellKind::kNumber, &NumberCells::spot_y},
    {"spot_max_radius", "SpotMaxRadius", CellKind::kNumber, &NumberCells::spot_max_radius},
    {"pixels", "Pixels", CellKind::kNumber, &NumberCells::pixels},
    {"flags", "Flags", CellKind::kFlags},
    {"edge_pixels", nullptr, CellKind::kNumber, &NumberCells::edge_pixels},
    {"all_x", "All X", CellKind::kNumber, &NumberCells::all_x},
    {"all_y", "All Y", CellKind::kNumber, &NumberCells::all_y},
    {"all_max_radius", "All radius", CellKind::kNumber, &NumberCells::all_max_radius},
    {"groups", "Groups", CellKind::kNumber, &NumberCells::groups},
    {"message", nullptr, CellKind::kMessage},
    {"time", "Time", CellKind::kTime},
    {"main_pixels", nullptr, CellKind::kNumber, &NumberCells::main_pixels},
    {"specks", nullptr, CellKind::kNumber, &NumberCells::specks},
    {"main_x", nullptr, CellKind::kNumber, &NumberCells::main_x},
    {"main_y", nullptr, CellKind::kNumber, &NumberCells::main_y},
    {"weighted_x", nullptr, CellKind::kNumber, &NumberCells::weighted_x},
    {"weighted_y", nullptr, CellKind::kNumber, &NumberCells::weighted_y},
    {"fit_x", nullptr, CellKind::kNumber, &NumberCells::fit_x},
    {"fit_y", nullptr, CellKind::kNumber, &NumberCells::fit_y},
    {"fit_sd", nullptr, CellKind::kNumber, &NumberCells::fit_sd},
    {"fit_w_major", nullptr, CellKind::kNumber, &NumberCells::fit_w_major},
    {"fit_w_minor", nullptr, CellKind::kNumber, &NumberCells::fit_w_minor},
    {"fit_angle", nullptr, CellKind::kNumber, &NumberCells::fit_angle},
    {"d4s_major", nullptr, CellKind::kNumber, &NumberCells::d4s_major},
    {"d4s_minor", nullptr, CellKind::kNumber, &NumberCells::d4s_minor},
    {"d4s_angle", nullptr, CellKind::kNumber, &NumberCells::d4s_angle},
    {"main_flags", nullptr, CellKind::kNumber, &NumberCells::main_flags},
    {kelvarn::kRemeasuredMark, nullptr, CellKind::kRemeasured},
    {nullptr, "Search square", CellKind::kPicture},
};

// A text field (a file name, a message) as CSV needs it: control characters,
// bytes that are no valid UTF-8 and bidirectional controls written out as
// the terminal shows them (EscapeControls); a field that a spreadsheet
// would run as a formula (first character =, +, -, @, tab or CR) with "'"
// before it; then quotes doubled, and the field in quotes when it holds a
// comma, quote or "'" lead, or begins or ends with a blank. (Our own number
// cells are written as they are.)
std::string CsvField(const std::string& text);

// The header row, and the row of one file (both without line end). A file
// that could not be measured has no numbers, the flag "unreadable" and the
// failure's message.
std::string ReportHeader();
std::string ReportRow(const FileRecord& record);

// The CSV report as a run's sink: the header once made, then a row per
// record (taken back with the record when a later sink fails).
class CsvReport : public RecordSink {
 public:
  // Writes the header row first unless `header_written` (the file has it).
  explicit CsvReport(RowFile& file, bool header_written = false);
  void Take(const FileRecord& record) override;
  void TakeBack() override { file_.TakeBackLastRow(); }

 private:
  RowFile& file_;
};

}  // namespace kelvarn::report
