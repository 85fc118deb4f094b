#include "report/svg_plot.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace kelvarn::report {

Axis NiceAxis(double least, double most, int ticks, bool whole) {
  if (!(least < most)) {
    least -= 1;
    most += 1;
  }
  const double raw = (most - least) / std::max(ticks, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / power;
  Axis a;
  a.step = (norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 5 ? 5 : 10) * power;
  if (whole && a.step < 1) a.step = 1;
  // Values a rounding error past a tick (0.3 / 0.1 = 2.9999999999999996)
  // count as on it.
  a.low = std::floor(least / a.step + 1e-9) * a.step;
  a.high = std::ceil(most / a.step - 1e-9) * a.step;
  a.decimals = std::max(0, -static_cast<int>(std::floor(std::log10(a.step) + 1e-9)));
  return a;
}

std::vector<double> TickValues(const Axis& a) {
  std::vector<double> values;
  const double slack = a.step * 1e-6;
  for (double k = std::ceil((a.low - slack) / a.step); k * a.step <= a.high + slack; ++k)
    values.push_back(k * a.step);
  return values;
}

std::string TickLabel(double value, int decimals) {
  char text[400];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                                          std::clamp(decimals, 0, 17));
  std::string s(text, error == std::errc() ? end : text);
  if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);
  return s;
}

