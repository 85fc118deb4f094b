// The CSV report of a command-line run (--report): one row per file, in
// the columns of the report's one column table (kColumns), which the page's
// table of files follows too.
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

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

// The flags the page and the JSON report give a file, in this order. A
// file whose main spot was not measured has the stored ones (kFlagNames);
// one whose main spot was has the main spot's (main_flags: "none" no group
// of min-pixels or more, "several", "edge", "saturated", "damaged",
// "fit-failed"), the stored "too-many" and "off-target", and "unreadable"
// when it could not be measured.
enum ShownFlag : std::size_t {
  kShownNone,
  kShownTooMany,
  kShownEdge,
  kShownDamaged,
  kShownSeveral,
  kShownSaturated,
  kShownFitFailed,
  kShownOffTarget,
  kShownUnreadable
};
inline constexpr const char* kShownFlagNames[] = {"none",       "too-many",   "edge",
                                                  "damaged",    "several",    "saturated",
                                                  "fit-failed", "off-target", "unreadable"};
inline constexpr std::size_t kShownFlagCount = sizeof kShownFlagNames / sizeof kShownFlagNames[0];
using ShownFlags = std::bitset<kShownFlagCount>;
// Whether a flag is one of the main spot's only (never one of a file whose
// main spot was not measured).
inline constexpr bool IsMainOnlyFlag(std::size_t f) {
  return f == kShownSaturated || f == kShownFitFailed;
}
ShownFlags ShownFlagsOf(const FileRecord& record);
// The flags that spoil the main spot's centre: all but "too-many", which
// spoils only the stored first-100 figures, and "off-target", a verdict on
// the frame rather than on its measurement.
inline const ShownFlags kSpoilingFlags =
    ShownFlags().set().reset(kShownTooMany).reset(kShownOffTarget);

// Whether a file counts for the reports' figures of the centre they lead
// with (a clean file). Without a main-spot measure: a spot and no flag (the
// stored rule). With one: a main spot with a centre (fit_x, else weighted_x)
// and no flag of kSpoilingFlags.
bool IsClean(const FileRecord& record);

// The centre the reports lead with for a file whose main spot was measured:
// the fit's (fit_x, fit_y), else the weighted one (weighted_x, weighted_y);
// null without either. Right and up from the centre of the square.
std::optional<std::pair<double, double>> BestCentre(const FileRecord& record);
// A number cell's value; null when the cell is empty.
std::optional<double> CellValue(const std::string& cell);

// What a column shows of a file.
enum class CellKind {
  kPlace,       // its place in the run, 1 for the first (the page only)
  kName,        // its name
  kNumber,      // one of its number cells (Column::number)
  kFlags,       // its flags (FlagsText)
  kMainFlags,   // the main spot's flags (NumberCells::main_flags)
  kMessage,     // why it could not be measured
  kTime,        // its time, ISO 8601, empty when unknown
  kPicture,     // its thumbnail, or the failure's message (the page only)
  kRemeasured,  // "1" when a watch measured the name before, else "0"
};

// Which files' rows of the page show a column: every file's, only those of
// a run that measures the main spot (its columns), or only those of a run
// that does not (the whole spot's, which the main spot's stand in for).
enum class PageRows { kAll, kMain, kNotMain };
// What a run must be given for the page to show a column (the CSV always
// has its columns): nothing, an alignment (Alignment::Given), a pixel size,
// a focal length.
enum class ColumnNeeds { kNothing, kAlignment, kPixelSize, kFocalLength };

// A column of the reports' tables: its CSV header (null: not in the CSV),
// its page header (null: not on the page), what it shows, and on which
// rows of the page. The JSON report's files carry every number column
// under its CSV header.
struct Column {
  const char* csv;
  const char* page;
  CellKind kind;
  std::string NumberCells::*number = nullptr;
  PageRows rows = PageRows::kAll;
  ColumnNeeds needs = ColumnNeeds::kNothing;

  // Whether the page shows the column in a run that measures the main spot
  // (`main`) or not, with `alignment`.
  bool OnPage(bool main, const Alignment& alignment) const;
};

