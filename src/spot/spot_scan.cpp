/*
 * Packs the spot verdict of each 24-bit colour c into bit c & 63 of word c >> 6; 0xFF00A0 is bit
 * 32 of word 0x3FC02.
 */
#include "spot/spot_scan.h"

#include <memory>
#include <mutex>

namespace kelvarn {

namespace {

const std::uint64_t* SpotBits() {
  static std::once_flag once;
  static std::unique_ptr<std::uint64_t[]> bits;
  std::call_once(once, [] {
    // make_unique zeroes the words, so the loop only sets bits.
    bits = std::make_unique<std::uint64_t[]>((std::size_t{1} << 24) / 64);
    for (TColor c = 0; c < (TColor{1} << 24); ++c)
      if (IsSpotColor(c)) bits[c >> 6] |= std::uint64_t{1} << (c & 63);
  });
  return bits.get();
}

}  // namespace

bool IsSpotColorByTable(TColor color) {
  static const std::uint64_t* const bits = SpotBits();
  // A nonzero top byte would index past the 2^18 words.
  const TColor c = color & 0x00FFFFFF;
  return (bits[c >> 6] >> (c & 63)) & 1;
}

}  // namespace kelvarn
