// Device-independent bitmaps: the info header, colour masks, palette and
// pixel rows. The one bitmap decoder of the program: the bitmap reader
// (.bmp), the icon reader (.ico) and the bitmap records of metafiles all
// decode their pixels here, and every little-endian value of a file is read
// with Le16 and Le32.
//
// The functions here never allocate anything of a size a header claims
// before that size has been checked against the bytes at hand. They refuse
// data by throwing `dib::Refusal`, which each reader turns into its own
// message; a picture above kMaxPicturePixels fails with
// "Out of system resources" (CheckPictureSize).
//
// Safe to call from several threads at once: nothing here keeps state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/color.h"
#include "image/work_image.h"

namespace kelvarn::dib {

using Bytes = std::span<const std::uint8_t>;

// Why the data was refused: a header that makes no sense, or bytes that end
// before the headers say they do.
enum class Fault { kInvalid, kTruncated };
struct Refusal {
  Fault fault;
};

// Compression values of the info header.
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitfields = 3;

// Little-endian reads; the caller has checked the range.
inline std::uint32_t Le16(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t Le32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// What the headers say about the pixels.
struct Layout {
  std::int32_t width = 0;   // > 0
  std::int32_t height = 0;  // number of rows, > 0
  bool top_down = false;    // rows stored top row first (negative header height)
  int bit_count = 0;        // 1, 4, 8, 16, 24 or 32
  std::uint32_t compression = kRgb;
  // Red, green, blue and alpha masks of 16- and 32-bit pixels: the header's
  // for BI_BITFIELDS, else 5-5-5 (16 bits) or 8-8-8-8 with alpha on top
  // (32 bits).
  std::array<std::uint32_t, 4> masks{};
  std::vector<TColor> palette;  // 1, 4 and 8 bits: at least one entry
  std::size_t headers_end = 0;  // offset just past the header, masks and palette
};

// The fields of an info header as stored, before anything they say is
// checked.
struct InfoHeader {
  std::uint32_t size = 0;  // 12 (core) or at least 40
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows stored top row first
  std::uint32_t planes = 0;
  int bit_count = 0;
  std::uint32_t compression = kRgb;  // kRgb for a core header
  std::uint32_t colors_used = 0;     // 0 for a core header
};

// Reads the fields of the info header that starts at bytes[0]: kTruncated
// when the bytes end before its size field or before its size; kInvalid for
// a size that is neither 12 nor 40 or more. The metafile readers, whose
// bitmaps GDI takes more leniently than files, check the fields themselves.
InfoHeader ReadInfoHeader(Bytes bytes);

// Reads the info header that starts at bytes[0], with the masks that follow
// a 40-byte header for BI_BITFIELDS and the palette:
//  - header sizes 12 (core), 40, 52, 56, 108 (V4) and 124 (V5), else kInvalid;
//  - kInvalid: planes other than 1, width <= 0, height 0, a bit count or a
//    compression other than those above or not fitting each other (RLE8 with
//    8 bits, RLE4 with 4 bits, bitfields with 16 or 32 bits; RLE only
//    bottom-up), masks that are not contiguous, overlap or exceed the pixel,
//    a palette count above 2^bits;
//  - kTruncated: bytes that end inside the header, masks or palette.
Layout ReadLayout(Bytes bytes);

// Bytes of one stored row of `width` pixels of `bits` each, padded to 4.
constexpr std::int64_t RowBytes(std::int64_t width, int bits) {
  return (width * bits + 31) / 32 * 4;
}

// True when `rows` rows of `row_bytes` each fit into `available` bytes.
constexpr bool RowsFit(std::int64_t row_bytes, std::int64_t rows, std::size_t available) {
  return rows == 0 || row_bytes <= static_cast<std::int64_t>(available / rows);
}

// Decodes `count` pixels of one stored row of an uncompressed bitmap (not
// RLE), columns `first` to `first + count - 1`, into `out`, each as
// DecodePixels gives it. The caller has checked that they lie inside the
// row and that the row is all there.
void DecodeRow(const Layout& layout, const std::uint8_t* row, std::size_t first, std::size_t count,
               std::uint32_t* out);

// Decodes the pixel data at `data` (from the start of the pixels to the end
// of what is at hand) into width * height values, top row first, each
// 0xAABBGGRR: the colour as a TColor with, for 16- and 32-bit pixels, the
// alpha channel of the masks on top (0 when there is none).
//  - Uncompressed: kTruncated when the rows are not all there; checked
//    before CheckPictureSize and before anything is allocated.
//  - RLE: pixels that the runs never set (skipped by a delta or an early
//    end of line or of bitmap) keep palette entry 0, as the indices of a
//    freshly made indexed bitmap are all 0. Runs reaching past the right
//    edge are clipped. kTruncated when the data ends before the end of
//    bitmap while rows remain.
//  - Palette indices beyond the palette give black.
//  - Channels narrower than 8 bits are scaled up by repeating their bits
//    from the top (5 bits abcde give abcdeabc, so 31 gives 255); wider ones
//    keep their top 8 bits.
PixelVector DecodePixels(const Layout& layout, Bytes data);

}  // namespace kelvarn::dib
