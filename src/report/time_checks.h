// Checks of a run's file times before a drift is fitted against them: times
// copied rather than taken (all within a second, or modification times
// mixed with EXIF ones), a file order that is not the time order (names
// numbered without leading zeros), gaps far longer than the usual step, and
// times that repeat. Each warning names the files concerned; the drift is
// still fitted, but the reports mark it doubtful.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kelvarn::report {

// A file's time as the checks see it, in the run's order.
struct TimedFile {
  std::string name;
  std::optional<double> time;  // seconds since the epoch; none without one
  bool exif = false;           // from EXIF, else the modification time
};

struct TimeWarning {
  // "mixed-sources", "against-order", "short-span", "long-gap", "repeated".
  const char* kind = "";
  std::string text;                // a sentence, without the names
  std::vector<std::string> files;  // the files concerned (none: all of them)
};

// A step between consecutive times longer than this many times the median
// step is a gap.
inline constexpr double kGapFactor = 10;

// The warnings, in the order of the kinds above; none for runs of fewer
// than three timed files (nothing to fit a doubtful line through).
std::vector<TimeWarning> CheckTimes(const std::vector<TimedFile>& files);

// A warning as one line of text, without a line end: its sentence, then
// ": " and the first `most` files concerned (", and N more" after them),
// each name as the terminal shows it (EscapeControls).
std::string WarningText(const TimeWarning& warning, std::size_t most = 10);

}  // namespace kelvarn::report
