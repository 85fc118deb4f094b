// The PNG kind (.png), through libpng (png_decoder.h), which prints
// nothing.
//
// Reading parses the chunks before the image data; drawing decodes the
// pixels, every bit depth and colour type as png_decoder.h gives them, laid
// over the white of the working image by their alpha (OverWhite in
// image/color.h, as the icon reader does). Gamma and colour profiles are
// not applied.
//
// Data that ends or is damaged inside the image: the rows decoded before
// are kept, the rest of the picture is mid grey (128, 128, 128), what the
// JPEG reader leaves where a file's data runs out, and Damaged() is true
// (also for a file cut after its image data, which keeps every row).
// An interlaced (Adam7) file keeps what its passes reached, each pixel no
// pass reached showing the nearest pixel of an earlier pass as libpng's
// progressive display does (grey before the first pass reached it).
//
// Cost follows the data: a draw holds one decoded row beside the working
// image, and a region draw of a non-interlaced file writes only the
// region's rows (the rest of the data is still decoded to its end, so that
// damage anywhere is found as a whole draw finds it). An interlaced file is
// built up in the whole working image.
//
// Failures: "PNG image is not valid" when libpng refuses the signature or
// the chunks before the image data (reading), or the data before the first
// row is decoded (drawing; the working image is left white); "Out of system
// resources" for a picture of more than kMaxPicturePixels pixels, before
// anything of its size is allocated. A file whose data is too short to
// hold one row at deflate's greatest ratio is refused as it is read,
// before libpng allocates its rows.
//
// Safe to call from several threads at once: each picture has its own
// bytes and each decoding its own libpng objects.
#include <algorithm>

#include "base/errors.h"
#include "image/formats/png_decoder.h"
#include "image/formats/readers.h"
#include "image/picture.h"

namespace kelvarn {

namespace {

constexpr TColor kMissing = RgbColor(128, 128, 128);
constexpr std::size_t kHeaderBytes = 33;  // signature and IHDR
constexpr std::uint64_t kMaxDeflateRatio = 1032;

[[noreturn]] void Invalid() { throw Exception("PNG image is not valid"); }

class PngPicture : public Picture {
 public:
  PngPicture(std::vector<std::uint8_t> bytes, const KelvarnPngInfo& info)
      : bytes_(std::move(bytes)), info_(info) {}

  std::int32_t Width() const override { return static_cast<std::int32_t>(info_.width); }
  std::int32_t Height() const override { return static_cast<std::int32_t>(info_.height); }
  bool Damaged() const override { return damaged_; }
  bool RegionCheaperThanTaking() const override { return !info_.interlaced; }
  // libpng's rows (the current and the previous, as stored, and one
  // transformed row of up to 8 bytes a pixel) and ours (two of 4 bytes).
  std::int64_t DecoderBytes() const override {
    return static_cast<std::int64_t>(2 * info_.row_bytes + 16 * std::uint64_t{info_.width});
  }

  void Draw(WorkImage& target) override { Decode(target, {0, 0, Width(), Height()}); }

  void DrawRegion(WorkImage& target, const TRect& needed) override {
    TRect r{std::clamp(needed.Left, 0, Width()), std::clamp(needed.Top, 0, Height()),
            std::clamp(needed.Right, 0, Width()), std::clamp(needed.Bottom, 0, Height())};
    if (r.Left >= r.Right || r.Top >= r.Bottom) r = {};
    Decode(target, r);
  }

 private:
  struct Rows {
    std::uint32_t* pixels;
    std::size_t width;
    std::int32_t top, bottom;
  };

  static std::uint32_t* RowOf(void* context, std::uint32_t y) {
    const Rows& rows = *static_cast<const Rows*>(context);
    const auto row = static_cast<std::int32_t>(y);
    if (row < rows.top || row >= rows.bottom) return nullptr;
    return rows.pixels + static_cast<std::size_t>(y) * rows.width;
  }

  // Decodes the whole data; the pixels of region `r` (all of them for an
  // interlaced file) come out in `target`.
  void Decode(WorkImage& target, TRect r) {
    if (info_.interlaced) r = {0, 0, Width(), Height()};
    const std::size_t w = info_.width;
    const bool any = r.Left < r.Right && r.Top < r.Bottom;
    Rows rows{any ? target.RowsInColumns(r.Top, r.Bottom, r.Left, r.Right) : nullptr, w, r.Top,
              r.Bottom};
    // The opaque grey of pixels no pass reaches.
    if (info_.interlaced && any)
      std::fill(rows.pixels, rows.pixels + w * info_.height, kMissing | 0xFF000000u);
    int damaged = 0;
    const std::int64_t done = KelvarnPngDecodeRows(
        bytes_.data(), bytes_.size(), &info_, static_cast<std::uint32_t>(r.Left),
        static_cast<std::uint32_t>(r.Right), &RowOf, &rows, &damaged);
    damaged_ = damaged != 0;
    for (std::int32_t y = r.Top; y < r.Bottom; ++y) {
      std::uint32_t* begin = rows.pixels + static_cast<std::size_t>(y) * w + r.Left;
      std::uint32_t* end = begin + (r.Right - r.Left);
      if (y < done)
        std::transform(begin, end, begin, [](std::uint32_t p) { return OverWhite(p); });
      else
        std::fill(begin, end, done < 0 ? kWhite : kMissing);
    }
    if (done < 0) Invalid();  // the working image is left white
  }

  std::vector<std::uint8_t> bytes_;
  KelvarnPngInfo info_;
  bool damaged_ = false;
};

}  // namespace

std::unique_ptr<Picture> ReadPngPicture(std::vector<std::uint8_t> bytes) {
  KelvarnPngInfo info{};
  if (KelvarnPngReadInfo(bytes.data(), bytes.size(), &info) != 0) Invalid();
  CheckPictureSize(info.width, info.height);
  // Deflate gives at most 1,032 bytes for each byte of its data (a match
  // of 258 bytes coded in 2 bits): data that cannot hold one row (its
  // filter byte and samples) holds no row, and its row buffers are not
  // allocated.
  if ((bytes.size() - std::min<std::size_t>(bytes.size(), kHeaderBytes)) * kMaxDeflateRatio <
      info.row_bytes + 1)
    Invalid();
  return std::make_unique<PngPicture>(std::move(bytes), info);
}

}  // namespace kelvarn
