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
#include "report/thumbnail_rows.h"

namespace kelvarn::report {

namespace {

using detail::kLevels;
using detail::kRowWords;
using detail::LevelsOf;
using detail::RowPass;
using detail::RowStarts;
constexpr int kCubeSize = kLevels * kLevels * kLevels;

// The cube cell of levels from LevelsOf (see CubeIndex).
constexpr int CellOfLevels(std::uint32_t levels) {
  return (static_cast<int>(levels & 7) * kLevels + static_cast<int>((levels >> 8) & 7)) * kLevels +
         static_cast<int>(levels >> 16);
}

// Writes `entry` over out[0] to out[n - 1] (n at least 1), and up to
// kFillPast bytes past them: runs of up to 32 pixels (most) in two stores
// whatever their length.
constexpr std::size_t kFillPast = 32;
void FillRun(std::uint8_t* out, std::size_t n, std::uint8_t entry) {
#if defined(__SSE2__)
  const __m128i all = _mm_set1_epi8(static_cast<char>(entry));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), all);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), all);
  for (std::size_t i = 32; i < n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), all);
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

std::vector<std::uint8_t> Thumbnail::Indices() const {
  std::vector<std::uint8_t> indices;
  indices.reserve(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
  for (std::size_t at = 0; at < rows.size(); at += RowBytes())
    indices.insert(indices.end(), rows.begin() + static_cast<std::ptrdiff_t>(at + 1),
                   rows.begin() + static_cast<std::ptrdiff_t>(at + RowBytes()));
  return indices;
}

Thumbnail MakeThumbnail(const MeasuredFile& file, std::int32_t most) {
  Thumbnail t;
  MakeThumbnail(file, most, t);
  return t;
}

namespace {

// The palette's cube cells: each cell's sums, its entry (0 until met) and
// the cells in the order first met.
struct Cells {
  std::array<Sum, kCubeSize> sums{};
  std::array<std::uint8_t, kCubeSize> index_of{};
  std::vector<int> met;

  // The entry of `cell`, given it when first met.
  std::uint8_t Index(int cell) {
    std::uint8_t& i = index_of[static_cast<std::size_t>(cell)];
    if (i == 0) {
      met.push_back(cell);
      i = static_cast<std::uint8_t>(met.size());
    }
    return i;
  }
};

// A thumbnail's square in the picture: its side and its part inside the
// picture (x0 .. x1, y0 .. y1).
struct Square {
  const SpotResult& r;
  std::int64_t side;
  std::int64_t x0, x1, y0, y1;
};

// The picture's row y, columns x0 .. x1.
const TColor* RowOf(const WorkImage& image, const Square& q, std::int64_t y) {
  return image.RowFor(static_cast<std::int32_t>(y), static_cast<std::int32_t>(q.x0),
                      static_cast<std::int32_t>(q.x1 + 1)) +
         q.x0;
}

// Each cell's red, green and blue sums and its pixels (below 2^32: at most
// kThumbnailMaxSide^2 pixels of 255).
static_assert(std::uint64_t{kThumbnailMaxSide} * kThumbnailMaxSide * 255 < std::uint64_t{1} << 32);
using CellSums = std::array<std::array<std::uint32_t, 4>, kCubeSize>;

// One row of a thumbnail shown pixel for pixel: its n pixels from `row`
// into `out`, each run of one cell (found by RowPass) adding its sum, one
// subtraction, to its cell and filling its pixels with its cell's entry,
// 16 at a time (the bytes written past the run are the next run's, or made
// transparent again after the row; `out` has room for them).
void PixelForPixelRow(const TColor* row, std::size_t n, std::uint8_t* out, Cells& cells,
                      CellSums& cell_sums) {
  std::array<std::uint32_t, kThumbnailMaxSide> levels;
  std::array<std::uint64_t, kThumbnailMaxSide + 1> sums;
  RowStarts starts;
  RowPass(row, n, levels.data(), sums.data(), starts);
  std::size_t first = 0;
  for (std::size_t w = 0; w < kRowWords; ++w) {
    // Each bit after the first: a run ends there.
    for (std::uint64_t bits = w == 0 ? starts[0] & (starts[0] - 1) : starts[w]; bits != 0;
         bits &= bits - 1) {
      const std::size_t end = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
      const int cell = CellOfLevels(levels[first]);
      FillRun(out + first, end - first, cells.Index(cell));
      // The run's red, green and blue sums and its pixels, 16 bits each.
      const std::uint64_t run =
          ((sums[end] - sums[first]) & 0xFFFFFFFFFFFFu) | std::uint64_t{end - first} << 48;
      std::uint32_t* sum = cell_sums[static_cast<std::size_t>(cell)].data();
#if defined(__SSE2__)
      const __m128i parts =
          _mm_unpacklo_epi16(_mm_set_epi64x(0, static_cast<long long>(run)), _mm_setzero_si128());
      _mm_store_si128(reinterpret_cast<__m128i*>(sum),
                      _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(sum)), parts));
#else
      for (int k = 0; k < 4; ++k) sum[k] += static_cast<std::uint32_t>(run >> 16 * k) & 0xFFFFu;
#endif
      first = end;
    }
  }
  std::memset(out + n, 0, kFillPast);
}

