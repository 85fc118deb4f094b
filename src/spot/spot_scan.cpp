/*
 * Builds a bitmap over all 24-bit colours on first use and hands every caller the same pointer.
 */
#include "spot/spot_scan.h"

#include <memory>
#include <mutex>

namespace kelvarn {

const std::uint64_t* SpotColorBits() {
  static std::once_flag once;
  static std::unique_ptr<std::uint64_t[]> bits;
  std::call_once(once, [] {
    // make_unique zeroes the words, so colours the loops skip read as no spot.
    bits = std::make_unique<std::uint64_t[]>((std::size_t{1} << 24) / 64);
    // Only blue above red above green can pass (MaySpotColor).
    for (TColor b = 2; b < 256; ++b)
      for (TColor r = 1; r < b; ++r)
        for (TColor g = 0; g < r; ++g) {
          const TColor c = r | g << 8 | b << 16;
          // Colour 0xFF00A0 is bit 32 of word 261122.
          if (IsSpotColor(c)) bits[c >> 6] |= std::uint64_t{1} << (c & 63);
        }
  });
  return bits.get();
}

}  // namespace kelvarn
