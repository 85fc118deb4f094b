/*
 * Reports on one pixel of the shown picture and then counts the spot pixels around the image
 * centre. ProbePixel drives the steps, and its count uses the same square and pixel scan as the
 * spot search. ProbeRegion works out, without reading the image, a rectangle that covers the
 * pixels involved.
 */
#include "spot/probe.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "spot/find_spot.h"
#include "spot/hls.h"
#include "spot/spot_scan.h"

namespace kelvarn {

bool ProbeHitTest(const TRect& r, std::int32_t x, std::int32_t y) {
  // Right and Bottom count as hits too, so a rectangle from 0 to 100 accepts 101 values of x.
  return r.Left <= x && x <= r.Right && r.Top <= y && y <= r.Bottom;
}

TRect ProbeRegion(std::int32_t w, std::int32_t h, std::int64_t x, std::int64_t y,
                  std::optional<std::int32_t> radius) {
  // Lets x == w and y == h through, like the hit test. No pixel lies there, so the region stays
  // empty, but the square still counts.
  if (!(0 <= x && x <= w && 0 <= y && y <= h)) return TRect{};
  const auto empty = [](const TRect& r) { return r.Left >= r.Right || r.Top >= r.Bottom; };
  TRect region{};
  if (x < w && y < h) {
    const auto px = static_cast<std::int32_t>(x), py = static_cast<std::int32_t>(y);
    region = TRect{px, py, px + 1, py + 1};
  }
  if (!radius) return region;
  const TRect square = SquareRegion(w, h, *radius);
  // An empty rectangle must stay out of the union below, since its zero corners would pull Left
  // and Top to 0.
  if (empty(square)) return region;
  if (empty(region)) return square;
  return TRect{std::min(region.Left, square.Left), std::min(region.Top, square.Top),
               std::max(region.Right, square.Right), std::max(region.Bottom, square.Bottom)};
}

std::int64_t CountSpotPixels(const WorkImage& image, std::int32_t radius, Surface& surface) {
  // The names follow SearchSquare's member order, both x ends before the y ends.
  const auto [x0, x1, y0, y1] = InsideImage(SquareAbout(image.Width(), image.Height(), radius),
                                            image.Width(), image.Height());
  std::int64_t n = 0;
  ForEachSpotPixel(image, x0, x1, y0, y1, [&](std::int64_t x, std::int64_t y) {
    surface.SetPixel(x, y, kWhite);
    ++n;
  });
  return n;
}

bool ProbePixel(const WorkState& state, std::int32_t x, std::int32_t y, const RadiusSource& radius,
                Surface& surface, TextFile& console) {
  if (!ProbeHitTest(state.PicRect, x, y)) return false;
  const WorkImage& image = state.RequireWorkBitmap();
  const std::int32_t px = x - state.PicRect.Left, py = y - state.PicRect.Top;
  console.WriteLine("X=" + std::to_string(px) + " Y=" + std::to_string(py));
  const TColor c = image.Pixel(px, py);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(c));
  console.WriteLine(std::string("Pixel color=") + hex);
  const THlsTriple t = HlsFromColor(c);
  console.WriteLine("Hue=" + std::to_string(t.Hue) + " Luminance=" + std::to_string(t.Luminance) +
                    " Saturation=" + std::to_string(t.Saturation));
  console.WriteLine("");
  // Read only now, so a radius that fails still leaves the pixel's lines printed.
  const std::int32_t r = ReadSearchRadius(radius);
  const std::int64_t n = CountSpotPixels(image, r, surface);
  console.WriteLine(std::to_string(n) + " pixels found");
  return true;
}

}  // namespace kelvarn