// The columns, in their order: file, spot_x, spot_y, spot_max_radius,
// pixels, flags, edge_pixels (the spot pixels that make the "edge" flag),
// all_x, all_y, all_max_radius, groups (the whole-spot measurement),
// message, time, then the main spot's (NumberCells: main_pixels ..
// main_flags), then the alignment's (NumberCells: offset_x ..
// d4s_minor_um; the page shows the offsets of the scales given when an
// alignment is), then remeasured (the CSV only: 1 for a file a watch
// measured again under its name, 0 otherwise); the page has the place first and the picture last,
// neither edge_pixels nor message, and in a run that measures the main spot the main spot's pixels,
// specks, fitted centre, its standard error and radii and flags in place of the whole spot's
// columns.
inline constexpr Column kColumns[] = {
    {nullptr, "#", CellKind::kPlace},
    {"file", "File", CellKind::kName},
    {"spot_x", "SpotX", CellKind::kNumber, &NumberCells::spot_x},
    {"spot_y", "SpotY", CellKind::kNumber, &NumberCells::spot_y},
    {"spot_max_radius", "SpotMaxRadius", CellKind::kNumber, &NumberCells::spot_max_radius},
    {"pixels", "Pixels", CellKind::kNumber, &NumberCells::pixels},
    {"flags", "Flags", CellKind::kFlags},
    {"edge_pixels", nullptr, CellKind::kNumber, &NumberCells::edge_pixels},
    {"all_x", "All X", CellKind::kNumber, &NumberCells::all_x, PageRows::kNotMain},
    {"all_y", "All Y", CellKind::kNumber, &NumberCells::all_y, PageRows::kNotMain},
    {"all_max_radius", "All radius", CellKind::kNumber, &NumberCells::all_max_radius,
     PageRows::kNotMain},
    {"groups", "Groups", CellKind::kNumber, &NumberCells::groups, PageRows::kNotMain},
    {"message", nullptr, CellKind::kMessage},
    {"time", "Time", CellKind::kTime},
    {"main_pixels", "Main px", CellKind::kNumber, &NumberCells::main_pixels, PageRows::kMain},
    {"specks", "Specks", CellKind::kNumber, &NumberCells::specks, PageRows::kMain},
    {"main_x", nullptr, CellKind::kNumber, &NumberCells::main_x, PageRows::kMain},
    {"main_y", nullptr, CellKind::kNumber, &NumberCells::main_y, PageRows::kMain},
    {"weighted_x", nullptr, CellKind::kNumber, &NumberCells::weighted_x, PageRows::kMain},
    {"weighted_y", nullptr, CellKind::kNumber, &NumberCells::weighted_y, PageRows::kMain},
    {"fit_x", "Fit X", CellKind::kNumber, &NumberCells::fit_x, PageRows::kMain},
    {"fit_y", "Fit Y", CellKind::kNumber, &NumberCells::fit_y, PageRows::kMain},
    {"fit_sd", "Fit sd", CellKind::kNumber, &NumberCells::fit_sd, PageRows::kMain},
    {"fit_w_major", "Fit w major", CellKind::kNumber, &NumberCells::fit_w_major, PageRows::kMain},
    {"fit_w_minor", "Fit w minor", CellKind::kNumber, &NumberCells::fit_w_minor, PageRows::kMain},
    {"fit_angle", nullptr, CellKind::kNumber, &NumberCells::fit_angle, PageRows::kMain},
    {"d4s_major", nullptr, CellKind::kNumber, &NumberCells::d4s_major, PageRows::kMain},
    {"d4s_minor", nullptr, CellKind::kNumber, &NumberCells::d4s_minor, PageRows::kMain},
    {"d4s_angle", nullptr, CellKind::kNumber, &NumberCells::d4s_angle, PageRows::kMain},
    {"main_flags", "Main flags", CellKind::kMainFlags, &NumberCells::main_flags, PageRows::kMain},
    {"offset_x", "Offset X (px)", CellKind::kNumber, &NumberCells::offset_x, PageRows::kAll,
     ColumnNeeds::kAlignment},
    {"offset_y", "Offset Y (px)", CellKind::kNumber, &NumberCells::offset_y, PageRows::kAll,
     ColumnNeeds::kAlignment},
    {"offset", "Offset (px)", CellKind::kNumber, &NumberCells::offset, PageRows::kAll,
     ColumnNeeds::kAlignment},
    {"offset_x_um", "Offset X (\u00b5m)", CellKind::kNumber, &NumberCells::offset_x_um,
     PageRows::kAll, ColumnNeeds::kPixelSize},
    {"offset_y_um", "Offset Y (\u00b5m)", CellKind::kNumber, &NumberCells::offset_y_um,
     PageRows::kAll, ColumnNeeds::kPixelSize},
    {"offset_um", "Offset (\u00b5m)", CellKind::kNumber, &NumberCells::offset_um, PageRows::kAll,
     ColumnNeeds::kPixelSize},
    {"offset_x_urad", "Offset X (\u00b5rad)", CellKind::kNumber, &NumberCells::offset_x_urad,
     PageRows::kAll, ColumnNeeds::kFocalLength},
    {"offset_y_urad", "Offset Y (\u00b5rad)", CellKind::kNumber, &NumberCells::offset_y_urad,
     PageRows::kAll, ColumnNeeds::kFocalLength},
    {"offset_urad", "Offset (\u00b5rad)", CellKind::kNumber, &NumberCells::offset_urad,
     PageRows::kAll, ColumnNeeds::kFocalLength},
    {"radius_um", nullptr, CellKind::kNumber, &NumberCells::radius_um},
    {"d4s_major_um", nullptr, CellKind::kNumber, &NumberCells::d4s_major_um},
    {"d4s_minor_um", nullptr, CellKind::kNumber, &NumberCells::d4s_minor_um},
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