namespace {

constexpr const char* kBlue = "#1f77b4";
constexpr const char* kOrange = "#ff7f0e";
constexpr const char* kPurple = "#9467bd";
constexpr const char* kRed = "#d62728";

// A coordinate: one decimal, without a trailing ".0".
std::string N(double v) {
  std::string s = TickLabel(std::round(v * 10) / 10, 1);
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

enum class Swatch { kLine, kDot, kSquare, kTick, kCross };

struct LegendItem {
  const char* color;
  Swatch swatch;
  const char* text;
};

// The marks of one series, drawn as paths with few bytes a point.
struct Paths {
  std::string line, dots, flagged, ticks;
};

// One plot: its frame, axes and legend around a plot area in pixels.
class Plot {
 public:
  Plot(const char* id, const char* label, int width, int height, double left, double top,
       double right, double bottom, Axis x, Axis y)
      : width_(width),
        height_(height),
        left_(left),
        top_(top),
        right_(width - right),
        bottom_(height - bottom),
        x_(x),
        y_(y) {
    svg_ = "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"" + std::string(id) + "\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
           std::to_string(width) + " " + std::to_string(height) + "\" role=\"img\" aria-label=\"" +
           label + "\">\n";
  }

  double X(double v) const { return left_ + (v - x_.low) / (x_.high - x_.low) * (right_ - left_); }
  double Y(double v) const {
    return bottom_ - (v - y_.low) / (y_.high - y_.low) * (bottom_ - top_);
  }
  double Bottom() const { return bottom_; }

  // Grid lines and tick labels, then the titles of both axes.
  void Axes(const std::string& x_title, const std::string& y_title) {
    std::string grid, labels;
    for (double v : TickValues(x_)) {
      grid += "M" + N(X(v)) + " " + N(top_) + "V" + N(bottom_);
      labels += "<text x=\"" + N(X(v)) + "\" y=\"" + N(bottom_ + 15) +
                "\" text-anchor=\"middle\">" + TickLabel(v, x_.decimals) + "</text>";
    }
    for (double v : TickValues(y_)) {
      grid += "M" + N(left_) + " " + N(Y(v)) + "H" + N(right_);
      labels += "<text x=\"" + N(left_ - 5) + "\" y=\"" + N(Y(v) + 4) + "\" text-anchor=\"end\">" +
                TickLabel(v, y_.decimals) + "</text>";
    }
    svg_ += "<rect x=\"" + N(left_) + "\" y=\"" + N(top_) + "\" width=\"" + N(right_ - left_) +
            "\" height=\"" + N(bottom_ - top_) + "\" fill=\"#fafafa\"/>\n";
    svg_ += "<path d=\"" + grid + "\" stroke=\"#e2e2e2\" fill=\"none\"/>\n" + labels + "\n";
    svg_ += "<text x=\"" + N((left_ + right_) / 2) + "\" y=\"" + N(height_ - 6.0) +
            "\" text-anchor=\"middle\">" + x_title + "</text>\n";
    svg_ += "<text transform=\"translate(13 " + N((top_ + bottom_) / 2) +
            ") rotate(-90)\" text-anchor=\"middle\">" + y_title + "</text>\n";
  }

  // A point of a series: a dot, on the series' line unless a gap precedes
  // it, and a square when flagged.
  void Point(Paths& p, double x, double y, bool joined, bool flagged) const {
    const std::string at = N(X(x)) + " " + N(Y(y));
    p.line += (joined ? "L" : "M") + at;
    p.dots += "M" + at + "h0";
    if (flagged) p.flagged += "M" + N(X(x) - 4) + " " + N(Y(y) - 4) + "h8v8h-8z";
  }
  // A file without a spot: a tick up from the place axis.
  void NoSpot(Paths& p, double x) const { p.ticks += "M" + N(X(x)) + " " + N(bottom_) + "v-9"; }

  // The series' line and its `count` dots, smaller where many would merge.
  void Draw(const Paths& p, const char* color, bool line, std::size_t count) {
    if (line && !p.line.empty())
      svg_ += "<path d=\"" + p.line + "\" stroke=\"" + color +
              "\" stroke-width=\"1.2\" fill=\"none\" stroke-opacity=\"0.7\"/>\n";
    const double dot =
        std::clamp(1500.0 / static_cast<double>(std::max<std::size_t>(count, 1)), 1.5, 4.0);
    if (!p.dots.empty())
      svg_ += "<path d=\"" + p.dots + "\" stroke=\"" + color + "\" stroke-width=\"" + N(dot) +
              "\" stroke-linecap=\"round\" fill=\"none\"/>\n";
  }
  void DrawFlags(const Paths& p) {
    if (!p.flagged.empty())
      svg_ += "<path d=\"" + p.flagged + "\" stroke=\"" + kRed +
              "\" stroke-width=\"1.5\" fill=\"none\"/>\n";
    if (!p.ticks.empty())
      svg_ += "<path d=\"" + p.ticks + "\" stroke=\"" + kRed + "\" stroke-width=\"1.5\"/>\n";
  }
  void Raw(const std::string& element) { svg_ += element + "\n"; }

  // A line of text in the middle of the plot area.
  void Note(const char* text) {
    svg_ += "<text x=\"" + N((left_ + right_) / 2) + "\" y=\"" + N((top_ + bottom_) / 2) +
            "\" text-anchor=\"middle\">" + text + "</text>\n";
  }

  void Legend(const std::vector<LegendItem>& items) {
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
        case Swatch::kDot:
          svg_ += "<path d=\"M" + N(x + 8) + " " + N(y) + "h0\" stroke=\"" + c +
                  "\" stroke-width=\"4\" stroke-linecap=\"round\"/>";
          break;
        case Swatch::kSquare:
          svg_ += "<path d=\"M" + N(x + 4) + " " + N(y - 4) + "h8v8h-8z\" stroke=\"" + c +
                  "\" stroke-width=\"1.5\" fill=\"none\"/>";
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
      x += 28 + 6.5 * std::char_traits<char>::length(item.text);
    }
    svg_ += "\n";
  }

  std::string Close() {
    svg_ += "<rect x=\"" + N(left_) + "\" y=\"" + N(top_) + "\" width=\"" + N(right_ - left_) +
            "\" height=\"" + N(bottom_ - top_) + "\" fill=\"none\" stroke=\"#888\"/>\n</svg>";
    return std::move(svg_);
  }

 private:
  int width_, height_;
  double left_, top_, right_, bottom_;
  Axis x_, y_;
  std::string svg_;
};

// The least and greatest of a value over the files with a spot, if any.
template <typename Value>
std::optional<std::pair<double, double>> Range(const std::vector<PlotPoint>& points, Value value) {
  std::optional<std::pair<double, double>> range;
  for (const PlotPoint& p : points) {
    if (!p.found) continue;
    for (double v : value(p)) {
      if (!range) range.emplace(v, v);
      range->first = std::min(range->first, v);
      range->second = std::max(range->second, v);
    }
  }
  return range;
}

Axis PlaceAxis(const std::vector<PlotPoint>& points) {
  return NiceAxis(1, static_cast<double>(std::max<std::size_t>(points.size(), 1)), 10, true);
}

const char* const kPlaceTitle = "file (place in the run)";
const LegendItem kFlaggedItem{kRed, Swatch::kSquare, "flagged"};
const LegendItem kNoSpotItem{kRed, Swatch::kTick, "no spot"};

// The series of a plot over the run: for each file with a spot a point in
// each series (the values `of` gives it), for each file without one a tick.
template <std::size_t N, typename Of>
std::array<Paths, N> OverRun(const Plot& plot, const std::vector<PlotPoint>& points, Of of) {
  std::array<Paths, N> series;
  bool joined = false;
  for (const PlotPoint& p : points) {
    const double place = static_cast<double>(p.place);
    if (!p.found) {
      plot.NoSpot(series[0], place);
      joined = false;
      continue;
    }
    const std::array<double, N> values = of(p);
    for (std::size_t i = 0; i < N; ++i) plot.Point(series[i], place, values[i], joined, p.flagged);
    joined = true;
  }
  return series;
}

std::array<double, 2> SpotXY(const PlotPoint& p) { return {p.x, p.y}; }
std::array<double, 1> SpotR(const PlotPoint& p) { return {p.r}; }

}  // namespace

