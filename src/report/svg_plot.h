// The plots of the HTML report, as inline SVG: the drift of the spot's
// centroid over the run (by time, or by place when the files' times are all
// equal), the spots in the search square, and the spot's radius over the
// run. Coordinates are written with at most one decimal and the C locale's
// point, whatever the process's locale.
//
// The scales are set by the clean files (a spot and no flag), with a
// margin: a flagged file far off is drawn on the plot's edge with a mark of
// its own instead of squeezing the clean ones into a thin band. Every mark
// of a file links to its row of the page ("#f<place>").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/run_statistics.h"
#include "spot/find_spot.h"

namespace kelvarn::report {

// A tick of an axis: where it is and what it says.
struct Tick {
  double value;
  std::string label;
};

// A plot axis from `low` to `high`, with a tick (and label) at every whole
// multiple of `step` between them; the labels have `decimals` decimals.
// With `ticks` given, those are the ticks instead.
struct Axis {
  double low = 0, high = 1, step = 1;
  int decimals = 0;
  std::vector<Tick> ticks;
};

// The axis for values from `least` to `most`: a step of 1, 2 or 5 times a
// power of ten giving at most `ticks` steps between ticks (and at least 1 with
// `whole`, for counted things), and ends on ticks that take in both values
// (or lie within a billionth of a step of them).
// A single value (least == most) gets one step each side of it.
Axis NiceAxis(double least, double most, int ticks, bool whole = false);

// The axis for hours from `least` to `most` after `origin` (seconds since the
// epoch), labelled with the wall-clock time `utc_offset` seconds east of
// UTC: ticks at whole multiples of a step of 1, 2, 5, 10, 15 or 30 seconds
// or minutes, 1, 2, 3, 6 or 12 hours, or days up to 500, at most `ticks` + 1
// of them; labels "HH:MM:SS" for steps under a minute, "HH:MM" under a day,
// else "MM-DD". A longer span has ticks on the first days of years, every 1,
// 2 or 5 times a power of ten years, labelled "YYYY", about `ticks` of them
// whatever the span. The axis ends where the values do.
Axis TimeAxis(double least, double most, double origin, std::int32_t utc_offset, int ticks);

// The ticks of an axis, low to high.
std::vector<Tick> TicksOf(const Axis& axis);

// `value` with `decimals` decimals (at most 17) and the point "."; never "-0".
std::string TickLabel(double value, int decimals);
// A coordinate in a plot: TickLabel(value rounded to tenths, 1) without a
// trailing ".0" ("12", "-0.3", "0").
std::string CoordinateText(double value);

// The axis for the values of the clean files (`clean`, may be empty: then
// `all`), with a margin of a tenth of their range (at least `least_margin`)
// on each side.
Axis ValueAxis(const std::optional<std::pair<double, double>>& clean,
               const std::optional<std::pair<double, double>>& all, double least_margin, int ticks);

// Each plot is one <svg> element with an id ("drift", "scatter", "radius"),
// axes with tick labels, and a legend. `centroid` picks the numbers shown:
// the first-100 ones, or the whole-spot ones.
std::string DriftPlot(const std::vector<PlotPoint>& points, const RunStatistics& stats,
                      CentroidRule centroid);
std::string RadiusPlot(const std::vector<PlotPoint>& points, const RunStatistics& stats,
                       CentroidRule centroid);
// The spots' (x, y), zoomed to the clean ones with the same scale on both
// axes; the centre of the search square (0, 0) is marked when in view.
// `radius` bounds the view to the search square. `tolerance`: the circle
// of a tolerance about its reference, in pixels (centre x, y and radius).
struct PlotCircle {
  double x = 0, y = 0, r = 0;
};
std::string ScatterPlot(const std::vector<PlotPoint>& points, const RunStatistics& stats,
                        CentroidRule centroid, std::optional<double> radius,
                        std::optional<PlotCircle> tolerance = std::nullopt);

}  // namespace kelvarn::report
