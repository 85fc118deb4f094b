// The icon reader (.ico): our own directory and DIB decoding, libpng for
// PNG images (png_decoder.h), which prints nothing.
//
// An icon file is a directory (reserved 0, type 1, a count above 0, then
// 16-byte entries: width, height, colour count, reserved, planes, bit count,
// bytes of the image, offset of the image) followed by the images. Each
// image is a DIB (info header with twice the icon's height, palette, the XOR
// bitmap of 1, 4, 8, 16, 24 or 32 bits, then the 1-bit AND mask, rows padded
// to 4 bytes) or a PNG file (signature 89 50 4E 47 0D 0A 1A 0A).
//
// Which image is used: the largest by the directory's width x height (a
// width or height byte of 0 means 256), ties going to the greatest bit depth
// as the image itself declares it (DIB bit count; PNG bit depth times
// channels), remaining ties to the first. W and H are that image's own size
// (from its DIB header or PNG header).
//
// Every entry must lie inside the file after the directory and begin with a
// sound image header; the chosen image is decoded while the file is read,
// so damaged data fails there and nothing changes.
//
// Drawing: an opaque pixel lands unchanged; a transparent one (AND mask bit
// 1; or alpha 0 for images with alpha) leaves the working image's white
// showing. Images with alpha are 32-bit DIBs in which some pixel has a
// non-zero alpha (a 32-bit DIB with all alpha 0 uses its AND mask instead)
// and PNG images. Partial alpha a is laid over the working image's pixel t,
// channel by channel: (c * a + t * (255 - a) + 127) / 255, rounded to
// nearest; over the white of a new working image that is c blended with 255.
//
// Failures: "Icon image is not valid" for any structural problem, any
// truncation and any PNG that libpng refuses or that disagrees with its header;
// "Out of system resources" for a picture of more than kMaxPicturePixels
// pixels. Sizes are checked against the file before anything is allocated.
//
// Safe to call from several threads at once: each call works on its own
// bytes and its own libpng objects.
#include <algorithm>
#include <span>

#include "base/errors.h"
#include "image/formats/dib.h"
#include "image/formats/png_decoder.h"
#include "image/formats/readers.h"
#include "image/picture.h"

namespace kelvarn {

namespace {

using dib::Bytes;

constexpr std::size_t kDirectoryBytes = 6;
constexpr std::size_t kEntryBytes = 16;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kPngHeaderEnd = 33;  // signature, IHDR length, type, data, CRC

[[noreturn]] void Invalid() { throw dib::Refusal{dib::Fault::kInvalid}; }

std::uint32_t Be32(Bytes b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

bool IsPng(Bytes image) {
  return image.size() >= sizeof kPngSignature &&
         std::equal(std::begin(kPngSignature), std::end(kPngSignature), image.begin());
}

// What an image says about itself.
struct ImageHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bits = 0;
  dib::Layout layout;  // DIB only; its height is the icon's height
};

ImageHeader ReadPngHeader(Bytes image) {
  if (image.size() < kPngHeaderEnd || Be32(image, 8) != 13 ||
      !std::equal(image.begin() + 12, image.begin() + 16, "IHDR"))
    Invalid();
  const std::uint32_t w = Be32(image, 16), h = Be32(image, 20);
  int channels = 0;
  switch (image[25]) {  // colour type
    case 0:             // grey
    case 3:             // palette
      channels = 1;
      break;
    case 4:  // grey, alpha
      channels = 2;
      break;
    case 2:  // RGB
      channels = 3;
      break;
    case 6:  // RGB, alpha
      channels = 4;
      break;
    default:
      Invalid();
  }
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) Invalid();
  return {static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), image[24] * channels, {}};
}

ImageHeader ReadDibHeader(Bytes image) {
  ImageHeader header;
  header.layout = dib::ReadLayout(image);
  dib::Layout& l = header.layout;
  if ((l.compression != dib::kRgb && l.compression != dib::kBitfields) || l.top_down ||
      l.height % 2 != 0)
    Invalid();
  l.height /= 2;
  header.width = l.width;
  header.height = l.height;
  header.bits = l.bit_count;
  return header;
}

