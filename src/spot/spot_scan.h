// The spot pixels of a rectangle in the order the search and the probe take
// them (column by column, each top down), read row by row so that a large
// rectangle costs what its pixels do rather than a cache miss per pixel.
#pragma once

#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/work_image.h"
#include "spot/hls.h"

namespace kelvarn {

// IsSpotColor through a table of one bit per colour (2 MiB, made on first
// use from IsSpotColor itself, once per process; safe from several threads).
bool IsSpotColorByTable(TColor color);

// Whether any of the n colours from p passes MaySpotColor.
inline bool AnyMaySpotColor(const TColor* p, int n) {
  int b = 0;
#if defined(__SSE2__)
  // Four colours a vector, their red bytes compared with the blue and green
  // bytes shifted onto them: a saturated difference is not 0 exactly when
  // the first byte is above the second.
  __m128i found = _mm_setzero_si128();
  for (; b + 4 <= n; b += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + b));
    const __m128i blue_over_red = _mm_subs_epu8(_mm_srli_epi32(v, 16), v);
    const __m128i red_over_green = _mm_subs_epu8(v, _mm_srli_epi32(v, 8));
    found = _mm_or_si128(found, _mm_min_epu8(blue_over_red, red_over_green));
  }
  found = _mm_and_si128(found, _mm_set1_epi32(0xFF));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(found, _mm_setzero_si128())) != 0xFFFF) return true;
#endif
  for (; b < n; ++b)
    if (MaySpotColor(p[b])) return true;
  return false;
}

// Rectangles of at least this many pixels use the table: making it costs
// about as much as testing that many pixels directly.
constexpr std::int64_t kSpotTablePixels = std::int64_t{1} << 23;

// Calls visit(x, y) for every pixel of columns x0..x1 and rows y0..y1 (both
// ends included, inside the image; none when first > last) whose colour
// passes IsSpotColor, in column order, each column top down.
template <class Visit>
void ForEachSpotPixel(const WorkImage& image, std::int64_t x0, std::int64_t x1, std::int64_t y0,
                      std::int64_t y1, Visit visit) {
  if (x0 > x1 || y0 > y1) return;
  const bool table = (x1 - x0 + 1) * (y1 - y0 + 1) >= kSpotTablePixels;
  struct Hits {
    std::int64_t y;
    std::uint64_t bits;  // bit b: column x + b
  };
  std::vector<Hits> hits;
  // Columns in groups of 64: each row's part of the group is tested in one
  // go, then the group's hits are given column by column.
  for (std::int64_t x = x0; x <= x1; x += 64) {
    const int n = static_cast<int>(x1 - x + 1 < 64 ? x1 - x + 1 : 64);
    hits.clear();
    for (std::int64_t y = y0; y <= y1; ++y) {
      const TColor* row = image.RowFor(static_cast<std::int32_t>(y), static_cast<std::int32_t>(x),
                                       static_cast<std::int32_t>(x + n)) +
                          x;
      std::uint64_t bits = 0;
      if (table) {
        for (int b = 0; b < n; ++b)
          if (IsSpotColorByTable(row[b])) bits |= std::uint64_t{1} << b;
      } else {
        // The cheap first check on all of them at once (most rows hold no
        // candidate), then on each and the whole test on those that pass.
        std::uint64_t may = 0;
        if (AnyMaySpotColor(row, n))
          for (int b = 0; b < n; ++b) may |= std::uint64_t{MaySpotColor(row[b])} << b;
        for (; may != 0; may &= may - 1) {
          const int b = __builtin_ctzll(may);
          if (IsSpotColor(row[b])) bits |= std::uint64_t{1} << b;
        }
      }
      if (bits != 0) hits.push_back({y, bits});
    }
    for (int b = 0; b < n && !hits.empty(); ++b)
      for (const Hits& h : hits)
        if ((h.bits >> b) & 1) visit(x + b, h.y);
  }
}

}  // namespace kelvarn
