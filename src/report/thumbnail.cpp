#include "report/thumbnail.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "base/errors.h"
#include "report/png_encoder.h"

namespace kelvarn::report {

namespace {

constexpr int kLevels = 5;  // a channel of the colour cube: 0, 64, 128, 191, 255
constexpr int kCubeSize = kLevels * kLevels * kLevels;
constexpr int kMaxDrawnColors = 256 - 1 - kCubeSize;

int Level(unsigned channel) { return static_cast<int>((channel * (kLevels - 1) + 127) / 255); }

std::uint32_t Opaque(TColor c) { return 0xFF000000u | (c & 0x00FFFFFF); }

// The palette entry of a colour drawn by the search: its own entry after
// the transparent one (or, when the palette has no room left, -1 - the cube
// cell it falls in).
int DrawnIndex(TColor color, std::vector<std::uint32_t>& drawn) {
  const auto found = std::find(drawn.begin(), drawn.end(), Opaque(color));
  if (found != drawn.end()) return 1 + static_cast<int>(found - drawn.begin());
  if (static_cast<int>(drawn.size()) == kMaxDrawnColors) return -1 - CubeIndex(color);
  drawn.push_back(Opaque(color));
  return static_cast<int>(drawn.size());
}

}  // namespace

std::int32_t ThumbnailSide(std::int64_t side, std::int32_t most) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(side, 0, most));
}

std::int32_t ThumbnailBin(std::int64_t at, std::int64_t side, std::int32_t thumb) {
  return static_cast<std::int32_t>(at * thumb / side);
}

int CubeIndex(TColor c) {
  return (Level(RedOf(c)) * kLevels + Level(GreenOf(c))) * kLevels + Level(BlueOf(c));
}

Thumbnail MakeThumbnail(const MeasuredFile& file, std::int32_t most) {
  const SpotResult& r = file.result;
  const std::int64_t side = r.x_last - r.x_first + 1;
  Thumbnail t;
  t.side = ThumbnailSide(side, most);
  if (t.side == 0) return t;
  const std::size_t count = static_cast<std::size_t>(t.side) * static_cast<std::size_t>(t.side);

  // The sums of the picture pixels each thumbnail pixel gathers.
  struct Sum {
    std::uint64_t red = 0, green = 0, blue = 0, pixels = 0;
  };
  std::vector<Sum> sums(count);
  const WorkImage& image = file.image;
  const auto [x0, x1, y0, y1] =
      InsideImage({r.x_first, r.x_last, r.y_first, r.y_last}, image.Width(), image.Height());
  std::vector<std::int32_t> column_bins;
  for (std::int64_t x = x0; x <= x1; ++x)
    column_bins.push_back(ThumbnailBin(x - r.x_first, side, t.side));
  for (std::int64_t y = y0; y <= y1; ++y) {
    const TColor* row = image.Row(static_cast<std::int32_t>(y)) + x0;
    Sum* bins = sums.data() + static_cast<std::size_t>(ThumbnailBin(y - r.y_first, side, t.side)) *
                                  static_cast<std::size_t>(t.side);
    for (std::size_t i = 0; i < column_bins.size(); ++i) {
      Sum& s = bins[column_bins[i]];
      s.red += RedOf(row[i]);
      s.green += GreenOf(row[i]);
      s.blue += BlueOf(row[i]);
      ++s.pixels;
    }
  }

  // Entries: -1 - cube cell for a picture colour, else the palette index.
  // Each cell's colour is the mean of the thumbnail pixels in it.
  std::vector<int> entries(count);
  std::array<Sum, kCubeSize> cells{};
  for (std::size_t i = 0; i < count; ++i) {
    const Sum& s = sums[i];
    if (s.pixels == 0) continue;
    const auto mean = [&](std::uint64_t v) {
      return static_cast<unsigned>(s.pixels == 1 ? v : (v + s.pixels / 2) / s.pixels);
    };
    const TColor c = RgbColor(mean(s.red), mean(s.green), mean(s.blue));
    const int cell = CubeIndex(c);
    entries[i] = -1 - cell;
    Sum& sum = cells[static_cast<std::size_t>(cell)];
    sum.red += RedOf(c);
    sum.green += GreenOf(c);
    sum.blue += BlueOf(c);
    ++sum.pixels;
  }
  std::vector<std::uint32_t> drawn;
  for (const RecordingSurface::Pixel& p : file.drawn) {
    if (p.x < r.x_first || p.x > r.x_last || p.y < r.y_first || p.y > r.y_last) continue;
    const std::size_t at =
        static_cast<std::size_t>(ThumbnailBin(p.y - r.y_first, side, t.side)) * t.side +
        static_cast<std::size_t>(ThumbnailBin(p.x - r.x_first, side, t.side));
    entries[at] = DrawnIndex(p.color, drawn);
  }

  t.palette.push_back(0);  // transparent
  t.palette.insert(t.palette.end(), drawn.begin(), drawn.end());
  // The cells still shown (the marks may cover some whole), in cube order.
  std::array<bool, kCubeSize> shown{};
  for (int e : entries)
    if (e < 0) shown[static_cast<std::size_t>(-1 - e)] = true;
  std::array<std::uint8_t, kCubeSize> cell_entry{};
  for (std::size_t cell = 0; cell < shown.size(); ++cell) {
    if (!shown[cell]) continue;
    const Sum& s = cells[cell];
    const auto mean = [&](std::uint64_t v) {
      return static_cast<unsigned>(s.pixels == 0 ? 0 : (v + s.pixels / 2) / s.pixels);
    };
    cell_entry[cell] = static_cast<std::uint8_t>(t.palette.size());
    t.palette.push_back(Opaque(RgbColor(mean(s.red), mean(s.green), mean(s.blue))));
  }
  t.indices.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    t.indices[i] = entries[i] < 0 ? cell_entry[static_cast<std::size_t>(-1 - entries[i])]
                                  : static_cast<std::uint8_t>(entries[i]);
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
