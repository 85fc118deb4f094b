// The window surface that commands draw on: single pixels, a 1-pixel pen
// for lines, and the copy of the working image.
//
// Lines leave out their end point: a horizontal line from (x0, y) to (x1, y)
// colours x0 .. x1-1 when x1 > x0 and x0 .. x1+1 when x1 < x0; vertical lines
// alike. The pen is black until a colour is set.
#pragma once

#include <cstdint>
#include <vector>

#include "image/color.h"
#include "image/work_image.h"

namespace kelvarn {

class Surface {
 public:
  virtual ~Surface() = default;

  void SetPixel(std::int64_t x, std::int64_t y, TColor color) { PutPixel(x, y, color); }
  void SetPenColor(TColor color) { pen_ = color; }
  TColor PenColor() const { return pen_; }
  void MoveTo(std::int64_t x, std::int64_t y) {
    x_ = x;
    y_ = y;
  }
  void LineTo(std::int64_t x, std::int64_t y);
  // Copies the image one to one with its top-left pixel at (rect.Left,
  // rect.Top), clipped to the surface.
  virtual void ShowImage(const WorkImage& image, const TRect& rect) = 0;

 protected:
  // Sets one pixel; positions outside the surface are ignored.
  virtual void PutPixel(std::int64_t x, std::int64_t y, TColor color) = 0;

 private:
  TColor pen_ = 0;
  std::int64_t x_ = 0;
  std::int64_t y_ = 0;
};

// A surface that keeps nothing (the command line has no window).
class NullSurface : public Surface {
 public:
  void ShowImage(const WorkImage&, const TRect&) override {}

 protected:
  void PutPixel(std::int64_t, std::int64_t, TColor) override {}
};

// A surface that keeps the pixels drawn on it, in drawing order, and
// nothing of the images shown on it: what a command marked on the window,
// for laying over a picture later. Positions beyond the 32-bit range (on no
// picture) are left out.
class RecordingSurface : public Surface {
 public:
  struct Pixel {
    std::int32_t x, y;
    TColor color;
    friend bool operator==(const Pixel&, const Pixel&) = default;
  };
  const std::vector<Pixel>& Drawn() const { return drawn_; }
  void Clear() { drawn_.clear(); }
  void ShowImage(const WorkImage&, const TRect&) override {}

 protected:
  void PutPixel(std::int64_t x, std::int64_t y, TColor color) override;

 private:
  std::vector<Pixel> drawn_;
};

// A retained pixel canvas: the window's client area. Pixels are stored as
// 0xFFRRGGBB (the layout of a 32-bit RGB screen image).
class CanvasSurface : public Surface {
 public:
  CanvasSurface(std::int32_t width, std::int32_t height, TColor background);

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  // Fills the whole canvas with one colour.
  void Fill(TColor color);
  // The colour (0x00BBGGRR) at (x, y); 0xFFFFFFFF outside.
  TColor ColorAt(std::int64_t x, std::int64_t y) const;
  // Raw rows for showing on screen, 0xFFRRGGBB, Width() per row.
  const std::uint32_t* Bits() const { return pixels_.data(); }
  std::uint32_t* Bits() { return pixels_.data(); }

  void ShowImage(const WorkImage& image, const TRect& rect) override;

 protected:
  void PutPixel(std::int64_t x, std::int64_t y, TColor color) override;

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::vector<std::uint32_t> pixels_;
};

// 0x00BBGGRR <-> 0xFFRRGGBB
constexpr std::uint32_t ScreenPixel(TColor c) {
  return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
constexpr TColor ColorOfScreenPixel(std::uint32_t p) {
  return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
}

}  // namespace kelvarn
