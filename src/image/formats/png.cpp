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
// anything of its size is allocated.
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

[[noreturn]] void Invalid() { throw Exception("PNG image is not valid"); }

class PngPicture : public Picture {
 public:
  PngPicture(std::vector<std::uint8_t> bytes, const KelvarnPngInfo& info)
      : bytes_(std::move(bytes)), info_(info) {}

  std::int32_t Width() const override { return static_cast<std::int32_t>(info_.width); }
  std::int32_t Height() const override { return static_cast<std::int32_t>(info_.height); }
  bool Damaged() const override { return damaged_; }
  bool RegionCheaperThanTaking() const override { return !info_.interlaced; }

  void Draw(WorkImage& target) override { Decode(target, 0, Height()); }

  void DrawRegion(WorkImage& target, const TRect& needed) override {
    const std::int32_t top = std::clamp(needed.Top, 0, Height());
    const std::int32_t bottom = std::clamp(needed.Bottom, top, Height());
    if (needed.Left >= needed.Right || top >= bottom)
      Decode(target, 0, 0);
    else
      Decode(target, top, bottom);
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

  // Decodes the whole data; rows [top, bottom) (all of them for an
  // interlaced file) come out in `target`.
  void Decode(WorkImage& target, std::int32_t top, std::int32_t bottom) {
    if (info_.interlaced) top = 0, bottom = Height();
    const std::size_t w = info_.width;
    Rows rows{bottom > top ? target.RowsToOverwrite(top, bottom) : nullptr, w, top, bottom};
    // The opaque grey of pixels no pass reaches.
    if (info_.interlaced && rows.pixels != nullptr)
      std::fill(rows.pixels, rows.pixels + w * info_.height, kMissing | 0xFF000000u);
    int damaged = 0;
    const std::int64_t done =
        KelvarnPngDecodeRows(bytes_.data(), bytes_.size(), &info_, &RowOf, &rows, &damaged);
    damaged_ = damaged != 0;
    if (done < 0) {
      for (std::int32_t y = top; y < bottom; ++y)
        std::fill(target.Row(y), target.Row(y) + w, kWhite);
      Invalid();
    }
    for (std::int32_t y = top; y < bottom; ++y) {
      std::uint32_t* row = rows.pixels + static_cast<std::size_t>(y) * w;
      if (y < done)
        std::transform(row, row + w, row, [](std::uint32_t p) { return OverWhite(p); });
      else
        std::fill(row, row + w, kMissing);
    }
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
  return std::make_unique<PngPicture>(std::move(bytes), info);
}

}  // namespace kelvarn
