// The Windows bitmap reader (.bmp): our own, no library.
//
// Reads the 14-byte file header ("BM", file size, two reserved words, the
// offset of the pixel data), the info header (core, 40, 52, 56, V4 or V5
// bytes) with its masks and palette, and decodes every pixel right away, so
// that damaged data fails while the file is read and nothing has changed.
// Draw copies the pixels one to one into the working image; an alpha
// channel is ignored. The file size field of the file header is not used:
// writers get it wrong too often.
//
// Failures:
//  - "Stream read error": the file ends inside the file header, the info
//    header, the masks or the palette, or before all the pixel rows the
//    headers announce (RLE: before its end while rows remain);
//  - "Bitmap image is not valid": no "BM" signature, a header that makes no
//    sense (see dib::ReadLayout), or a pixel data offset that points into
//    the headers or past the end of the file;
//  - "Out of system resources": a picture of more than kMaxPicturePixels
//    pixels (for uncompressed rows only once the rows are known to be in
//    the file).
// Every size a header claims is checked against the file length before
// anything of that size is allocated.
#include <span>

#include "image/dib.h"
#include "image/picture.h"
#include "shell/errors.h"

namespace kelvarn {

namespace {

constexpr std::size_t kFileHeaderBytes = 14;

class BitmapPicture : public Picture {
 public:
  BitmapPicture(std::int32_t w, std::int32_t h, std::vector<std::uint32_t> pixels)
      : width_(w), height_(h), pixels_(std::move(pixels)) {}

  std::int32_t Width() const override { return width_; }
  std::int32_t Height() const override { return height_; }

  void Draw(WorkImage& target) override {
    const std::size_t w = static_cast<std::size_t>(width_);
    for (std::int32_t y = 0; y < height_; ++y) {
      const std::uint32_t* from = pixels_.data() + static_cast<std::size_t>(y) * w;
      TColor* to = target.Row(y);
      for (std::size_t x = 0; x < w; ++x) to[x] = from[x] & 0x00FFFFFF;
    }
  }

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::vector<std::uint32_t> pixels_;  // top row first; alpha (high byte) ignored
};

}  // namespace

std::unique_ptr<Picture> ReadBitmapPicture(std::vector<std::uint8_t> bytes) {
  const dib::Bytes file(bytes);
  try {
    if (file.size() < kFileHeaderBytes) throw dib::Refusal{dib::Fault::kTruncated};
    if (file[0] != 'B' || file[1] != 'M') throw dib::Refusal{dib::Fault::kInvalid};
    const std::uint32_t pixels_at = dib::Le32(file, 10);
    const dib::Layout layout = dib::ReadLayout(file.subspan(kFileHeaderBytes));
    if (pixels_at < kFileHeaderBytes + layout.headers_end || pixels_at > file.size())
      throw dib::Refusal{dib::Fault::kInvalid};
    std::vector<std::uint32_t> pixels = dib::DecodePixels(layout, file.subspan(pixels_at));
    return std::make_unique<BitmapPicture>(layout.width, layout.height, std::move(pixels));
  } catch (const dib::Refusal& refusal) {
    throw Exception(refusal.fault == dib::Fault::kInvalid ? "Bitmap image is not valid"
                                                          : "Stream read error");
  }
}

}  // namespace kelvarn