// The XOR bitmap with its AND mask (or its own alpha) as 0xAABBGGRR pixels.
PixelVector DecodeDib(Bytes image, const ImageHeader& header) {
  const dib::Layout& l = header.layout;
  const Bytes data = image.subspan(l.headers_end);
  const std::int64_t xor_row = dib::RowBytes(l.width, l.bit_count);
  const std::int64_t and_row = dib::RowBytes(l.width, 1);
  if (!dib::RowsFit(xor_row, l.height, data.size())) Invalid();
  const std::size_t xor_bytes = static_cast<std::size_t>(xor_row * l.height);
  if (!dib::RowsFit(and_row, l.height, data.size() - xor_bytes)) Invalid();

  PixelVector pixels = dib::DecodePixels(l, data.first(xor_bytes));
  const bool has_alpha = l.bit_count == 32 && std::any_of(pixels.begin(), pixels.end(),
                                                          [](std::uint32_t p) { return p >> 24; });
  if (has_alpha) return pixels;
  const std::size_t w = static_cast<std::size_t>(l.width);
  for (std::int32_t r = 0; r < l.height; ++r) {  // mask rows bottom-up
    const std::uint8_t* mask = data.data() + xor_bytes + static_cast<std::size_t>(r * and_row);
    std::uint32_t* out = pixels.data() + static_cast<std::size_t>(l.height - 1 - r) * w;
    for (std::size_t x = 0; x < w; ++x) {
      const bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
      out[x] = (out[x] & 0x00FFFFFF) | (transparent ? 0u : 0xFF000000u);
    }
  }
  return pixels;
}

// Deflate gives at most 1032 bytes for each byte it reads.
constexpr std::uint64_t kMostInflatedPerByte = 1032;

PixelVector DecodePng(Bytes image, const ImageHeader& header) {
  CheckPictureSize(header.width, header.height);
  // The image data inflates to a filter byte and at least a bit per pixel
  // for each row: data too short for that is refused before the picture is
  // allocated.
  const std::uint64_t w = static_cast<std::uint64_t>(header.width);
  if (static_cast<std::uint64_t>(header.height) * (1 + (w + 7) / 8) >
      kMostInflatedPerByte * image.size())
    Invalid();
  PixelVector pixels =
      ZeroPixels(static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.height));
  if (KelvarnPngDecode(image.data(), image.size(), static_cast<std::uint32_t>(header.width),
                       static_cast<std::uint32_t>(header.height), pixels.data()) != 0)
    Invalid();
  return pixels;
}

}  // namespace

std::unique_ptr<Picture> ReadIconPicture(std::vector<std::uint8_t> bytes) {
  const Bytes file(bytes);
  try {
    if (file.size() < kDirectoryBytes || dib::Le16(file, 0) != 0 || dib::Le16(file, 2) != 1)
      Invalid();
    const std::size_t count = dib::Le16(file, 4);
    const std::size_t images_at = kDirectoryBytes + count * kEntryBytes;
    if (count == 0 || file.size() < images_at) Invalid();

    Bytes chosen_image;
    ImageHeader chosen;
    std::int64_t chosen_area = -1;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t entry = kDirectoryBytes + i * kEntryBytes;
      const std::int64_t area = std::int64_t{file[entry] == 0 ? 256 : file[entry]} *
                                (file[entry + 1] == 0 ? 256 : file[entry + 1]);
      const std::uint64_t size = dib::Le32(file, entry + 8), at = dib::Le32(file, entry + 12);
      if (size == 0 || at < images_at || at + size > file.size()) Invalid();
      const Bytes image = file.subspan(at, size);
      ImageHeader header = IsPng(image) ? ReadPngHeader(image) : ReadDibHeader(image);
      if (area > chosen_area || (area == chosen_area && header.bits > chosen.bits)) {
        chosen_area = area;
        chosen = std::move(header);
        chosen_image = image;
      }
    }
    PixelVector pixels =
        IsPng(chosen_image) ? DecodePng(chosen_image, chosen) : DecodeDib(chosen_image, chosen);
    for (std::uint32_t& p : pixels) p = OverWhite(p);
    return std::make_unique<DecodedPicture>(chosen.width, chosen.height, std::move(pixels));
  } catch (const dib::Refusal&) {
    throw Exception("Icon image is not valid");
  }
}

}  // namespace kelvarn
