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
//
// Safe to call from several threads at once: each call works on its own
// bytes and keeps no state between calls.
#include <span>

#include "base/errors.h"
#include "image/formats/dib.h"
#include "image/formats/readers.h"
#include "image/picture.h"

namespace kelvarn {

namespace {

constexpr std::size_t kFileHeaderBytes = 14;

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
    PixelVector pixels = dib::DecodePixels(layout, file.subspan(pixels_at));
    return std::make_unique<DecodedPicture>(layout.width, layout.height, std::move(pixels));
  } catch (const dib::Refusal& refusal) {
    throw Exception(refusal.fault == dib::Fault::kInvalid ? "Bitmap image is not valid"
                                                          : "Stream read error");
  }
}

}  // namespace kelvarn
