// One file of a run as every output takes it: measured once by a worker,
// then handed, unchanged, to the run's sinks (the results line, the console
// and watch lines, the CSV, the page, the JSON report, the run's figures and
// the status line) in the order of the run.
#pragma once

#include <bitset>
#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "batch/alignment.h"
#include "batch/file_time.h"
#include "spot/find_spot.h"

namespace kelvarn {

// The flags of a file, in the order the reports list them: "none" (no spot
// pixel), "too-many" (more than 100), "edge" (a spot pixel on the border of
// the search square, or on the image's border inside the square, so the spot
// may be cut), "damaged" (the decoder went past truncated or corrupt data),
// "several" (more than one group of spot pixels), "off-target" (with a
// tolerance: the spot lies farther from the reference than it allows; a
// verdict on the frame, not a fault of its measurement), "unreadable" (the
// file could not be measured; then the only flag, and always the last).
enum FileFlag : std::size_t {
  kFlagNone,
  kFlagTooMany,
  kFlagEdge,
  kFlagDamaged,
  kFlagSeveral,
  kFlagOffTarget,
  kFlagUnreadable
};
inline constexpr const char* kFlagNames[] = {"none",    "too-many",   "edge",      "damaged",
                                             "several", "off-target", "unreadable"};
inline constexpr std::size_t kFlagCount = sizeof kFlagNames / sizeof kFlagNames[0];
inline constexpr const char* kUnreadableFlag = kFlagNames[kFlagUnreadable];
using FileFlags = std::bitset<kFlagCount>;

// What marks a re-measured file (FileRecord::remeasured): the CSV column's
// name, and the word a watch's line adds to its flags.
inline constexpr const char* kRemeasuredMark = "remeasured";

// The flags of a measured file.
FileFlags FlagsOf(const SpotResult& result, bool damaged);
// The flags as the CSV writes them: their names joined by ";", in the order
// above; empty when none applies.
std::string FlagsText(FileFlags flags);

// A number as the reports show it: FixedText without its leading blanks
// ("-1.250", "12.000").
std::string NumberText(double value);

// The number cells of a file, in the CSV's order: spot_x, spot_y,
// spot_max_radius, pixels, edge_pixels, all_x, all_y, all_max_radius,
// groups. Without a spot every one is empty but pixels and groups (0): the
// flag "none" says why, and no mean over a column takes in a number that
// measures nothing. A file that could not be measured has all of them empty.
//
// Then the main spot's cells: main_pixels and specks (0 and the specks'
// count without a main spot, when every other cell after them is empty);
// main_x, main_y (its unweighted centroid), weighted_x, weighted_y, fit_x,
// fit_y, fit_sd, fit_w_major, fit_w_minor, fit_angle (empty when the fit
// failed), d4s_major, d4s_minor, d4s_angle (empty without positive second
// moments); positions right and up from the centre as spot_x and spot_y,
// angles in degrees counter-clockwise from x. main_flags is the main spot's
// flags (MainFlagsText).
//
// Then the alignment's cells (AlignmentCells): offset_x, offset_y and
// offset (the spot of the run's centroid rule from the reference, in
// pixels, and its length); the same in micrometres (offset_x_um ..
// offset_um) with a pixel size and in microradians (offset_x_urad ..
// offset_urad) with a focal length; radius_um, d4s_major_um and
// d4s_minor_um (the rule's largest radius and the D4-sigma diameters in
// micrometres). Empty where the spot or the scale is missing.
struct NumberCells {
  std::string spot_x, spot_y, spot_max_radius, pixels, edge_pixels, all_x, all_y, all_max_radius,
      groups;
  std::string main_pixels, specks, main_x, main_y, weighted_x, weighted_y, fit_x, fit_y, fit_sd,
      fit_w_major, fit_w_minor, fit_angle, d4s_major, d4s_minor, d4s_angle, main_flags;
  std::string offset_x, offset_y, offset, offset_x_um, offset_y_um, offset_um, offset_x_urad,
      offset_y_urad, offset_urad, radius_um, d4s_major_um, d4s_minor_um;
};

// The flags of the main spot, joined by ";" in this order: "none" (no group
// of min-pixels or more), "several" (a second group as kSeveralShare says),
// "edge" (a spot pixel on the square's border), "saturated" (the core is
// clipped), "damaged", "fit-failed" (the Gaussian fit gave no spot).
std::string MainFlagsText(const SpotResult& result, bool damaged);
NumberCells NumberCellsOf(const SpotResult& result, bool damaged = false);
// Fills the alignment's cells of `cells` from `offset` (none without a
// spot) and the result's widths.
void AlignmentCells(const SpotResult& result, CentroidRule rule,
                    const std::optional<Offset>& offset, const Alignment& alignment,
                    NumberCells& cells);

// What a run found of one file. Made once, by the worker that measured it;
// its outputs only read it.
struct FileRecord {
  std::string name;  // as listed, relative to the run's directory
  // The search's console lines (empty for a file that failed before its
  // search).
  std::vector<std::string> lines;
  SpotResult result;     // meaningless when `failure` is set
  bool damaged = false;  // the decoder went past truncated or corrupt data
  // The run measures the main spot (MainSpotSettings::measure): only then
  // do `result.main` and the main spot's cells say anything (and for a
  // file that could not be measured they are empty all the same).
  bool main_measured = false;
  // When the picture was taken, from the bytes the worker read (EXIF
  // DateTimeOriginal, else the file's modification time); none when the run
  // asks for no times or the file could not be read. `iso_time` is its ISO
  // 8601 text, or empty.
  std::optional<FileTime> time;
  std::string iso_time;
  std::string thumbnail;  // the page's PNG of the search square, when made
  // Why the file could not be measured, and that failure's message as the
  // reports show it; null and empty for a measured file.
  std::exception_ptr failure;
  std::string message;
  FileFlags flags;         // {kFlagUnreadable} for a failure
  std::string flags_text;  // FlagsText(flags)
  NumberCells cells;       // NumberCellsOf(result), all empty for a failure
  // The spot's offset from the run's reference (OffsetOf), none without a
  // spot or for a failure.
  std::optional<Offset> offset;
  // A watch measured a file of this name before: this one replaced it or
  // was changed since (kRemeasuredMark on its line and in its CSV row).
  bool remeasured = false;

