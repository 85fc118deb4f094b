#include "report/thumbnail.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/errors.h"
#include "report/png_encoder.h"

namespace kelvarn::report {

namespace {

constexpr int kLevels = 5;  // a channel of the colour cube: 0, 64, 128, 191, 255
constexpr int kCubeSize = kLevels * kLevels * kLevels;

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

// The cube cell of levels from LevelsOf (see CubeIndex).
constexpr int CellOfLevels(std::uint32_t levels) {
  return (static_cast<int>(levels & 7) * kLevels + static_cast<int>((levels >> 8) & 7)) * kLevels +
         static_cast<int>(levels >> 16);
}

// A colour's channels, 16 bits each (red lowest): sums of a row's pixels
// (at most kThumbnailMaxSide of them) stay below 2^16 in each.
constexpr std::uint64_t Spread(TColor c) {
  return (c & 0xFFu) | (std::uint64_t{c & 0xFF00u} << 8) | (std::uint64_t{c & 0xFF0000u} << 16);
}
static_assert(kThumbnailMaxSide * 255 < 1 << 16);

// One pass over a row of n pixels: levels[i] = LevelsOf(row[i]) (its cube
// cell, as a word), and sums[i + 1] = the spread colours of row[0] to
// row[i] summed (sums[0] = 0), so that the colours of any run of the row
// are one subtraction, each 16-bit part on its own (no part ever borrows,
// as none decreases along the row). Nothing in it branches on the pixels.
void RowLevelsAndSums(const TColor* row, std::size_t n, std::uint32_t* levels,
                      std::uint64_t* sums) {
  sums[0] = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i low_seven = _mm_set1_epi8(0x7F), sixteen = _mm_set1_epi8(16);
  const __m128i level_bits = _mm_set1_epi32(0x00070707);
  __m128i carry = zero;  // the sum of the pixels before, in both halves
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    // LevelsOf, a byte at a time: ((v >> 1) + 16) >> 5.
    const __m128i half = _mm_and_si128(_mm_srli_epi16(v, 1), low_seven);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + i),
                     _mm_and_si128(_mm_srli_epi16(_mm_add_epi8(half, sixteen), 5), level_bits));
    // The sums (the fourth part adds up the unused top bytes).
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    const __m128i lo2 = _mm_add_epi16(lo, _mm_slli_si128(lo, 8));  // p0, p0 + p1
    const __m128i hi2 = _mm_add_epi16(hi, _mm_slli_si128(hi, 8));  // p2, p2 + p3
    const __m128i lo_total = _mm_shuffle_epi32(lo2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m128i hi_total = _mm_shuffle_epi32(hi2, _MM_SHUFFLE(3, 2, 3, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 1), _mm_add_epi16(lo2, carry));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 3),
                     _mm_add_epi16(_mm_add_epi16(hi2, lo_total), carry));
    carry = _mm_add_epi16(carry, _mm_add_epi16(lo_total, hi_total));
  }
#endif
  for (; i < n; ++i) {
    levels[i] = LevelsOf(row[i]);
    sums[i + 1] = sums[i] + Spread(row[i]);
  }
}

// The places where a row's run of one cell starts: bit i of the words set
// when levels[i] differs from levels[i - 1] (levels[-1] must be no
// colour's); none from n on. Reads up to 3 levels past n.
template <std::size_t kWords>
void RunStarts(const std::uint32_t* levels, std::size_t n,
               std::array<std::uint64_t, kWords>& starts) {
  for (std::size_t w = 0; w < kWords; ++w) {
    // A word at a time, in a register.
    std::uint64_t word = 0;
    for (std::size_t i = 64 * w; i < n && i < 64 * (w + 1); i += 4) {
      std::uint64_t changes = 0;
#if defined(__SSE2__)
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i - 1));
      changes =
          ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(here, before)))) &
          0xFu;
#else
      for (std::size_t k = 0; k < 4; ++k)
        changes |= std::uint64_t{levels[i + k] != levels[i + k - 1]} << k;
#endif
      word |= changes << (i % 64);
    }
    // Nothing from n on (i steps by 4 from a multiple of 64, so the last
    // step may pass n).
    if (n < 64 * (w + 1)) word &= n <= 64 * w ? 0 : (std::uint64_t{1} << (n % 64)) - 1;
    starts[w] = word;
  }
}

