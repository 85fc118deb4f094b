/*
 * Scans a square about the image centre for spot pixels, paints them white and reduces them to
 * centroid offsets and radii. One pass over the pixels feeds the first-100 sums, the whole-spot
 * totals and, when needed, the list for the main spot's measures. ChosenNumbers then picks the
 * numbers of one rule, both for the cross that FindSpot draws and for the lines that
 * PrintSpotLines writes. Pixel positions count y downwards, while the offsets count it upwards.
 */
#include "spot/find_spot.h"

#include <algorithm>
#include <cmath>

#include "base/number_text.h"
#include "spot/hls.h"
#include "spot/spot_scan.h"
#include "spot/whole_spot.h"

namespace kelvarn {

namespace {

constexpr TColor kCrossGreen = 0x008000;
constexpr double kCrossArm = 30.0;

// Nearest integer, ties to even.
std::int64_t Round(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

}  // namespace

SearchSquare SquareAbout(std::int32_t w, std::int32_t h, std::int32_t radius) {
  // Integer halves: widths 4 and 5 both give centre 2. The sums are made in 64 bits, so a huge
  // radius cannot overflow them.
  const std::int64_t cx = w / 2, cy = h / 2, r = radius;
  return {cx - r, cx + r, cy - r, cy + r};
}

TRect SquareRegion(std::int32_t w, std::int32_t h, std::int32_t radius) {
  const SearchSquare s = SquareAbout(w, h, radius);
  const auto clip = [](std::int64_t v, std::int32_t size) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, size));
  };
  // The square includes its last pixel, the region ends one past it: width 10 and radius 3 give 2
  // to 8, hence 2 and 9.
  return TRect{clip(s.x_first, w), clip(s.y_first, h), clip(s.x_last + 1, w),
               clip(s.y_last + 1, h)};
}

// Both ends stay included, so a width of 0 gives 0 to -1, which is empty.
SearchSquare InsideImage(const SearchSquare& s, std::int32_t w, std::int32_t h) {
  return {
      std::max<std::int64_t>(s.x_first, 0), std::min<std::int64_t>(s.x_last, std::int64_t{w} - 1),
      std::max<std::int64_t>(s.y_first, 0), std::min<std::int64_t>(s.y_last, std::int64_t{h} - 1)};
}

SpotNumbers ChosenNumbers(const SpotResult& r, CentroidRule rule) {
  if (rule == CentroidRule::kAll) return {r.AllX, r.AllY, r.AllMaxRadius};
  if (rule == CentroidRule::kFirst100) return {r.SpotX, r.SpotY, r.SpotMaxRadius};
  const MainSpot& m = r.main;
  if (!m.found) return {0, 0, 0};
  double x = m.x, y = m.y;
  // A failed fit falls through to the weighted centre, and without that the unweighted centroid
  // set above stays.
  if (rule == CentroidRule::kFit && m.fit) {
    x = m.fit_x;
    y = m.fit_y;
  } else if (rule != CentroidRule::kMain && m.weighted) {
    x = m.weighted_x;
    y = m.weighted_y;
  }
  // The main spot is in image coordinates, so the centre is recovered from the square. This needs
  // the unclipped square: width 10 and radius 8 give -3 to 13, hence 5, where the clipped 0 to 9
  // would give 4.5.
  const double cx = static_cast<double>(r.x_first + r.x_last) / 2;
  const double cy = static_cast<double>(r.y_first + r.y_last) / 2;
  return {x - cx, cy - y, m.max_radius};
}

