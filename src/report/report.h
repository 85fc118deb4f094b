// The CSV report of a command-line batch: one row per processed file.
#pragma once

#include <cstdio>
#include <string>

#include "spot/find_spot.h"

namespace kelvarn::report {

// The flags of one file, separated by ";": "none" (no spot pixel),
// "too-many" (more than 100), "edge" (a spot pixel on the border of the
// search square, or on the image's border inside the square, so the spot
// may be cut), "damaged" (the decoder went past truncated or corrupt data),
// "several" (more than one group of spot pixels). Empty when none applies.
// A file that could not be measured has the one flag "unreadable".
std::string ReportFlags(const SpotResult& result, bool damaged);
inline constexpr const char* kUnreadableFlag = "unreadable";

// Every flag, in the order above.
inline constexpr const char* kFlagNames[] = {"none",    "too-many", "edge",
                                             "damaged", "several",  kUnreadableFlag};
inline constexpr std::size_t kFlagCount = sizeof kFlagNames / sizeof kFlagNames[0];

// How many files had each flag (in kFlagNames' order).
class FlagCounts {
 public:
  // Counts the flags of one file, as ReportFlags gives them.
  void Add(const std::string& flags);
  std::size_t operator[](std::size_t i) const { return counts_[i]; }

 private:
  std::size_t counts_[kFlagCount] = {};
};

// The number cells of a file, in the CSV's order: spot_x, spot_y,
// spot_max_radius, pixels, edge_pixels, all_x, all_y, all_max_radius,
// groups. Without a spot every one is empty but pixels and groups (0): the
// flag "none" says why, and no mean over a column takes in a number that
// measures nothing.
struct NumberCells {
  std::string spot_x, spot_y, spot_max_radius, pixels, edge_pixels, all_x, all_y, all_max_radius,
      groups;
};
NumberCells NumberCellsOf(const SpotResult& result);

// A number as the report shows it: FixedText without its leading blanks
// ("-1.250", "12.000").
std::string NumberText(double value);

// A text field (a file name, a message) as CSV needs it: control characters,
// bytes that are no valid UTF-8 and bidirectional controls written out as
// the terminal shows them (EscapeControls); a field that a spreadsheet
// would run as a formula (first character =, +, -, @, tab or CR) with "'"
// before it; then quotes doubled, and the field in quotes when it holds a
// comma, quote or "'" lead, or begins or ends with a blank. (Our own number
// cells are written as they are.)
std::string CsvField(const std::string& text);

// The header row, and the row of one file (both without line end):
// file, spot_x, spot_y, spot_max_radius, pixels, flags, edge_pixels (the spot
// pixels that make the "edge" flag), all_x, all_y, all_max_radius, groups
// (the whole-spot measurement), message (why a file could not be measured),
// time (when the picture was taken or the file written, ISO 8601 with the
// offset from UTC; empty when unknown).
std::string ReportHeader();
std::string ReportRow(const std::string& name, const SpotResult& result, bool damaged,
                      const std::string& time);
// The row of a file that could not be measured: no numbers, the flag
// "unreadable" and the failure's message.
std::string UnreadableReportRow(const std::string& name, const std::string& message,
                                const std::string& time);

}  // namespace kelvarn::report