// Writes `entry` over out[0] to out[n - 1], and up to kFillPast bytes past
// them.
constexpr std::size_t kFillPast = 16;
void FillRun(std::uint8_t* out, std::size_t n, std::uint8_t entry) {
#if defined(__SSE2__)
  const __m128i all = _mm_set1_epi8(static_cast<char>(entry));
  std::size_t i = 0;
  do {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), all);
    i += 16;
  } while (i < n);
#else
  std::memset(out, entry, n);
#endif
}

std::uint32_t Opaque(TColor c) { return 0xFF000000u | (c & 0x00FFFFFF); }

// The sums of the colours that fall in one place (a thumbnail pixel, or a
// cube cell).
struct Sum {
  std::uint64_t red = 0, green = 0, blue = 0, pixels = 0;
  void Add(TColor c) {
    red += RedOf(c);
    green += GreenOf(c);
    blue += BlueOf(c);
    ++pixels;
  }
  // The mean colour, rounded.
  TColor Mean() const {
    const auto mean = [&](std::uint64_t v) {
      return static_cast<unsigned>(pixels <= 1 ? v : (v + pixels / 2) / pixels);
    };
    return RgbColor(mean(red), mean(green), mean(blue));
  }
};

}  // namespace

std::int32_t ThumbnailSide(std::int64_t side, std::int32_t most) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(side, 0, most));
}

std::int32_t ThumbnailBin(std::int64_t at, std::int64_t side, std::int32_t thumb) {
  return static_cast<std::int32_t>(at * thumb / side);
}

int CubeIndex(TColor c) { return CellOfLevels(LevelsOf(c)); }

