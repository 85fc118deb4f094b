// The log-log plot of the Allan deviations of the page's stability part:
// an x measure and the y measure after it (SpotX and SpotY, All X and All Y,
// or Best X and Best Y) against
// the averaging time in frames, as measured (solid) and about the drift
// line (dashed), with a line of slope -1/2 (white jitter) for comparison.
#pragma once

#include <cstddef>
#include <string>

#include "report/run_statistics.h"

namespace kelvarn::report {

// The plot as inline SVG (id "allan"); empty when the tables have fewer
// than two averaging times or a deviation that is not positive throughout.
std::string AllanPlot(const RunStatistics& stats, std::size_t x);

}  // namespace kelvarn::report
