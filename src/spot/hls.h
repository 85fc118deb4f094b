// The colour test: hue, luminance and saturation on a 0..240 scale, and the
// distance of a colour's hue from a target hue, in integer arithmetic.
#pragma once

#include <cstdint>

#include "image/color.h"

namespace kelvarn {

constexpr unsigned HlsRange = 240;
constexpr unsigned ChannelMax = 255;
constexpr unsigned GreyHue = 160;
constexpr unsigned MinLuminance = 30;
constexpr unsigned MinSaturation = 60;
constexpr double RejectDistance = 1000000.0;
constexpr std::uint16_t SpotHue = 185;
constexpr double SpotTolerance = 10.0;

struct THlsTriple {
  std::uint16_t Hue;
  std::uint16_t Luminance;
  std::uint16_t Saturation;
  friend bool operator==(const THlsTriple&, const THlsTriple&) = default;
};

// The triple of a colour (the high byte is ignored). Greys get hue 160 and
// saturation 0.
inline THlsTriple HlsFromColor(TColor color) {
  const unsigned r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  const unsigned max = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const unsigned min = r < g ? (r < b ? r : b) : (g < b ? g : b);
  const unsigned sum = max + min, span = max - min;
  const unsigned lum = (sum * HlsRange + ChannelMax) / (2 * ChannelMax);
  if (span == 0) return {GreyHue, static_cast<std::uint16_t>(lum), 0};
  unsigned sat;
  if (lum <= HlsRange / 2) {
    sat = (span * HlsRange + sum / 2) / sum;
  } else {
    const unsigned rest = 2 * ChannelMax - sum;
    sat = (span * HlsRange + rest / 2) / rest;
  }
  const unsigned half = span / 2;
  const int dr = static_cast<int>(((max - r) * (HlsRange / 6) + half) / span);
  const int dg = static_cast<int>(((max - g) * (HlsRange / 6) + half) / span);
  const int db = static_cast<int>(((max - b) * (HlsRange / 6) + half) / span);
  int hue;
  if (r == max)
    hue = db - dg;
  else if (g == max)
    hue = static_cast<int>(HlsRange / 3) + dr - db;
  else
    hue = static_cast<int>(2 * HlsRange / 3) + dg - dr;
  if (hue < 0) hue += static_cast<int>(HlsRange);
  return {static_cast<std::uint16_t>(hue), static_cast<std::uint16_t>(lum),
          static_cast<std::uint16_t>(sat)};
}

// RejectDistance for colours too dark (luminance < 30) or too grey
// (saturation < 60); otherwise |hue - target| without wrapping round.
inline double HueDistance(TColor color, std::uint16_t target_hue) {
  const THlsTriple t = HlsFromColor(color);
  if (t.Luminance < MinLuminance || t.Saturation < MinSaturation) return RejectDistance;
  const std::int32_t d = static_cast<std::int32_t>(t.Hue) - static_cast<std::int32_t>(target_hue);
  return static_cast<double>(d < 0 ? -d : d);
}

// The acceptance rule of the search and the probe: HueDistance(color,
// SpotHue) < SpotTolerance. Only a colour whose blue is above its red and
// whose red is above its green has a hue near SpotHue (blue largest gives
// hues 120..200, and above 160 only with red above green; red or green
// largest give 200..40 and 40..120), so the others are refused without the
// divisions of the conversion. MaySpotColor is that first check alone.
inline bool MaySpotColor(TColor color) {
  const unsigned r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  return (b > r) & (r > g);
}
inline bool IsSpotColor(TColor color) {
  return MaySpotColor(color) && HueDistance(color, SpotHue) < SpotTolerance;
}

}  // namespace kelvarn
