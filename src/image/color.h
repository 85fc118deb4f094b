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

// Right and Bottom are one past the last column and row.
struct TRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

}  // namespace kelvarn
