/*
 * Builds bitmap and icon files in memory by appending little-endian fields to a byte vector.
 * DibHeaders turns a DibFields into header bytes and PackRows turns values into padded rows;
 * BitmapFile and IconDib join such pieces, and IconFile puts a directory in front of finished
 * images. Field values are written as given, without checks against each other.
 */
#include "support/bmp_writer.h"

namespace kelvarn::test_support {

void PutLe16(ByteVector& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLe32(ByteVector& out, std::uint32_t value) {
  PutLe16(out, value & 0xFFFF);
  PutLe16(out, value >> 16);
}

// Bounds-checked: at() throws std::out_of_range when the four bytes do not fit, and bytes before
// the failing one are already changed.
void SetLe32(ByteVector& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

ByteVector DibHeaders(const DibFields& fields) {
  ByteVector out;
  PutLe32(out, fields.header_size);
  if (fields.header_size == 12) {
    PutLe16(out, static_cast<std::uint32_t>(fields.width));
    PutLe16(out, static_cast<std::uint32_t>(fields.height));
    PutLe16(out, fields.planes);
    PutLe16(out, fields.bit_count);
  } else {
    PutLe32(out, static_cast<std::uint32_t>(fields.width));
    PutLe32(out, static_cast<std::uint32_t>(fields.height));
    PutLe16(out, fields.planes);
    PutLe16(out, fields.bit_count);
    PutLe32(out, fields.compression);
    PutLe32(out, 0);     // image size
    PutLe32(out, 2835);  // 72 dpi
    PutLe32(out, 2835);
    PutLe32(out, fields.colors_used);
    PutLe32(out, 0);  // important colours
    if (fields.header_size > 40)
      for (std::size_t i = 0; i < (fields.header_size >= 56 ? 4u : 3u); ++i)
        PutLe32(out, fields.masks[i]);
    // Makes the header exactly header_size bytes long: 108 pads the 56 bytes written so far, while
    // an odd size such as 20 cuts them short.
    out.resize(fields.header_size, 0);  // colour space fields of V4 and V5: zero
    if (fields.header_size == 40 && fields.compression == 3)
      for (std::size_t i = 0; i < 3; ++i) PutLe32(out, fields.masks[i]);
  }
  for (TColor c : fields.palette) {
    out.push_back(static_cast<std::uint8_t>(BlueOf(c)));
    out.push_back(static_cast<std::uint8_t>(GreenOf(c)));
    out.push_back(static_cast<std::uint8_t>(RedOf(c)));
    if (fields.header_size != 12) out.push_back(0);
  }
  return out;
}

// The row count comes from values.size() / width, so width must be positive, and values beyond the
// last full row are dropped.
ByteVector PackRows(const std::vector<std::uint32_t>& values, int width, int bits, bool top_down) {
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t rows = values.size() / w;
  // Rounds the bits up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // words, so 12 bytes.
  const std::size_t stride = (w * bits + 31) / 32 * 4;
  ByteVector out(stride * rows, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t y = top_down ? r : rows - 1 - r;
    std::uint8_t* row = out.data() + r * stride;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t v = values[y * w + x];
      if (bits < 8) {
        const std::size_t bit = x * bits;
        // The leftmost pixel takes the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
        // A value wider than `bits` would spill into its neighbour.
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
      } else {
        for (int i = 0; i < bits / 8; ++i)
          row[x * (bits / 8) + i] = static_cast<std::uint8_t>(v >> (8 * i));
      }
    }
  }
  return out;
}

ByteVector BitmapFile(const DibFields& fields, const ByteVector& pixels) {
  const ByteVector headers = DibHeaders(fields);
  ByteVector out = {'B', 'M'};
  PutLe32(out, static_cast<std::uint32_t>(14 + headers.size() + pixels.size()));
  PutLe32(out, 0);
  // The pixel offset: 14 + 40 = 54 for a 40-byte header without masks or palette.
  PutLe32(out, static_cast<std::uint32_t>(14 + headers.size()));
  out.insert(out.end(), headers.begin(), headers.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

ByteVector IconDib(int width, int height, int bits, const std::vector<TColor>& palette,
                   const std::vector<std::uint32_t>& colors, const std::vector<bool>& transparent) {
  DibFields fields;
  fields.width = width;
  // The header counts the XOR and AND rows together, so a 16-pixel-high icon says 32.
  fields.height = 2 * height;
  fields.bit_count = static_cast<std::uint16_t>(bits);
  fields.palette = palette;
  ByteVector out = DibHeaders(fields);
  const ByteVector xor_rows = PackRows(colors, width, bits);
  const ByteVector and_rows =
      PackRows(std::vector<std::uint32_t>(transparent.begin(), transparent.end()), width, 1);
  out.insert(out.end(), xor_rows.begin(), xor_rows.end());
  out.insert(out.end(), and_rows.begin(), and_rows.end());
  return out;
}

ByteVector IconFile(const std::vector<IconEntry>& entries) {
  ByteVector out;
  PutLe16(out, 0);
  PutLe16(out, 1);
  PutLe16(out, static_cast<std::uint32_t>(entries.size()));
  // Image offsets count from the start of the file: with two entries the first image is at 6 + 32
  // = 38, and if it has 100 bytes the second is at 138.
  std::size_t at = 6 + 16 * entries.size();
  for (const IconEntry& e : entries) {
    out.push_back(e.width);
    out.push_back(e.height);
    out.push_back(0);  // colour count
    out.push_back(0);
    PutLe16(out, 1);  // planes
    PutLe16(out, e.bit_count);
    PutLe32(out, static_cast<std::uint32_t>(e.image.size()));
    PutLe32(out, static_cast<std::uint32_t>(at));
    at += e.image.size();
  }
  for (const IconEntry& e : entries) out.insert(out.end(), e.image.begin(), e.image.end());
  return out;
}

}  // namespace kelvarn::test_support
