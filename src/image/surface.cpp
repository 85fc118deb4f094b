/*
 * Draws lines, single pixels and whole images onto the surfaces. LineTo works out the positions
 * and hands each to the virtual PutPixel, so clipping is left to the surface: the recording one
 * drops what does not fit 32 bits, the canvas what lies outside its pixels.
 */
#include "image/surface.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace kelvarn {

void Surface::LineTo(std::int64_t x1, std::int64_t y1) {
  // Bresenham from the current position, the end point left out.
  std::int64_t x = x_, y = y_;
  const std::int64_t dx = std::llabs(x1 - x), dy = -std::llabs(y1 - y);
  const std::int64_t sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
  // The error term decides which axis steps next. From (0, 0) to (3, 1) it starts at 3 - 1 = 2,
  // and the pixels set are (0, 0), (1, 0) and (2, 1).
  std::int64_t err = dx + dy;
  while (x != x1 || y != y1) {
    PutPixel(x, y, pen_);
    // Taken once before both tests, so that a diagonal step judges x and y by the same error.
    std::int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  x_ = x1;
  y_ = y1;
}

void RecordingSurface::PutPixel(std::int64_t x, std::int64_t y, TColor color) {
  constexpr std::int64_t kLow = INT32_MIN, kHigh = INT32_MAX;
  if (x < kLow || x > kHigh || y < kLow || y > kHigh) return;
  drawn_.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), color});
}

CanvasSurface::CanvasSurface(std::int32_t width, std::int32_t height, TColor background)
    : width_(width),
      height_(height),
      pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
              ScreenPixel(background)) {}

void CanvasSurface::Fill(TColor color) {
  std::fill(pixels_.begin(), pixels_.end(), ScreenPixel(color));
}

TColor CanvasSurface::ColorAt(std::int64_t x, std::int64_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return kOutside;
  return ColorOfScreenPixel(pixels_[static_cast<std::size_t>(y * width_ + x)]);
}

void CanvasSurface::PutPixel(std::int64_t x, std::int64_t y, TColor color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<std::size_t>(y * width_ + x)] = ScreenPixel(color);
}

void CanvasSurface::ShowImage(const WorkImage& image, const TRect& rect) {
  const std::int64_t x0 = std::max<std::int64_t>(rect.Left, 0);
  const std::int64_t y0 = std::max<std::int64_t>(rect.Top, 0);
  // Summed in 64 bits, so a rect near the 32-bit limit cannot overflow. With Left = -5 and an
  // image 20 wide, columns 0 to 14 are filled from source column 5 on.
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{rect.Left} + image.Width(), width_);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{rect.Top} + image.Height(), height_);
  for (std::int64_t y = y0; y < y1; ++y) {
    const TColor* src = image.Row(static_cast<std::int32_t>(y - rect.Top));
    std::uint32_t* dst = pixels_.data() + y * width_;
    for (std::int64_t x = x0; x < x1; ++x) dst[x] = ScreenPixel(src[x - rect.Left]);
  }
}

}  // namespace kelvarn
