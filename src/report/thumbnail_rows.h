// The one pass over each row of a thumbnail shown pixel for pixel (see
// MakeThumbnail): the row's cube cells, running sums and run starts. Kept
// apart from the thumbnail so that each of its forms (plain C++, SSE2, AVX2)
// is tested against the rule; all give the same words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "image/color.h"
#include "report/thumbnail.h"

namespace kelvarn::report::detail {

// The levels of a channel: 0, 64, 128, 191, 255.
constexpr int kLevels = 5;

// The levels (0 to 4) of a colour's channels, one a byte (red lowest): the
// level nearest a value v, (v * 4 + 127) / 255, is also (v + 32) / 64 and
// (v / 2 + 16) / 32 (they differ for no odd v), and v / 2 + 16 fits in a
// byte, so all three channels are found at once by arithmetic alone (a
// row's in one vectorised pass).
constexpr std::uint32_t LevelsOf(TColor c) {
  return ((((c >> 1) & 0x007F7F7Fu) + 0x00101010u) >> 5) & 0x00070707u;
}
static_assert([] {
  const auto level = [](unsigned v) { return (v * (kLevels - 1) + 127) / 255; };
  for (unsigned v = 0; v < 256; ++v)
    if (LevelsOf(RgbColor(v, 255 - v, v ^ 0x55)) !=
        (level(v) | level(255 - v) << 8 | level(v ^ 0x55) << 16))
      return false;
  return true;
}());

// A colour's four bytes, 16 bits each (red lowest, the unused top byte
// last): sums of a row's pixels (at most kThumbnailMaxSide of them) stay
// below 2^16 in each.
constexpr std::uint64_t Spread(TColor c) {
  return (c & 0xFFu) | (std::uint64_t{c & 0xFF00u} << 8) | (std::uint64_t{c & 0xFF0000u} << 16) |
         (std::uint64_t{c >> 24} << 48);
}
static_assert(kThumbnailMaxSide * 255 < 1 << 16);

// The words of one bit a pixel of a row (and one more, that ends the last
// run) for its run starts.
constexpr std::size_t kRowWords = (kThumbnailMaxSide + 1 + 63) / 64;
using RowStarts = std::array<std::uint64_t, kRowWords>;

// One pass over a row of n pixels (1 to kThumbnailMaxSide): levels[i] =
// LevelsOf(row[i]) (its cube cell, as a word); sums[i + 1] = the spread
// colours of row[0] to row[i] summed (sums[0] = 0), so that the colours of
// any run of the row are one subtraction, each 16-bit part on its own (no
// part ever borrows, as none decreases along the row; the fourth part sums
// the colours' unused top bytes); and bit i of `starts` set where a run of
// one cell starts (pixel 0 and where the cell changes), bit n too (the end
// of the last run), none above. Nothing in it branches on the pixels. The
// fastest form this processor runs.
void RowPass(const TColor* row, std::size_t n, std::uint32_t* levels, std::uint64_t* sums,
             RowStarts& starts);

// Each form; a form the processor (or the build) lacks is not run and
// RowPassRuns says so.
enum class RowPassForm { kPlain, kSse2, kAvx2 };
bool RowPassRuns(RowPassForm form);
void RowPassAs(RowPassForm form, const TColor* row, std::size_t n, std::uint32_t* levels,
               std::uint64_t* sums, RowStarts& starts);

}  // namespace kelvarn::report::detail