std::string DriftPlot(const std::vector<PlotPoint>& points) {
  const auto range = Range(points, SpotXY);
  Plot plot("drift", "SpotX and SpotY by place in the run", 760, 300, 58, 24, 14, 40,
            PlaceAxis(points),
            range ? NiceAxis(range->first, range->second, 6) : NiceAxis(0, 0, 4));
  plot.Axes(kPlaceTitle, "SpotX, SpotY (pixels)");
  const auto [x, y] = OverRun<2>(plot, points, SpotXY);
  plot.Draw(x, kBlue, true, points.size());
  plot.Draw(y, kOrange, true, points.size());
  plot.DrawFlags(x);
  plot.DrawFlags(y);
  if (!range) plot.Note("No spot found");
  plot.Legend({{kBlue, Swatch::kLine, "SpotX"},
               {kOrange, Swatch::kLine, "SpotY"},
               kFlaggedItem,
               kNoSpotItem});
  return plot.Close();
}

std::string RadiusPlot(const std::vector<PlotPoint>& points) {
  const auto range = Range(points, SpotR);
  Plot plot("radius", "SpotMaxRadius by place in the run", 760, 240, 58, 24, 14, 40,
            PlaceAxis(points), NiceAxis(0, range && range->second > 0 ? range->second : 1, 5));
  plot.Axes(kPlaceTitle, "SpotMaxRadius (pixels)");
  const auto [r] = OverRun<1>(plot, points, SpotR);
  plot.Draw(r, kPurple, true, points.size());
  plot.DrawFlags(r);
  if (!range) plot.Note("No spot found");
  plot.Legend({{kPurple, Swatch::kLine, "SpotMaxRadius"}, kFlaggedItem, kNoSpotItem});
  return plot.Close();
}

std::string ScatterPlot(const std::vector<PlotPoint>& points, std::optional<double> radius) {
  const auto range = Range(points, SpotXY);
  double half = radius.value_or(0);
  if (!radius && range) half = std::max(std::abs(range->first), std::abs(range->second));
  if (!(half > 0)) half = 1;
  Axis axis = NiceAxis(-half, half, 4);
  axis.low = -half;
  axis.high = half;
  Plot plot("scatter", "SpotX and SpotY in the search square", 380, 380, 58, 24, 22, 40, axis,
            axis);
  plot.Axes("SpotX (pixels, right)", "SpotY (pixels, up)");
  // The centre of the square: where SpotX = SpotY = 0.
  plot.Raw("<path d=\"M" + N(plot.X(-half)) + " " + N(plot.Y(0)) + "H" + N(plot.X(half)) + "M" +
           N(plot.X(0)) + " " + N(plot.Y(-half)) + "V" + N(plot.Y(half)) +
           "\" stroke=\"#000\" stroke-width=\"0.8\" stroke-dasharray=\"3 3\"/><circle cx=\"" +
           N(plot.X(0)) + "\" cy=\"" + N(plot.Y(0)) +
           "\" r=\"3\" fill=\"none\" stroke=\"#000\" stroke-width=\"1.2\"/>");
  Paths spots;
  for (const PlotPoint& p : points)
    if (p.found) plot.Point(spots, p.x, p.y, false, p.flagged);
  plot.Draw(spots, kBlue, false, points.size());
  plot.DrawFlags(spots);
  if (!range) plot.Note("No spot found");
  plot.Legend({{kBlue, Swatch::kDot, "spot"}, kFlaggedItem, {"#000", Swatch::kCross, "centre"}});
  return plot.Close();
}

}  // namespace kelvarn::report
