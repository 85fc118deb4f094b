#include "report/thumbnail.h"

#include <algorithm>
#include <array>
#include <cstdlib>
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

// The end of the run of equal values from v[i] (the first index past it,
// at most n).
std::size_t RunEnd(const std::uint32_t* v, std::size_t i, std::size_t n) {
  const std::uint32_t first = v[i];
  std::size_t j = i + 1;
#if defined(__SSE2__)
  const __m128i all = _mm_set1_epi32(static_cast<int>(first));
  for (; j + 4 <= n; j += 4) {
    const __m128i same =
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + j)), all);
    const int mask = _mm_movemask_ps(_mm_castsi128_ps(same));
    if (mask != 0xF) return j + static_cast<std::size_t>(__builtin_ctz(~mask & 0xF));
  }
#endif
  while (j < n && v[j] == first) ++j;
  return j;
}

// The sums of the n colours from p of red and blue side by side (red in the
// low half) and of green: at most 257 colours, so that red and blue stay
// apart.
struct RunSums {
  std::uint32_t red_blue = 0, green = 0;
};
RunSums SumRun(const TColor* p, std::size_t n) {
  RunSums sums;
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 8) {
    const __m128i red_blue_mask = _mm_set1_epi32(0x00FF00FF);
    const __m128i green_mask = _mm_set1_epi32(0x0000FF00);
    __m128i red_blue = _mm_setzero_si128(), green = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      red_blue = _mm_add_epi32(red_blue, _mm_and_si128(v, red_blue_mask));
      green = _mm_add_epi32(green, _mm_and_si128(v, green_mask));
    }
    const auto total = [](__m128i v) {
      v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
      v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
      return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    };
    sums.red_blue = total(red_blue);
    sums.green = total(green);
  }
#endif
  for (; i < n; ++i) {
    sums.red_blue += p[i] & 0x00FF00FFu;
    sums.green += p[i] & 0x0000FF00u;
  }
  sums.green >>= 8;
  return sums;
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
  std::vector<std::uint8_t> indices(count, 0);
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
    // Pixel for pixel: each picture pixel is its thumbnail pixel. The cells
    // of a row are found in one pass (which the compiler vectorises), then
    // each run of pixels in one cell (most of a picture) is summed in
    // registers, red and blue side by side in one word: a run is at most
    // kThumbnailMaxSide pixels, whose sum of a channel stays below 2^16.
    static_assert(kThumbnailMaxSide * 255 < 1 << 16);
    const std::size_t n = static_cast<std::size_t>(x1 - x0 + 1);
    std::vector<std::uint32_t> row_levels(n);
    // The cell and length of the run starting at each run's first pixel.
    std::vector<std::uint8_t> row_cells(n), run_ends(n);
    static_assert(kThumbnailMaxSide < 256);
    for (std::int64_t y = y0; y <= y1; ++y) {
      const TColor* row = image.RowFor(static_cast<std::int32_t>(y), static_cast<std::int32_t>(x0),
                                       static_cast<std::int32_t>(x1 + 1)) +
                          x0;
      std::uint8_t* out = indices.data() + static_cast<std::size_t>(y - r.y_first) * t.side +
                          static_cast<std::size_t>(x0 - r.x_first);
      for (std::size_t i = 0; i < n; ++i) row_levels[i] = LevelsOf(row[i]);
      for (std::size_t i = 0; i < n;) {
        // Runs of one pixel (common where noise meets a cell's edge) go
        // the short way.
        const std::size_t first = i;
        const std::uint32_t levels = row_levels[i];
        RunSums run;
        if (i + 1 < n && row_levels[i + 1] != levels) {
          run.red_blue = row[i] & 0x00FF00FFu;
          run.green = (row[i] >> 8) & 0xFFu;
          ++i;
        } else {
          i = RunEnd(row_levels.data(), i, n);
          run = SumRun(row + first, i - first);
        }
        const int cell = CellOfLevels(levels);
        row_cells[first] = static_cast<std::uint8_t>(cell);
        run_ends[first] = static_cast<std::uint8_t>(i - first);
        index(cell);
        Sum& sum = cells[static_cast<std::size_t>(cell)];
        sum.red += run.red_blue & 0xFFFFu;
        sum.green += run.green;
        sum.blue += run.red_blue >> 16;
        sum.pixels += i - first;
      }
      // The row's palette entries, run by run.
      for (std::size_t i = 0; i < n;) {
        const std::uint8_t entry = index_of[row_cells[i]];
        const std::size_t end = i + run_ends[i];
        for (; i < end; ++i) out[i] = entry;
      }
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
  t.indices = std::move(indices);
  return t;
}

std::string ThumbnailPng(const Thumbnail& t) {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  if (KelvarnPngEncodePalette(
          static_cast<std::uint32_t>(t.side), static_cast<std::uint32_t>(t.side), t.indices.data(),
          t.palette.data(), static_cast<int>(t.palette.size()), &bytes, &size) != 0)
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