Thumbnail MakeThumbnail(const MeasuredFile& file, std::int32_t most) {
  const SpotResult& r = file.result;
  const std::int64_t side = r.x_last - r.x_first + 1;
  Thumbnail t;
  t.side = ThumbnailSide(side, most);
  if (t.side == 0) return t;
  const std::size_t count = static_cast<std::size_t>(t.side) * static_cast<std::size_t>(t.side);

  // The palette index of each thumbnail pixel: 0 where no picture is, then
  // the cube cells in the order they are first met, then the drawn colours.
  std::vector<std::uint8_t> indices(count + kFillPast, 0);
  // Each cell's colour is the mean of the thumbnail pixels in it.
  std::array<Sum, kCubeSize> cells{};
  std::array<std::uint8_t, kCubeSize> index_of{};
  std::vector<int> met;
  const auto index = [&](int cell) {
    std::uint8_t& i = index_of[static_cast<std::size_t>(cell)];
    if (i == 0) {
      met.push_back(cell);
      i = static_cast<std::uint8_t>(met.size());
    }
    return i;
  };
  const WorkImage& image = file.image;
  const auto [x0, x1, y0, y1] =
      InsideImage({r.x_first, r.x_last, r.y_first, r.y_last}, image.Width(), image.Height());
  if (t.side == side) {
    // Pixel for pixel: each picture pixel is its thumbnail pixel. A row
    // takes a few passes that do not branch on the picture (its levels and
    // running sums; the places where the cell changes, 4 at a time), then
    // each run of one cell (most of a picture) adds its sum, found by one
    // subtraction, to its cell and fills its pixels with its cell's entry,
    // 16 at a time (the bytes written past the run are the next run's, or
    // made transparent again after the row; `indices` has room for them).
    const std::size_t n = static_cast<std::size_t>(x1 - x0 + 1);
    // levels[1 + i] is pixel i's; levels[0] no colour's, so that a run
    // starts at 0; the rest are read (not used) past the row.
    std::array<std::uint32_t, kThumbnailMaxSide + 1 + 4> levels{};
    levels[0] = ~std::uint32_t{0};
    std::array<std::uint64_t, kThumbnailMaxSide + 1> sums;
    constexpr std::size_t kWords = (kThumbnailMaxSide + 1 + 63) / 64;
    std::array<std::uint64_t, kWords> starts;
    for (std::int64_t y = y0; y <= y1; ++y) {
      const TColor* row = image.RowFor(static_cast<std::int32_t>(y), static_cast<std::int32_t>(x0),
                                       static_cast<std::int32_t>(x1 + 1)) +
                          x0;
      std::uint8_t* out = indices.data() + static_cast<std::size_t>(y - r.y_first) * t.side +
                          static_cast<std::size_t>(x0 - r.x_first);
      RowLevelsAndSums(row, n, levels.data() + 1, sums.data());
      RunStarts(levels.data() + 1, n, starts);
      // Bit n ends the last run; the first starts at 0.
      starts[n / 64] |= std::uint64_t{1} << (n % 64);
      starts[0] &= ~std::uint64_t{1};
      std::size_t first = 0;
      for (std::size_t w = 0; w < kWords; ++w) {
        for (std::uint64_t bits = starts[w]; bits != 0; bits &= bits - 1) {
          const std::size_t end = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
          const int cell = CellOfLevels(levels[1 + first]);
          FillRun(out + first, end - first, index(cell));
          const std::uint64_t run = sums[end] - sums[first];
          Sum& sum = cells[static_cast<std::size_t>(cell)];
          sum.red += run & 0xFFFFu;
          sum.green += (run >> 16) & 0xFFFFu;
          sum.blue += (run >> 32) & 0xFFFFu;
          sum.pixels += end - first;
          first = end;
        }
      }
      std::memset(out + n, 0, kFillPast);
    }
  } else {
    // The sums of the picture pixels each thumbnail pixel gathers.
    std::vector<Sum> sums(count);
    std::vector<std::int32_t> column_bins;
    for (std::int64_t x = x0; x <= x1; ++x)
      column_bins.push_back(ThumbnailBin(x - r.x_first, side, t.side));
    for (std::int64_t y = y0; y <= y1; ++y) {
      const TColor* row = image.RowFor(static_cast<std::int32_t>(y), static_cast<std::int32_t>(x0),
                                       static_cast<std::int32_t>(x1 + 1)) +
                          x0;
      Sum* bins =
          sums.data() + static_cast<std::size_t>(ThumbnailBin(y - r.y_first, side, t.side)) *
                            static_cast<std::size_t>(t.side);
      for (std::size_t i = 0; i < column_bins.size(); ++i) bins[column_bins[i]].Add(row[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (sums[i].pixels == 0) continue;
      const TColor c = sums[i].Mean();
      const int cell = CubeIndex(c);
      indices[i] = index(cell);
      cells[static_cast<std::size_t>(cell)].Add(c);
    }
  }
  // The search's marks on top, each drawn colour with an entry of its own
  // after the cells (the palette's room shared by the last ones, were there
  // ever more).
  std::vector<std::uint32_t> drawn;
  const std::size_t room = 255 - met.size();
  for (const RecordingSurface::Pixel& p : file.drawn) {
    if (p.x < r.x_first || p.x > r.x_last || p.y < r.y_first || p.y > r.y_last) continue;
    const std::size_t at =
        static_cast<std::size_t>(ThumbnailBin(p.y - r.y_first, side, t.side)) * t.side +
        static_cast<std::size_t>(ThumbnailBin(p.x - r.x_first, side, t.side));
    const std::uint32_t color = Opaque(p.color);
    auto found = std::find(drawn.begin(), drawn.end(), color);
    if (found == drawn.end()) {
      if (drawn.size() < room) drawn.push_back(color);
      found = drawn.end() - 1;
    }
    indices[at] = static_cast<std::uint8_t>(1 + met.size() + (found - drawn.begin()));
  }

  t.palette.push_back(0);  // transparent
  for (int cell : met) t.palette.push_back(Opaque(cells[static_cast<std::size_t>(cell)].Mean()));
  t.palette.insert(t.palette.end(), drawn.begin(), drawn.end());
  indices.resize(count);
  t.indices = std::move(indices);
  return t;
}

std::string ThumbnailPng(const Thumbnail& t) {
  const auto side = static_cast<std::uint32_t>(t.side);
  // The encoder's working bytes, kept by each thread from one thumbnail to
  // the next: allocated anew for each, they would grow the heap and give it
  // back for every file of a run.
  thread_local std::vector<std::uint8_t> scratch;
  const std::size_t needed = KelvarnPngScratchBytes(side, side);
  if (needed > scratch.size()) scratch.resize(needed);
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  if (KelvarnPngEncodePaletteWith(scratch.data(), scratch.size(), side, side, t.indices.data(),
                                  t.palette.data(), static_cast<int>(t.palette.size()), &bytes,
                                  &size) != 0)
    ThrowOutOfResources();
  const std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(bytes, &std::free);
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

std::string ReportThumbnail(const MeasuredFile& file) {
  std::string png;
  for (std::int32_t most = kThumbnailMaxSide; most >= kThumbnailMaxSide / 4; most /= 2) {
    const Thumbnail thumbnail = MakeThumbnail(file, most);
    if (thumbnail.side == 0) return "";
    png = ThumbnailPng(thumbnail);
    if (png.size() <= kThumbnailMaxBytes) break;
  }
  return png;
}

}  // namespace kelvarn::report