SpotResult FindSpot(const WorkImage& image, const RadiusSource& radius, Surface& surface,
                    TextFile& console, CentroidRule rule, const MainSpotSettings& main) {
  SpotResult result;
  const std::int32_t w = image.Width(), h = image.Height();
  // NOLINTNEXTLINE(bugprone-integer-division): the centre pixel, as the window takes it
  const double cx = w / 2, cy = h / 2;
  const SearchSquare square = SquareAbout(w, h, ReadSearchRadius(radius));
  result.x_first = square.x_first;
  result.x_last = square.x_last;
  result.y_first = square.y_first;
  result.y_last = square.y_last;

  // (Named apart, not as a structured binding: the scan's lambda takes them.)
  const SearchSquare inside = InsideImage(square, w, h);
  const std::int64_t x0 = inside.x_first, x1 = inside.x_last, y0 = inside.y_first,
                     y1 = inside.y_last;
  double sx = 0, sy = 0;
  WholeSpot whole;
  // The main spot's measures cost far more than the search (a fit):
  // taken only where something shows them.
  const bool measure =
      main.measure || (rule != CentroidRule::kFirst100 && rule != CentroidRule::kAll);
  std::vector<std::pair<std::int32_t, std::int32_t>> pixels;
  result.recorded.reserve(kMaxRecordedPixels);
  ForEachSpotPixel(image, x0, x1, y0, y1, [&](std::int64_t x, std::int64_t y) {
    surface.SetPixel(x, y, kWhite);
    ++result.count;
    // Tested against the clipped bounds, so a spot cut by the image's border counts too.
    if (x == x0 || x == x1 || y == y0 || y == y1) ++result.edge_count;
    whole.Add(x, y);
    if (measure) pixels.emplace_back(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
    // The count is already raised, so exactly the first 100 pixels enter the sums; of 250 pixels,
    // the other 150 reach only the count and the whole-spot measures.
    if (result.count <= kMaxRecordedPixels) {
      result.recorded.emplace_back(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
      sx += static_cast<double>(x);
      sy += static_cast<double>(y);
    }
  });

  // Without a spot the mean stays at (0, 0), so a 640 x 480 image gives SpotX -320 and SpotY 240.
  double mx = 0, my = 0;
  if (result.count != 0) {
    const double n = static_cast<double>(result.recorded.size());
    mx = sx / n;
    my = sy / n;
  } else {
    console.WriteLine("Spot is not found!");
  }
  if (result.count > kMaxRecordedPixels)
    console.WriteLine("ERROR! Too many pixels of the spot were found");

  // A second pass, because the distances need the finished centroid.
  for (const auto& [x, y] : result.recorded) {
    const double d = std::sqrt((mx - x) * (mx - x) + (my - y) * (my - y));
    if (d > result.SpotMaxRadius) result.SpotMaxRadius = d;
  }
  // In a 640 x 480 image a centroid at (330, 230) gives 10 and 10: right of the centre and above
  // it.
  result.SpotX = mx - cx;
  result.SpotY = cy - my;
  result.AllX = whole.MeanX() - cx;
  result.AllY = cy - whole.MeanY();
  result.AllMaxRadius = whole.MaxRadius();
  result.groups = whole.Groups();
  if (measure) result.main = MeasureMainSpot(image, pixels, x0, x1, y0, y1, cx, cy, main);

  const SpotNumbers at = ChosenNumbers(result, rule);
  surface.SetPenColor(kCrossGreen);
  // Turns the offsets back into image coordinates. The arm ends below are rounded from the
  // unrounded centre, not from xc and yc.
  const std::int64_t xc = Round(cx + at.x);
  const std::int64_t yc = Round(cy - at.y);
  surface.MoveTo(xc, Round(cy - at.y - kCrossArm));
  surface.LineTo(xc, Round(cy - at.y + kCrossArm));
  surface.MoveTo(Round(cx + at.x - kCrossArm), yc);
  surface.LineTo(Round(cx + at.x + kCrossArm), yc);
  return result;
}

void PrintSpotLines(const SpotResult& result, TextFile& console, CentroidRule rule) {
  const SpotNumbers n = ChosenNumbers(result, rule);
  console.WriteLine("Spot: (" + FixedText(n.x) + ", " + FixedText(n.y) + ")");
  console.WriteLine("SpotMaxRadius: " + FixedText(n.max_radius));
  console.WriteLine("");
}

SpotResult FindInLoadedPicture(const WorkState& state, const RadiusSource& radius, Surface& surface,
                               TextFile& console, CentroidRule rule) {
  // Both calls must get the same rule, since the main spot is measured here only for the rules
  // that use it. The search's own messages come before the three lines.
  SpotResult result = FindSpot(state.RequireWorkBitmap(), radius, surface, console, rule);
  PrintSpotLines(result, console, rule);
  return result;
}

}  // namespace kelvarn
