// The plots of the HTML report, as inline SVG: the drift of SpotX and SpotY
// over the run, the scatter of the spots in the search square, and
// SpotMaxRadius over the run. Coordinates are written with at most one
// decimal and the C locale's point, whatever the process's locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kelvarn::report {

// A plot axis from `low` to `high`, with a tick (and label) at every whole
// multiple of `step` between them; the labels have `decimals` decimals.
struct Axis {
  double low = 0, high = 1, step = 1;
  int decimals = 0;
};

// The axis for values from `least` to `most`: a step of 1, 2 or 5 times a
// power of ten giving at most `ticks` steps between ticks (and at least 1 with
// `whole`, for counted things), and ends on ticks that take in both values
// (or lie within a billionth of a step of them).
// A single value (least == most) gets one step each side of it.
Axis NiceAxis(double least, double most, int ticks, bool whole = false);

// The tick values of an axis, low to high.
std::vector<double> TickValues(const Axis& axis);

// `value` with `decimals` decimals (at most 17) and the point "."; never "-0".
std::string TickLabel(double value, int decimals);

// One file in the plots, by its place in the run (1 for the first).
struct PlotPoint {
  std::size_t place = 0;
  double x = 0, y = 0, r = 0;  // SpotX, SpotY, SpotMaxRadius
  bool found = false;          // a spot was found; else x, y and r mean nothing
  bool flagged = false;        // too-many, edge or damaged
};

// Each plot is one <svg> element with an id ("drift", "scatter", "radius"),
// axes in pixels with tick labels, and a legend. Files with a spot are dots
// (joined by a line over the run); flagged ones are red squares besides;
// files without a spot are red ticks on the place axis.
std::string DriftPlot(const std::vector<PlotPoint>& points);
std::string RadiusPlot(const std::vector<PlotPoint>& points);
// The spots' (SpotX, SpotY) in the search square of `radius` (whose centre
// is marked), or in the square their own range gives without a radius.
std::string ScatterPlot(const std::vector<PlotPoint>& points, std::optional<double> radius);

}  // namespace kelvarn::report