// Pixel for pixel: each picture pixel is its thumbnail pixel, a row at a
// time (PixelForPixelRow). (None when the square misses the picture, which
// a square about the picture's centre never does.)
void PixelForPixel(const WorkImage& image, const Square& q, Thumbnail& t, Cells& cells) {
  const std::size_t n = q.x0 <= q.x1 ? static_cast<std::size_t>(q.x1 - q.x0 + 1) : 0;
  alignas(16) CellSums cell_sums{};
  for (std::int64_t y = q.y0; n > 0 && y <= q.y1; ++y) {
    std::uint8_t* const row_start =
        t.rows.data() + static_cast<std::size_t>(y - q.r.y_first) * t.RowBytes();
    row_start[0] = 0;
    PixelForPixelRow(RowOf(image, q, y), n,
                     row_start + 1 + static_cast<std::size_t>(q.x0 - q.r.x_first), cells,
                     cell_sums);
  }
  for (std::size_t cell = 0; cell < cell_sums.size(); ++cell) {
    cells.sums[cell].red = cell_sums[cell][0];
    cells.sums[cell].green = cell_sums[cell][1];
    cells.sums[cell].blue = cell_sums[cell][2];
    cells.sums[cell].pixels = cell_sums[cell][3];
  }
}

// Reduced: each thumbnail pixel the mean of the picture pixels it gathers,
// then its cell's entry.
void Reduced(const WorkImage& image, const Square& q, Thumbnail& t, Cells& cells) {
  const auto thumb = static_cast<std::size_t>(t.side);
  std::vector<Sum> sums(thumb * thumb);
  std::vector<std::int32_t> column_bins;
  for (std::int64_t x = q.x0; x <= q.x1; ++x)
    column_bins.push_back(ThumbnailBin(x - q.r.x_first, q.side, t.side));
  for (std::int64_t y = q.y0; y <= q.y1; ++y) {
    const TColor* row = RowOf(image, q, y);
    Sum* bins = sums.data() +
                static_cast<std::size_t>(ThumbnailBin(y - q.r.y_first, q.side, t.side)) * thumb;
    for (std::size_t i = 0; i < column_bins.size(); ++i) bins[column_bins[i]].Add(row[i]);
  }
  for (std::size_t i = 0; i < sums.size(); ++i) {
    if (sums[i].pixels == 0) continue;
    const TColor c = sums[i].Mean();
    const int cell = CubeIndex(c);
    t.rows[i / thumb * t.RowBytes() + 1 + i % thumb] = cells.Index(cell);
    cells.sums[static_cast<std::size_t>(cell)].Add(c);
  }
}

// The search's marks on top, each drawn colour with an entry of its own
// after the cells (the palette's room shared by the last ones, were there
// ever more); the drawn colours in the order first drawn.
std::vector<std::uint32_t> LayMarks(const MeasuredFile& file, const Square& q, Thumbnail& t,
                                    std::size_t cells_met) {
  const SpotResult& r = q.r;
  std::vector<std::uint32_t> drawn;
  const std::size_t room = 255 - cells_met;
  for (const RecordingSurface::Pixel& p : file.drawn) {
    if (p.x < r.x_first || p.x > r.x_last || p.y < r.y_first || p.y > r.y_last) continue;
    const std::size_t at =
        static_cast<std::size_t>(ThumbnailBin(p.y - r.y_first, q.side, t.side)) * t.RowBytes() + 1 +
        static_cast<std::size_t>(ThumbnailBin(p.x - r.x_first, q.side, t.side));
    const std::uint32_t color = Opaque(p.color);
    auto found = std::find(drawn.begin(), drawn.end(), color);
    if (found == drawn.end()) {
      if (drawn.size() < room) drawn.push_back(color);
      found = drawn.end() - 1;
    }
    t.rows[at] = static_cast<std::uint8_t>(1 + cells_met + (found - drawn.begin()));
  }
  return drawn;
}

}  // namespace