  bool Failed() const { return failure != nullptr; }
  // Rethrows `failure` (which must be set).
  [[noreturn]] void Rethrow() const { std::rethrow_exception(failure); }
};

// Fills in what follows from a measured file's result and time: its offset
// by `rule` from the alignment's reference, its flags ("off-target" as the
// alignment's tolerance says), their text, its number cells and its time's
// text.
void CompleteMeasured(FileRecord& record, CentroidRule rule = CentroidRule::kFirst100,
                      const Alignment& alignment = {});
// The same for a file that could not be measured (`failure` and `message`
// set).
void CompleteFailed(FileRecord& record);

// What takes a run's records, one at a time and in the run's order.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Once before the first record: the run's files were listed (`listed` of
  // them; 0 for a watch, which lists none at the start).
  virtual void Begin(std::size_t /*listed*/) {}
  // The next file of the run. A failure ends the run; the sinks before this
  // one then take the record back.
  virtual void Take(const FileRecord& record) = 0;
  // Takes back what the last Take wrote, where that can be done (a results
  // line, a CSV row), because a later sink failed with the same record.
  virtual void TakeBack() {}
  // The record of a file whose failure ends the run (a batch without
  // --keep-going): no Take follows, the failure is thrown right after.
  virtual void Ending(const FileRecord& /*record*/) {}
};

// Hands `record` to each sink in turn. When one fails, those before it take
// the record back, the last first, and the failure goes on.
void HandOut(std::span<RecordSink* const> sinks, const FileRecord& record);

}  // namespace kelvarn
