/*
 * Turns the measured points of a run into SVG pictures: drift and radius over the run, and the
 * scatter of the spots. Each picture chooses its measures, takes its scale from the clean values
 * (from all values if none is clean), and hands the axes to a Plot. The Plot appends markup to one
 * string, and SVG paints in that order, so Axes has to come first with its background and Close
 * last with the frame. Values outside the scale stay visible as triangles on the edge.
 */
#include "report/svg_plot.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "base/civil_time.h"
#include "batch/file_time.h"

namespace kelvarn::report {

// Rounds the raw spacing up to 1, 2, 5 or 10 times a power of ten, then moves both ends outwards
// to whole steps. From 0.3 to 9.2 with 5 ticks the spacing is 1.78, so the step is 2 and the axis
// runs from 0 to 10.
Axis NiceAxis(double least, double most, int ticks, bool whole) {
  // Equal ends would give a spacing of zero, which has no logarithm. A single value of 5 gets the
  // range 4 to 6.
  if (!(least < most)) {
    least -= 1;
    most += 1;
  }
  const double raw = (most - least) / std::max(ticks, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / power;
  Axis a;
  a.step = (norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 5 ? 5 : 10) * power;
  // Places in a run are whole numbers: three files would otherwise get ticks at fractions of a
  // file.
  if (whole && a.step < 1) a.step = 1;
  // Values a rounding error past a tick (0.3 / 0.1 = 2.9999999999999996)
  // count as on it.
  a.low = std::floor(least / a.step + 1e-9) * a.step;
  a.high = std::ceil(most / a.step - 1e-9) * a.step;
  // A step of 0.05 has a logarithm of about -1.3, floored to -2, so its labels get two decimals; a
  // step of 20 gets none. The small addend keeps a power of ten whose logarithm lands a hair low
  // from gaining a digit.
  a.decimals = std::max(0, -static_cast<int>(std::floor(std::log10(a.step) + 1e-9)));
  return a;
}

std::vector<Tick> TicksOf(const Axis& a) {
  if (!a.ticks.empty()) return a.ticks;
  std::vector<Tick> ticks;
  const double slack = a.step * 1e-6;
  // NOLINTNEXTLINE(cert-flp30-c): k counts whole steps, exact in a double
  for (double k = std::ceil((a.low - slack) / a.step); k * a.step <= a.high + slack; ++k)
    ticks.push_back({k * a.step, TickLabel(k * a.step, a.decimals)});
  return ticks;
}

namespace {

// Ticks on the first day of every year that is a whole multiple of `years`,
// labelled "YYYY", for wall-clock seconds from `wall_low` to `wall_high`.
void YearTicks(Axis& a, double wall_low, double wall_high, std::int64_t years, double to_hours) {
  // The cast alone would round towards zero, so negative seconds are floored first to stay in the
  // right year.
  const std::int64_t first = CivilOfSeconds(static_cast<std::int64_t>(std::floor(wall_low))).year;
  const std::int64_t last = CivilOfSeconds(static_cast<std::int64_t>(std::floor(wall_high))).year;
  // The division rounds the first year down to a multiple: 2013 with a step of 5 starts at 2010,
  // which the range test below then skips.
  for (std::int64_t y = first / years * years; y <= last; y += years) {
    const double wall = static_cast<double>(SecondsOfCivil({y, 1, 1, 0, 0, 0}));
    if (wall < wall_low || wall > wall_high) continue;
    char label[32];
    std::snprintf(label, sizeof label, "%04lld", static_cast<long long>(y));
    // Back from wall-clock seconds to the axis's own unit, hours since the origin.
    a.ticks.push_back({(wall - to_hours) / 3600, label});
  }
}

}  // namespace

// Takes its range in hours since `origin`, but looks for ticks in local wall-clock seconds, so
// that they fall on round local times. Unlike NiceAxis it keeps the ends as given and stores
// finished ticks with their labels.
Axis TimeAxis(double least, double most, double origin, std::int32_t utc_offset, int ticks) {
  // A single instant gets one second of width, half on each side.
  if (!(least < most)) {
    least -= 0.5 / 3600;
    most += 0.5 / 3600;
  }
  // In ascending order, as the search below takes the first step that fits. The last is 500 days;
  // with 8 ticks, spans over 4000 days go to whole years instead.
  static constexpr std::int64_t kSteps[] = {
      1,      2,      5,      10,      15,      30,      60,       120,     300,
      600,    900,    1800,   3600,    7200,    10800,   21600,    43200,   86400,
      172800, 432000, 864000, 1728000, 4320000, 8640000, 17280000, 43200000};
  // The mean Gregorian year, for choosing the step; the ticks themselves stand on real first days
  // of January.
  constexpr double kYear = 365.2425 * 86400;
  const double span = (most - least) * 3600;
  const double most_ticks = std::max(ticks, 1);
  Axis a;
  a.low = least;
  a.high = most;
  // Wall-clock seconds: a whole multiple of a day is a local midnight.
  const double wall_low = origin + utc_offset + least * 3600;
  const double wall_high = origin + utc_offset + most * 3600;
  const double to_hours = origin + utc_offset;
  if (span / static_cast<double>(kSteps[std::size(kSteps) - 1]) > most_ticks) {
    // Years: 1, 2 or 5 times a power of ten.
    std::int64_t years = 1;
    // Tries 1, 2, 5, then 10, 20, 50 and so on. The inner break leaves just the inner loop; the
    // outer condition repeats the same test and ends the search. With 8 ticks, 30 years give 30,
    // then 15, then 6 intervals, so the step is 5 years.
    for (std::int64_t power = 1; span / (static_cast<double>(years) * kYear) > most_ticks;) {
      for (const std::int64_t m : {1, 2, 5}) {
        years = m * power;
        if (span / (static_cast<double>(years) * kYear) <= most_ticks) break;
      }
      power *= 10;
    }
    a.step = static_cast<double>(years) * kYear / 3600;
    YearTicks(a, wall_low, wall_high, years, to_hours);
  } else {
    std::int64_t step = kSteps[std::size(kSteps) - 1];
    // Takes the finest step that gives no more intervals than asked for. Ten hours at 8 ticks
    // would be 10 steps of an hour, so it takes two hours, 5 steps.
    for (std::int64_t s : kSteps)
      if (span / static_cast<double>(s) <= most_ticks) {
        step = s;
        break;
      }
    a.step = static_cast<double>(step) / 3600;
    // Counting whole steps from zero, not from the start of the run, puts the ticks on round
    // times; rounding up makes the first one lie at or after the start.
    for (double k = std::ceil(wall_low / static_cast<double>(step));
         k * static_cast<double>(step) <= wall_high; ++k) {  // NOLINT(cert-flp30-c): as above
      const double wall = k * static_cast<double>(step);
      const CivilTime t = CivilOfSeconds(static_cast<std::int64_t>(wall));
      char label[32];
      // The label shows no finer unit than the step can change: seconds below a minute, the clock
      // below a day, and the date from a day upwards.
      if (step < 60)
        std::snprintf(label, sizeof label, "%02d:%02d:%02d", t.hour, t.minute, t.second);
      else if (step < 86400)
        std::snprintf(label, sizeof label, "%02d:%02d", t.hour, t.minute);
      else
        std::snprintf(label, sizeof label, "%02d-%02d", t.month, t.day);
      a.ticks.push_back({(wall - to_hours) / 3600, label});
    }
  }
  // A range of under a second may hold no whole second. TicksOf would take an empty list for a
  // plain numeric axis and label it in hours, so one blank tick stands in.
  if (a.ticks.empty()) a.ticks.push_back({least, ""});
  return a;
}

Axis ValueAxis(const std::optional<std::pair<double, double>>& clean,
               const std::optional<std::pair<double, double>>& all, double least_margin,
               int ticks) {
  // Clean values set the scale so that one stray file can't flatten the rest; Mark draws what
  // falls outside. Clean values from 2.0 to 2.4 with a least margin of 0.5 ask for 1.5 to 2.9,
  // which 8 ticks round out to 1.4 to 3.0.
  const auto& range = clean ? clean : all;
  // Without values the plot still needs a usable axis; equal ends make NiceAxis return -1 to 1.
  if (!range) return NiceAxis(0, 0, ticks);
  const double margin = std::max(0.1 * (range->second - range->first), least_margin);
  return NiceAxis(range->first - margin, range->second + margin, ticks);
}

std::string TickLabel(double value, int decimals) {
  // Fixed notation of the largest double takes 309 digits, and with sign, point and 17 decimals it
  // still fits. to_chars ignores the locale, so the decimal separator is a point, as SVG requires.
  char text[400];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                                          std::clamp(decimals, 0, 17));
  std::string s(text, error == std::errc() ? end : text);
  // A small negative value can round to nothing but zeros: -0.04 at one decimal prints as "-0.0"
  // and becomes "0.0".
  if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);
  return s;
}

