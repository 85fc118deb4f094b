// Colours and rectangles shared by every part of the program.
#pragma once

#include <cstdint>

namespace kelvarn {

// A colour laid out as 0x00BBGGRR: red in the low byte, then green, then
// blue; the high byte is 0 for ordinary colours.
using TColor = std::uint32_t;

constexpr TColor kWhite = 0x00FFFFFF;
constexpr TColor kOutside = 0xFFFFFFFF;  // a read outside an image

constexpr TColor RgbColor(unsigned r, unsigned g, unsigned b) {
  return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
constexpr unsigned RedOf(TColor c) { return c & 0xFF; }
constexpr unsigned GreenOf(TColor c) { return (c >> 8) & 0xFF; }
constexpr unsigned BlueOf(TColor c) { return (c >> 16) & 0xFF; }

// A colour with alpha (0xAABBGGRR, not premultiplied) laid over white:
// opaque colours unchanged, transparent ones white, partial alpha a
// blended channel by channel as (c * a + 255 * (255 - a) + 127) / 255.
constexpr TColor OverWhite(std::uint32_t pixel) {
  const unsigned a = pixel >> 24;
  if (a == 255) return pixel & 0x00FFFFFF;
  auto blend = [a](unsigned c) { return (c * a + 255 * (255 - a) + 127) / 255; };
  return RgbColor(blend(RedOf(pixel)), blend(GreenOf(pixel)), blend(BlueOf(pixel)));
}

// Right and Bottom are one past the last column and row.
struct TRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

}  // namespace kelvarn
