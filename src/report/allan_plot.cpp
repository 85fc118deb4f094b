/*
 * Draws the Allan deviations of two neighbouring measures, x and x + 1, as one log-log SVG built
 * up in a string. AllanPlot first settles both axis ranges from the tables, then makes the
 * mappings X and Y, which Axes and the curves share, so that grid and data use one scale. Later
 * elements paint over earlier ones, hence the order: grid, comparison line, then curves with their
 * legend.
 */
#include "report/allan_plot.h"

#include <algorithm>
#include <cmath>

#include "report/svg_plot.h"

namespace kelvarn::report {

namespace {

constexpr double kLeft = 56, kTop = 14, kWidth = 300, kHeight = 200;

std::string N(double v) { return CoordinateText(v); }

// The grid, the tick labels and the title of the averaging-time axis.
template <typename ToX, typename ToY>
std::string Axes(const std::vector<AllanPoint>& ax, double low, double high, ToX X, ToY Y) {
  std::string svg;
  std::string grid;
  for (const AllanPoint& a : ax) {
    const double px = X(static_cast<double>(a.frames));
    grid += "M" + N(px) + " " + N(kTop) + "v" + N(kHeight);
    svg += "<text x=\"" + N(px) + "\" y=\"" + N(kTop + kHeight + 14) +
           "\" text-anchor=\"middle\">" + std::to_string(a.frames) + "</text>";
  }
  // NOLINTNEXTLINE(cert-flp30-c): low and high are whole decades, exact in a double
  for (double d = low; d <= high; ++d) {
    grid += "M" + N(kLeft) + " " + N(Y(std::pow(10, d))) + "h" + N(kWidth);
    // A tick below 1 needs as many decimals as its power of ten: d = -3 gives 3, d = 1 gives 0.
    svg += "<text x=\"" + N(kLeft - 4) + "\" y=\"" + N(Y(std::pow(10, d)) + 4) +
           "\" text-anchor=\"end\">" +
           TickLabel(std::pow(10, d), static_cast<int>(std::max(0.0, -d))) + "</text>";
  }
  svg += "\n<path d=\"" + grid + "\" stroke=\"#e2e2e2\" fill=\"none\"/>\n";
  svg += "<text x=\"" + N(kLeft + kWidth / 2) + "\" y=\"" + N(kTop + kHeight + 32) +
         "\" text-anchor=\"middle\">averaging time (frames)</text>\n";
  return svg;
}

}  // namespace

std::string AllanPlot(const RunStatistics& st, std::size_t x) {
  const std::size_t y = x + 1;
  const std::vector<AllanPoint>& ax = st.allan[x];
  // With 1 frame as the only averaging time, octaves would be 0 and X would divide by it. The
  // lengths must agree because ax alone sets the ticks and the range for both measures.
  if (ax.size() < 2 || st.allan[y].size() != ax.size()) return "";
  double least = 1e300, most = 0;
  for (std::size_t m : {x, y})
    for (const AllanPoint& a : st.allan[m])
      for (double v : {a.deviation, a.detrended}) {
        least = std::min(least, v);
        most = std::max(most, v);
      }
  // A deviation of 0 has no logarithm, so a single one gives up the whole plot.
  if (!(least > 0)) return "";
  // Whole decades on the value axis; an octave a tick on the other.
  const double low = std::floor(std::log10(least));
  // With every deviation at 0.01 both logarithms are -2; high is then raised to -1, which keeps
  // the divisor in Y from being zero.
  const double high = std::max(std::ceil(std::log10(most)), low + 1);
  const double octaves = std::log2(static_cast<double>(ax.back().frames));
  // When the last averaging time is 8 frames, octaves is 3 and 2 frames lie at 56 + 300 * 1 / 3 =
  // 156.
  const auto X = [&](double frames) { return kLeft + kWidth * std::log2(frames) / octaves; };
  // SVG's y grows downwards, hence high minus the logarithm: with low -3 and high -1, 0.01 lies at
  // 14 + 200 * 1 / 2 = 114.
  const auto Y = [&](double v) { return kTop + kHeight * (high - std::log10(v)) / (high - low); };
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"allan-plot\" width=\"" +
                    N(kLeft + kWidth + 190) + "\" height=\"" + N(kTop + kHeight + 40) +
                    "\" role=\"img\" aria-label=\"Allan deviation against averaging time\">\n";
  svg += Axes(ax, low, high, X, Y);
  // The white-jitter slope through the first SpotX point.
  const double first = ax.front().deviation;
  // On two logarithmic axes a power law is straight, so two points are enough; at 16 frames the
  // line has fallen to a quarter of first.
  svg += "<path d=\"M" + N(X(1)) + " " + N(Y(first)) + "L" +
         N(X(static_cast<double>(ax.back().frames))) + " " +
         N(Y(first / std::sqrt(static_cast<double>(ax.back().frames)))) +
         "\" stroke=\"#999\" stroke-dasharray=\"2 3\" fill=\"none\"/>\n";
  const char* const colors[2] = {"#1f77b4", "#ff7f0e"};
  double legend = kTop + 6;
  for (std::size_t k = 0; k < 2; ++k) {
    const std::size_t m = k == 0 ? x : y;
    for (bool detrended : {false, true}) {
      std::string d;
      for (const AllanPoint& a : st.allan[m])
        d += (d.empty() ? "M" : "L") + N(X(static_cast<double>(a.frames))) + " " +
             N(Y(detrended ? a.detrended : a.deviation));
      // Closes the quote of the stroke attribute and opens a second attribute, whose closing quote
      // comes from the text after dash.
      const std::string dash = detrended ? "\" stroke-dasharray=\"7 4" : "";
      svg += "<path d=\"" + d + "\" stroke=\"" + colors[k] + dash +
             "\" stroke-width=\"1.5\" fill=\"none\"/>\n<path d=\"M" + N(kLeft + kWidth + 12) + " " +
             N(legend) + "h18\" stroke=\"" + colors[k] + dash +
             "\" stroke-width=\"1.5\"/><text x=\"" + N(kLeft + kWidth + 34) + "\" y=\"" +
             N(legend + 4) + "\">" + kMeasureTitles[m] + (detrended ? " about the line" : "") +
             "</text>\n";
      legend += 16;
    }
  }
  svg += "<path d=\"M" + N(kLeft + kWidth + 12) + " " + N(legend) +
         "h18\" stroke=\"#999\" stroke-dasharray=\"2 3\"/><text x=\"" + N(kLeft + kWidth + 34) +
         "\" y=\"" + N(legend + 4) + "\">1/&#8730;frames</text>\n";
  return svg + "</svg>";
}

}  // namespace kelvarn::report
