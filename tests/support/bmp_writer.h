// Writes Windows bitmap and icon files for tests, byte by byte, so that
// every header field (sound or damaged) can be chosen.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "image/color.h"

namespace kelvarn::test_support {

using ByteVector = std::vector<std::uint8_t>;

void PutLe16(ByteVector& out, std::uint32_t value);
void PutLe32(ByteVector& out, std::uint32_t value);
// Overwrites four bytes at `at` (for damaging a written file).
void SetLe32(ByteVector& bytes, std::size_t at, std::uint32_t value);

struct DibFields {
  std::uint32_t header_size = 40;  // 12, 40, 52, 56, 108 or 124 (others to damage)
  std::int32_t width = 1;
  std::int32_t height = 1;  // negative: rows stored top row first
  std::uint16_t planes = 1;
  std::uint16_t bit_count = 24;
  std::uint32_t compression = 0;  // 0 RGB, 1 RLE8, 2 RLE4, 3 bitfields
  std::uint32_t colors_used = 0;
  // Red, green, blue, alpha: inside 52-, 56-, 108- and 124-byte headers, and
  // after a 40-byte header when the compression is bitfields.
  std::array<std::uint32_t, 4> masks{};
  std::vector<TColor> palette;  // RGBQUAD entries (RGBTRIPLE after a 12-byte header)
};

// The info header, the masks after it and the palette.
ByteVector DibHeaders(const DibFields& fields);

// Rows of `bits`-per-pixel values, each row padded to 4 bytes. `values`
// holds width values per row, top row first; 16-, 24- and 32-bit values are
// written little-endian (0xRRGGBB gives the bytes BB GG RR). Rows are stored
// bottom row first unless `top_down`.
ByteVector PackRows(const std::vector<std::uint32_t>& values, int width, int bits,
                    bool top_down = false);

// A .bmp file: the file header, DibHeaders(fields), then `pixels`; the pixel
// offset points right after the palette.
ByteVector BitmapFile(const DibFields& fields, const ByteVector& pixels);

// An icon image as a DIB: a 40-byte header of height 2 * height, `palette`,
// the XOR rows of `colors` (bits per pixel, top row first, as PackRows) and
// the AND mask (`transparent`, top row first, true = bit 1).
ByteVector IconDib(int width, int height, int bits, const std::vector<TColor>& palette,
                   const std::vector<std::uint32_t>& colors, const std::vector<bool>& transparent);

struct IconEntry {
  std::uint8_t width = 0;  // directory bytes; 0 means 256
  std::uint8_t height = 0;
  std::uint16_t bit_count = 0;
  ByteVector image;  // IconDib(...) or a PNG file
};

// An .ico file: the directory, then the images in order.
ByteVector IconFile(const std::vector<IconEntry>& entries);

}  // namespace kelvarn::test_support