void MakeThumbnail(const MeasuredFile& file, std::int32_t most, Thumbnail& t) {
  const SpotResult& r = file.result;
  const std::int64_t side = r.x_last - r.x_first + 1;
  t.side = ThumbnailSide(side, most);
  t.palette.clear();
  if (t.side == 0) {
    t.rows.clear();
    return;
  }
  const std::size_t count = static_cast<std::size_t>(t.side) * t.RowBytes();
  const WorkImage& image = file.image;
  const auto [x0, x1, y0, y1] =
      InsideImage({r.x_first, r.x_last, r.y_first, r.y_last}, image.Width(), image.Height());
  const Square q{r, side, x0, x1, y0, y1};

  // The palette index of each thumbnail pixel: 0 where no picture is, then
  // the cube cells in the order they are first met, then the drawn colours;
  // each row after its filter byte 0. (A square shown pixel for pixel and
  // inside the picture has every byte written: its rows are not cleared
  // first.)
  t.rows.resize(count + kFillPast);
  if (t.side != side || x0 != r.x_first || x1 != r.x_last || y0 != r.y_first || y1 != r.y_last)
    std::fill(t.rows.begin(), t.rows.end(), std::uint8_t{0});
  // Each cell's colour is the mean of the thumbnail pixels in it.
  Cells cells;
  if (t.side == side)
    PixelForPixel(image, q, t, cells);
  else
    Reduced(image, q, t, cells);
  const std::vector<std::uint32_t> drawn = LayMarks(file, q, t, cells.met.size());

  t.palette.push_back(0);  // transparent
  for (int cell : cells.met)
    t.palette.push_back(Opaque(cells.sums[static_cast<std::size_t>(cell)].Mean()));
  t.palette.insert(t.palette.end(), drawn.begin(), drawn.end());
  t.rows.resize(count);
}

std::string ThumbnailPng(const Thumbnail& t) {
  const auto side = static_cast<std::uint32_t>(t.side);
  // The encoder's working bytes, kept by each thread from one thumbnail to
  // the next: allocated anew for each, they would grow the heap and give it
  // back for every file of a run.
  // (Words of 2 bytes: the encoder keeps the runs' lengths among them. Not
  // cleared: the encoder writes what it reads, and most of its room, kept
  // for the worst case, is never touched, so never given memory.)
  thread_local std::unique_ptr<std::uint16_t[]> scratch;
  thread_local std::size_t scratch_words = 0;
  const std::size_t needed = (KelvarnPngRowsScratchBytes(side, side) + 1) / 2;
  if (needed > scratch_words) {
    scratch = std::make_unique_for_overwrite<std::uint16_t[]>(needed);
    scratch_words = needed;
  }
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  if (KelvarnPngEncodePaletteRowsWith(
          reinterpret_cast<std::uint8_t*>(scratch.get()), 2 * scratch_words, side, side,
          t.rows.data(), t.palette.data(), static_cast<int>(t.palette.size()), &bytes, &size) != 0)
    ThrowOutOfResources();
  const std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(bytes, &std::free);
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

std::string ReportThumbnail(const MeasuredFile& file) {
  std::string png;
  for (std::int32_t most = kThumbnailMaxSide; most >= kThumbnailMaxSide / 4; most /= 2) {
    // Kept by each thread from one file to the next, with its room.
    thread_local Thumbnail thumbnail;
    MakeThumbnail(file, most, thumbnail);
    if (thumbnail.side == 0) return "";
    png = ThumbnailPng(thumbnail);
    if (png.size() <= kThumbnailMaxBytes) break;
  }
  return png;
}

}  // namespace kelvarn::report
