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

// IsSpotColor as one bit per colour: a table of 2 MiB, made on the first
// call from IsSpotColor itself (once per process; safe from several
// threads). Only the colours that pass MaySpotColor are tested to make it.
const std::uint64_t* SpotColorBits();
inline bool IsSpotColorIn(const std::uint64_t* bits, TColor color) {
  const TColor c = color & 0x00FFFFFF;
  return (bits[c >> 6] >> (c & 63)) & 1;
}
inline bool IsSpotColorByTable(TColor color) { return IsSpotColorIn(SpotColorBits(), color); }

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

// A scan that has met this many colours passing MaySpotColor tests the
// rest through the table: making it costs about as much as testing that
// many directly. A scan that meets fewer builds none.
constexpr std::int64_t kSpotTableCandidates = std::int64_t{1} << 21;

// Calls visit(x, y) for every pixel of columns x0..x1 and rows y0..y1 (both
// ends included, inside the image; none when first > last) whose colour
// passes IsSpotColor, in column order, each column top down.
template <class Visit>
void ForEachSpotPixel(const WorkImage& image, std::int64_t x0, std::int64_t x1, std::int64_t y0,
                      std::int64_t y1, Visit visit) {
  if (x0 > x1 || y0 > y1) return;
  const std::uint64_t* table = nullptr;  // once enough candidates were met
  std::int64_t candidates = 0;
  struct Hits {
    std::int64_t y;
    std::uint64_t bits;  // bit b: column x + b
  };
  // Columns in groups of 64. The rows are read in their order (each once,
  // front to back: a column order would cost a page walk per row and
  // group), each group's part of a row tested in one go; then each group's
  // hits are given column by column.
  const std::size_t groups = static_cast<std::size_t>((x1 - x0) / 64 + 1);
  std::vector<std::vector<Hits>> hits(groups);
  for (std::int64_t y = y0; y <= y1; ++y) {
    const TColor* row = image.RowFor(static_cast<std::int32_t>(y), static_cast<std::int32_t>(x0),
                                     static_cast<std::int32_t>(x1 + 1));
    for (std::size_t g = 0; g < groups; ++g) {
      const std::int64_t x = x0 + static_cast<std::int64_t>(g) * 64;
      const int n = static_cast<int>(x1 - x + 1 < 64 ? x1 - x + 1 : 64);
      const TColor* p = row + x;
      // The cheap first check on all of them at once (most rows hold no
      // candidate), then on each and the whole test on those that pass.
      if (!AnyMaySpotColor(p, n)) continue;
      std::uint64_t may = 0, bits = 0;
      for (int b = 0; b < n; ++b) may |= std::uint64_t{MaySpotColor(p[b])} << b;
      if (table == nullptr) {
        candidates += __builtin_popcountll(may);
        if (candidates >= kSpotTableCandidates) table = SpotColorBits();
      }
      for (; may != 0; may &= may - 1) {
        const int b = __builtin_ctzll(may);
        if (table != nullptr ? IsSpotColorIn(table, p[b]) : IsSpotColor(p[b]))
          bits |= std::uint64_t{1} << b;
      }
      if (bits != 0) hits[g].push_back({y, bits});
    }
  }
  for (std::size_t g = 0; g < groups; ++g) {
    const std::int64_t x = x0 + static_cast<std::int64_t>(g) * 64;
    for (int b = 0; b < 64 && !hits[g].empty(); ++b)
      for (const Hits& h : hits[g])
        if ((h.bits >> b) & 1) visit(x + b, h.y);
  }
}

}  // namespace kelvarn