// Rounds to one decimal and drops it when it is zero, which keeps the markup short: 12.34 gives
// "12.3" and 12.04 gives "12".
std::string CoordinateText(double v) {
  const double tenths = std::round(v * 10);
  // (Tenths of a plot's size, the usual case: the digits of the integer,
  // as TickLabel gives them: no sign for zero.)
  if (std::fabs(tenths) < 1e15) {
    const auto k = static_cast<long long>(tenths);
    // The sign is written separately, because the integer part can lose it: -0.3 is k = -3, whose
    // quotient by ten is 0.
    std::string s = std::to_string(k < 0 ? -(k / 10) : k / 10);
    if (k < 0) s.insert(0, 1, '-');
    if (k % 10 != 0) s += "." + std::to_string(k < 0 ? -(k % 10) : k % 10);
    return s;
  }
  // Reached by magnitudes from about 1e14 and by NaN and infinities, which fail the test above and
  // must not be cast to an integer.
  std::string s = TickLabel(tenths / 10, 1);
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

namespace {

constexpr const char* kBlue = "#1f77b4";
constexpr const char* kOrange = "#ff7f0e";
constexpr const char* kPurple = "#9467bd";
constexpr const char* kRed = "#d62728";

// A coordinate, as the many places below write one.
std::string N(double v) { return CoordinateText(v); }

// Leaves the anchor open; the caller appends its content and the closing tag.
std::string Link(std::size_t place) { return "<a href=\"#f" + std::to_string(place) + "\">"; }

// The samples a legend can show, shaped like the marks in the plot. kLine has a dot on it, since a
// series over the run is drawn as both.
enum class Swatch { kLine, kDot, kSquare, kTriangle, kTick, kCross, kDashed };

// Holds borrowed pointers, so the strings must outlive the call to Legend. The text goes into the
// markup as it stands.
struct LegendItem {
  const char* color;
  Swatch swatch;
  const char* text;
};

// Where a value lies against an axis: inside, or beyond its low or high end.
enum class Side { kInside, kLow, kHigh };

// One plot: its frame, axes and legend around a plot area in pixels.
class Plot {
 public:
  // The four doubles are margins, while the fields keep the edges as pixel positions: a width of
  // 760 with a right margin of 14 stores 746. The svg element opened here stays open until Close.
  Plot(const char* id, const char* label, int width, int height, double left, double top,
       double right, double bottom, Axis x, Axis y)
      : height_(height),
        left_(left),
        top_(top),
        right_(width - right),
        bottom_(height - bottom),
        x_(std::move(x)),
        y_(std::move(y)) {
    svg_ = "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"" + std::string(id) + "\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
           std::to_string(width) + " " + std::to_string(height) + "\" role=\"img\" aria-label=\"" +
           label + "\">\n";
  }

  // Maps the axis range linearly onto the plot area. The ends of the axis must differ, or this
  // divides by zero; the axis builders see to that by widening equal ends.
  double X(double v) const { return left_ + (v - x_.low) / (x_.high - x_.low) * (right_ - left_); }
  // SVG counts y downwards, so the low end of the axis lies at the bottom edge and values grow
  // towards the top.
  double Y(double v) const {
    return bottom_ - (v - y_.low) / (y_.high - y_.low) * (bottom_ - top_);
  }
  const Axis& XAxis() const { return x_; }
  const Axis& YAxis() const { return y_; }
  // A value exactly on an end counts as inside.
  static Side SideOf(double v, const Axis& a) {
    return v < a.low ? Side::kLow : v > a.high ? Side::kHigh : Side::kInside;
  }

  // Grid lines and tick labels, then the titles of both axes.
  void Axes(const std::string& x_title, const std::string& y_title) {
    // All grid lines go into a single path, and the labels are collected apart so that they come
    // after it.
    std::string grid, labels;
    for (const Tick& t : TicksOf(x_)) {
      grid += "M" + N(X(t.value)) + " " + N(top_) + "V" + N(bottom_);
      labels += "<text x=\"" + N(X(t.value)) + "\" y=\"" + N(bottom_ + 15) +
                "\" text-anchor=\"middle\">" + t.label + "</text>";
    }
    for (const Tick& t : TicksOf(y_)) {
      grid += "M" + N(left_) + " " + N(Y(t.value)) + "H" + N(right_);
      labels += "<text x=\"" + N(left_ - 5) + "\" y=\"" + N(Y(t.value) + 4) +
                "\" text-anchor=\"end\">" + t.label + "</text>";
    }
    // The background must precede the grid, which it would otherwise cover.
    svg_ += "<rect x=\"" + N(left_) + "\" y=\"" + N(top_) + "\" width=\"" + N(right_ - left_) +
            "\" height=\"" + N(bottom_ - top_) + "\" fill=\"#fafafa\"/>\n";
    svg_ += "<path d=\"" + grid + "\" stroke=\"#e2e2e2\" fill=\"none\"/>\n" + labels + "\n";
    svg_ += "<text x=\"" + N((left_ + right_) / 2) + "\" y=\"" + N(height_ - 6.0) +
            "\" text-anchor=\"middle\">" + x_title + "</text>\n";
    svg_ += "<text transform=\"translate(13 " + N((top_ + bottom_) / 2) +
            ") rotate(-90)\" text-anchor=\"middle\">" + y_title + "</text>\n";
  }

  // The mark of a file at (x, y), linked to its row: a dot in the series'
  // colour; flagged, a red square around it besides; beyond the plot's
  // edge, a red triangle on the edge instead, pointing out.
  // Appended to `m`, the string of the series' marks.
  void Mark(std::string& m, std::size_t place, double x, double y, bool flagged) const {
    const Side sx = SideOf(x, x_), sy = SideOf(y, y_);
    // Clamping puts a mark that lies off the scale on the nearest edge; one inside keeps its
    // place.
    const double px = std::clamp(X(x), left_, right_), py = std::clamp(Y(y), top_, bottom_);
    // The views may point into temporaries made by N. Those live until the end of the call, so the
    // parts are copied at once and not kept.
    const auto add = [&](std::initializer_list<std::string_view> parts) {
      for (std::string_view part : parts) m += part;
    };
    m += Link(place);
    // Height decides before width: a point beyond both the top and the right edge sits in the
    // corner and points up. The shapes start at their tip, which is the point on the edge, and
    // extend into the plot.
    if (sx != Side::kInside || sy != Side::kInside) {
      // Pointing up at the top, down at the bottom, sideways at the sides.
      const char* const shape = sy == Side::kHigh   ? "l4 8h-8z"
                                : sy == Side::kLow  ? "l4 -8h-8z"
                                : sx == Side::kHigh ? "l-8 4v-8z"
                                                    : "l8 4v-8z";
      add({"<path d=\"M", N(px), " ", N(py), shape, "\" fill=\"", kRed, "\" stroke=\"none\"/>"});
    } else {
      // A path of zero length shows as a dot through its round line caps. Colour, width and caps
      // come from the group that Marks writes, so the collected marks have to be passed to it.
      add({"<path d=\"M", N(px), " ", N(py), "h0\"/>"});
      if (flagged)
        add({"<path d=\"M", N(px - 4), " ", N(py - 4), "h8v8h-8z\" stroke=\"", kRed,
             "\" stroke-width=\"1.5\" fill=\"none\"/>"});
    }
    m += "</a>";
  }
  // A file without a spot: a red tick up from the x axis, linked to its row.
  std::string NoSpot(std::size_t place, double x) const {
    // Sets its own stroke, so unlike a mark it needs no group from Marks.
    return Link(place) + "<path d=\"M" + N(X(x)) + " " + N(bottom_) + "v-9\" stroke=\"" + kRed +
           "\" stroke-width=\"1.5\"/></a>";
  }

  // A series' marks in one group that gives them their colour and size.
  void Marks(const std::string& marks, const char* color, std::size_t count) {
    if (marks.empty()) return;
    // Dots shrink as the run grows: 4 pixels up to 375 files, 3 at 500, and 1.5 from 1000 on.
    const double dot =
        std::clamp(1500.0 / static_cast<double>(std::max<std::size_t>(count, 1)), 1.5, 4.0);
    svg_ += std::string("<g stroke=\"") + color + "\" stroke-width=\"" + N(dot) +
            "\" stroke-linecap=\"round\" fill=\"none\">" + marks + "</g>\n";
  }
  // A line through points (already in order), in the plot's pixels.
  void Line(const std::vector<std::pair<double, double>>& at, const char* color) {
    // A single point makes no line; its dot from Mark shows it.
    if (at.size() < 2) return;
    std::string d;
    for (const auto& [x, y] : at) d += (d.empty() ? "M" : "L") + N(X(x)) + " " + N(Y(y));
    svg_ += "<path d=\"" + d + "\" stroke=\"" + color +
            "\" stroke-width=\"1.2\" fill=\"none\" stroke-opacity=\"0.6\"/>\n";
  }
  // The fitted line value = intercept + slope * x for x from `x0` to `x1`,
  // cut where it leaves the plot.
  void FitLine(const Fit& fit, double x0, double x1, const char* color) {
    if (!fit.has_slope || !(x0 < x1)) return;
    // Finds where the line crosses the low and high ends of the y axis and keeps the x range
    // between them. With y from 0 to 10, intercept 2 and slope 0.5 the crossings are at -4 and 16,
    // so a run from 0 to 20 is drawn from 0 to 16. A falling line meets the high end first, hence
    // the swap. A level line has no crossings and is drawn whole or not at all.
    if (fit.slope != 0) {
      double a = (y_.low - fit.intercept) / fit.slope, b = (y_.high - fit.intercept) / fit.slope;
      if (a > b) std::swap(a, b);
      x0 = std::max(x0, a);
      x1 = std::min(x1, b);
    } else if (SideOf(fit.intercept, y_) != Side::kInside) {
      return;
    }
    // Empty when the line passes the plot area without entering it in this x range.
    if (!(x0 < x1)) return;
    svg_ += "<path d=\"M" + N(X(x0)) + " " + N(Y(fit.intercept + fit.slope * x0)) + "L" + N(X(x1)) +
            " " + N(Y(fit.intercept + fit.slope * x1)) + "\" stroke=\"" + color +
            "\" stroke-width=\"1.6\" stroke-dasharray=\"7 4\" fill=\"none\"/>\n";
  }
  // The element lands above everything drawn so far and must be complete in itself.
  void Raw(const std::string& element) { svg_ += element + "\n"; }

  // A line of text in the middle of the plot area.
  void Note(const char* text) {
    svg_ += "<text x=\"" + N((left_ + right_) / 2) + "\" y=\"" + N((top_ + bottom_) / 2) +
            "\" text-anchor=\"middle\">" + text + "</text>\n";
  }

  void Legend(const std::vector<LegendItem>& items) {
    // One row in the margin above the plot area, without wrapping, so the items have to fit the
    // plot's width.
    double x = left_;
    const double y = 12;
    for (const LegendItem& item : items) {
      const std::string c = item.color;
      switch (item.swatch) {
        case Swatch::kLine:
          svg_ += "<path d=\"M" + N(x) + " " + N(y) + "h16\" stroke=\"" + c +
                  "\" stroke-width=\"1.2\"/><path d=\"M" + N(x + 8) + " " + N(y) +
                  "h0\" stroke=\"" + c + "\" stroke-width=\"4\" stroke-linecap=\"round\"/>";
          break;
        case Swatch::kDashed:
          svg_ += "<path d=\"M" + N(x) + " " + N(y) + "h16\" stroke=\"" + c +
                  "\" stroke-width=\"1.6\" stroke-dasharray=\"7 4\"/>";
          break;
        case Swatch::kDot:
          svg_ += "<path d=\"M" + N(x + 8) + " " + N(y) + "h0\" stroke=\"" + c +
                  "\" stroke-width=\"4\" stroke-linecap=\"round\"/>";
          break;
        case Swatch::kSquare:
          svg_ += "<path d=\"M" + N(x + 4) + " " + N(y - 4) + "h8v8h-8z\" stroke=\"" + c +
                  "\" stroke-width=\"1.5\" fill=\"none\"/>";
          break;
        case Swatch::kTriangle:
          svg_ += "<path d=\"M" + N(x + 8) + " " + N(y - 5) + "l4 8h-8z\" fill=\"" + c + "\"/>";
          break;
        case Swatch::kTick:
          svg_ += "<path d=\"M" + N(x + 8) + " " + N(y + 5) + "v-9\" stroke=\"" + c +
                  "\" stroke-width=\"1.5\"/>";
          break;
        case Swatch::kCross:
          svg_ += "<path d=\"M" + N(x + 2) + " " + N(y) + "h12M" + N(x + 8) + " " + N(y - 6) +
                  "v12\" stroke=\"" + c + "\" stroke-width=\"1.2\"/>";
          break;
      }
      svg_ += "<text x=\"" + N(x + 20) + "\" y=\"" + N(y + 4) + "\">" + item.text + "</text>";
      // Text can't be measured here, so its width is estimated at 6.5 pixels a character. The 28
      // covers the 20 pixels before the text and a gap of 8: "flagged" advances by 73.5.
      x += 28 + 6.5 * std::char_traits<char>::length(item.text);
    }
    svg_ += "\n";
  }

  // Draws the frame last, over marks on the edge, and moves the markup out, so it ends the use of
  // the plot.
  std::string Close() {
    svg_ += "<rect x=\"" + N(left_) + "\" y=\"" + N(top_) + "\" width=\"" + N(right_ - left_) +
            "\" height=\"" + N(bottom_ - top_) + "\" fill=\"none\" stroke=\"#888\"/>\n</svg>";
    return std::move(svg_);
  }

 private:
  int height_;
  // The edges of the plot area in pixels from the top left of the picture, not the margins passed
  // in.
  double left_, top_, right_, bottom_;
  Axis x_, y_;
  std::string svg_;
};

using Range = std::optional<std::pair<double, double>>;

// The first value becomes both ends; an empty range therefore means that no value was seen.
void Widen(Range& range, double v) {
  if (!range) range.emplace(v, v);
  range->first = std::min(range->first, v);
  range->second = std::max(range->second, v);
}

// The least and greatest of measures over the files clean for them, and over
// every file with a spot.
struct Ranges {
  Range clean, all;
};
// Several measures share one pair of ranges, because DriftPlot draws two series against the same y
// axis.
Ranges RangesOf(const std::vector<PlotPoint>& points, std::initializer_list<std::size_t> measures) {
  Ranges r;
  for (const PlotPoint& p : points) {
    for (std::size_t m : measures) {
      if (!p.given[m]) continue;
      Widen(r.all, p.value[m]);
      if (p.CleanFor(m)) Widen(r.clean, p.value[m]);
    }
  }
  return r;
}

// The x axis of the plots over the run: time, or the place in the run.
Axis RunXAxis(const std::vector<PlotPoint>& points, const RunStatistics& stats) {
  // An empty run and a run of one file both ask for 1 to 1, which NiceAxis widens to 0 to 2.
  if (!stats.axis.by_time)
    return NiceAxis(1, static_cast<double>(std::max<std::size_t>(points.size(), 1)), 10, true);
  // Files without a time are left out. If none has one, the range is 0 to 0 and TimeAxis makes it
  // a second wide.
  Range hours;
  for (const PlotPoint& p : points)
    if (const std::optional<double> h = stats.axis.Of(p)) Widen(hours, *h);
  return TimeAxis(hours ? hours->first : 0, hours ? hours->second : 0, stats.axis.origin,
                  PrintedUtcOffset(stats.axis.utc_offset), 8);
}

std::string RunXTitle(const RunStatistics& stats) {
  if (!stats.axis.by_time) return "file (place in the run)";
  // Takes the date from the first ten characters and the time from the eight that follow the
  // separator. The text must have at least 11 characters, or substr throws.
  return "time (UTC" + UtcOffsetText(stats.axis.utc_offset) + "), from " +
         stats.axis.first.substr(0, 10) + " " + stats.axis.first.substr(11, 8);
}

const LegendItem kFlaggedItem{kRed, Swatch::kSquare, "flagged"};
const LegendItem kOffItem{kRed, Swatch::kTriangle, "off the scale"};
const LegendItem kNoSpotItem{kRed, Swatch::kTick, "no spot"};

// A series over the run: the marks of every file with a spot, the line
// through the clean ones in the order of the x axis, and the drift line.
void OverRun(Plot& plot, const std::vector<PlotPoint>& points, const RunStatistics& stats,
             std::size_t measure, const char* color, bool fit) {
  std::string marks;
  std::vector<std::pair<double, double>> clean;
  for (const PlotPoint& p : points) {
    const std::optional<double> at = stats.axis.Of(p);
    if (!at || !p.given[measure]) continue;
    plot.Mark(marks, p.place, *at, p.value[measure], !p.CleanFor(measure));
    if (p.CleanFor(measure)) clean.emplace_back(*at, p.value[measure]);
  }
  // The fit's ends are read from the front and back, so the sort must come before it as well as
  // before the line. Being stable, it keeps files with equal times in the order of the run.
  std::stable_sort(clean.begin(), clean.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The line comes before the marks so that the dots lie on top of it and stay clickable.
  plot.Line(clean, color);
  plot.Marks(marks, color, points.size());
  if (fit && !clean.empty())
    plot.FitLine(stats.drift[measure], clean.front().first, clean.back().first, color);
}

// The ticks of the files without `measure` (without a spot), along the x
// axis.
void NoSpots(Plot& plot, const std::vector<PlotPoint>& points, const RunStatistics& stats,
             std::size_t measure) {
  std::string ticks;
  for (const PlotPoint& p : points)
    if (const std::optional<double> at = stats.axis.Of(p); at && !p.given[measure])
      ticks += plot.NoSpot(p.place, *at);
  if (!ticks.empty()) plot.Raw("<g>" + ticks + "</g>");
}

// The measure a plot shows in place of the stored rule's `first100`: the
// main spot's when the run leads with it, else the whole spot's for the
// rule of all spot pixels.
std::size_t MeasureOf(const RunStatistics& stats, CentroidRule centroid, std::size_t first100) {
  // The offset arithmetic relies on the groups of measures listing their members in the same
  // order. The main spot takes precedence, whatever the centroid rule.
  if (stats.main) return first100 + kBestX;
  return centroid == CentroidRule::kAll ? first100 + kAllX : first100;
}

}  // namespace

std::string DriftPlot(const std::vector<PlotPoint>& points, const RunStatistics& stats,
                      CentroidRule centroid) {
  const std::size_t mx = MeasureOf(stats, centroid, kSpotX),
                    my = MeasureOf(stats, centroid, kSpotY);
  // Both coordinates go into one range, so the two curves can be compared on a common scale.
  const Ranges ranges = RangesOf(points, {mx, my});
  const std::string by = stats.axis.by_time ? "time" : "place in the run";
  const std::string label =
      std::string(kMeasureTitles[mx]) + " and " + kMeasureTitles[my] + " by " + by;
  Plot plot("drift", label.c_str(), 760, 300, 58, 24, 14, 40, RunXAxis(points, stats),
            ValueAxis(ranges.clean, ranges.all, 0.5, 8));
  plot.Axes(RunXTitle(stats),
            std::string(kMeasureTitles[mx]) + ", " + kMeasureTitles[my] + " (pixels)");
  OverRun(plot, points, stats, mx, kBlue, true);
  OverRun(plot, points, stats, my, kOrange, true);
  // One measure is enough here: asking for both would put two ticks on the same spot for a file
  // that has neither.
  NoSpots(plot, points, stats, mx);
  if (!ranges.all) plot.Note("No spot found");
  plot.Legend({{kBlue, Swatch::kLine, kMeasureTitles[mx]},
               {kOrange, Swatch::kLine, kMeasureTitles[my]},
               {"#444", Swatch::kDashed, "drift"},
               kFlaggedItem,
               kOffItem,
               kNoSpotItem});
  return plot.Close();
}

std::string RadiusPlot(const std::vector<PlotPoint>& points, const RunStatistics& stats,
                       CentroidRule centroid) {
  const std::size_t mr = MeasureOf(stats, centroid, kSpotMaxRadius);
  const Ranges ranges = RangesOf(points, {mr});
  Axis y = ValueAxis(ranges.clean, ranges.all, 0.5, 5);
  // The margin can push the axis below zero: radii from 0.2 to 0.6 give -0.5 to 1.5. Zero is a
  // multiple of the step, so the ticks stay where they were.
  if (y.low < 0) y.low = 0;  // radii are never negative
  const std::string label = std::string(kMeasureTitles[mr]) + " over the run";
  Plot plot("radius", label.c_str(), 760, 240, 58, 24, 14, 40, RunXAxis(points, stats), y);
  plot.Axes(RunXTitle(stats), std::string(kMeasureTitles[mr]) + " (pixels)");
  // No drift line is asked for here, so the legend has no entry for one.
  OverRun(plot, points, stats, mr, kPurple, false);
  NoSpots(plot, points, stats, mr);
  if (!ranges.all) plot.Note("No spot found");
  plot.Legend({{kPurple, Swatch::kLine, kMeasureTitles[mr]}, kFlaggedItem, kOffItem, kNoSpotItem});
  return plot.Close();
}

std::string ScatterPlot(const std::vector<PlotPoint>& points, const RunStatistics& stats,
                        CentroidRule centroid, std::optional<double> radius,
                        std::optional<PlotCircle> tolerance) {
  const std::size_t mx = MeasureOf(stats, centroid, kSpotX),
                    my = MeasureOf(stats, centroid, kSpotY);
  // The box of the clean spots (else of all), square, with a margin.
  Range xs, ys, all_xs, all_ys;
  for (const PlotPoint& p : points) {
    if (!p.given[mx]) continue;
    Widen(all_xs, p.value[mx]);
    Widen(all_ys, p.value[my]);
    if (!p.CleanFor(mx)) continue;
    Widen(xs, p.value[mx]);
    Widen(ys, p.value[my]);
  }
  // The x and y ranges are widened together, so testing one of them covers both.
  if (!xs) {
    xs = all_xs;
    ys = all_ys;
  }
  // Without spots the view is the whole search square about zero, or one pixel each way when no
  // radius is given.
  double cx = 0, cy = 0, half = radius.value_or(1);
  if (xs) {
    // Returns half the side of a square around both ranges and sets its centre. For x from 10 to
    // 14 and y from 3 to 5 the larger extent is 4, so half is 2 * 1.15 + 1 = 3.3 about (12, 4).
    // The added 1 gives a single spot some room.
    const auto box = [](const Range& a, const Range& b, double& x, double& y) {
      x = (a->first + a->second) / 2;
      y = (b->first + b->second) / 2;
      return std::max(a->second - a->first, b->second - b->first) / 2 * 1.15 + 1;
    };
    half = box(xs, ys, cx, cy);
    // The centre of the square too, when that keeps the spots large.
    Range wx = xs, wy = ys;
    Widen(wx, 0);
    Widen(wy, 0);
    double wcx = 0, wcy = 0;
    const double whole = box(wx, wy, wcx, wcy);
    // Zero is taken into view if that at most doubles the square. Spots at x 1 to 5 and y 0 to 2
    // go from 3.3 to 3.875, so it is; at x 10 to 14 and y 3 to 5 it would take 9.05, so it isn't.
    if (whole <= 2 * half) {
      half = whole;
      cx = wcx;
      cy = wcy;
    }
    // The view doesn't reach past the search square. If it is as large, it becomes that square; if
    // smaller, its centre is shifted inwards: with radius 10 and half 3.3, a centre at 8 moves to
    // 6.7. The first branch also keeps the bounds of the clamps in order.
    if (radius && half >= *radius) {
      half = *radius;
      cx = cy = 0;
    } else if (radius) {
      cx = std::clamp(cx, -*radius + half, *radius - half);
      cy = std::clamp(cy, -*radius + half, *radius - half);
    }
  }
  // A radius of zero would otherwise give an axis without width, by which Plot::X divides.
  if (!(half > 0)) half = 1;
  // NiceAxis supplies the step and decimals, but its rounded ends are replaced so that both axes
  // span exactly the chosen square. TicksOf copes with ends that lie between ticks.
  const auto axis = [&](double c) {
    Axis a = NiceAxis(c - half, c + half, 4);
    a.low = c - half;
    a.high = c + half;
    return a;
  };
  Plot plot("scatter", "The spots in the search square", 380, 380, 58, 24, 22, 40, axis(cx),
            axis(cy));
  plot.Axes(std::string(kMeasureTitles[mx]) + " (pixels, right)",
            std::string(kMeasureTitles[my]) + " (pixels, up)");
  // Decides both whether the cross is drawn and what the legend says about it.
  const bool centre = Plot::SideOf(0, plot.XAxis()) == Side::kInside &&
                      Plot::SideOf(0, plot.YAxis()) == Side::kInside;
  if (centre)
    plot.Raw("<path d=\"M" + N(plot.X(plot.XAxis().low)) + " " + N(plot.Y(0)) + "H" +
             N(plot.X(plot.XAxis().high)) + "M" + N(plot.X(0)) + " " + N(plot.Y(plot.YAxis().low)) +
             "V" + N(plot.Y(plot.YAxis().high)) +
             "\" stroke=\"#000\" stroke-width=\"0.8\" stroke-dasharray=\"3 3\"/><circle cx=\"" +
             N(plot.X(0)) + "\" cy=\"" + N(plot.Y(0)) +
             "\" r=\"3\" fill=\"none\" stroke=\"#000\" stroke-width=\"1.2\"/>");
  if (tolerance)
    plot.Raw("<circle id=\"tolerance\" cx=\"" + N(plot.X(tolerance->x)) + "\" cy=\"" +
             N(plot.Y(tolerance->y)) + "\" r=\"" +
             N(plot.X(tolerance->x + tolerance->r) - plot.X(tolerance->x)) +
             "\" fill=\"none\" stroke=\"#1a7f37\" stroke-width=\"1.2\"><title>the tolerance about "
             "the reference</title></circle>");
  std::string marks;
  for (const PlotPoint& p : points)
    if (p.given[mx]) plot.Mark(marks, p.place, p.value[mx], p.value[my], !p.CleanFor(mx));
  // Drawn after the cross and the tolerance circle, so the spots lie above them.
  plot.Marks(marks, kBlue, points.size());
  if (!all_xs) plot.Note("No spot found");
  plot.Legend({{kBlue, Swatch::kDot, "spot"},
               kFlaggedItem,
               kOffItem,
               {"#000", Swatch::kCross, centre ? "centre" : "centre out of view"}});
  return plot.Close();
}

}  // namespace kelvarn::report
