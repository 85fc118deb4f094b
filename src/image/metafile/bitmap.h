// Device-independent bitmaps inside metafile records: checked when the
// metafile is read, decoded into an image only when it is played.
//
// Decoded kinds: 1, 4 and 8 bits per pixel with a colour table of RGB
// values, and 16, 24 and 32 bits per pixel uncompressed (16 and 32 also
// with bit-field masks). Compressed bitmaps (RLE, JPEG, PNG) and colour
// tables of palette indices are well-formed but not decoded: the record that
// holds them draws nothing.
#pragma once

#include <QImage>
#include <QRect>
#include <cstdint>
#include <optional>

#include "image/metafile/bytes.h"

namespace kelvarn::metafile {

// How a record's colour table is to be read (its "usage" field).
constexpr std::uint32_t kDibRgbColors = 0;
constexpr std::uint32_t kDibPalColors = 1;

class Dib {
 public:
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }  // always positive
  bool TopDown() const { return top_down_; }

  // The pixels of `area` (in top-down bitmap coordinates, clipped to the
  // bitmap by the caller) as an RGB32 image; a null image when the memory
  // cannot be had.
  QImage Decode(const QRect& area) const;

 private:
  friend std::optional<Dib> ReadDib(ByteReader, ByteReader, std::uint32_t);

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  bool top_down_ = false;
  int bit_count_ = 0;
  std::uint64_t stride_ = 0;
  ByteReader palette_;
  int palette_entry_size_ = 4;  // 3 for the old core header
  std::uint32_t palette_count_ = 0;
  std::uint32_t masks_[3] = {0, 0, 0};  // red, green, blue for 16 and 32 bits
  ByteReader bits_;
};

// Checks a BITMAPINFO (`info`: header and colour table) and its pixels
// (`bits`). Damage refuses the file: a header that does not fit, sizes of
// zero, more than 2^28 pixels, pixel rows that run past `bits`. A
// well-formed bitmap of a kind not decoded gives nothing.
std::optional<Dib> ReadDib(ByteReader info, ByteReader bits, std::uint32_t usage);

// The packed form of the older records: header, colour table and pixels in
// one run of bytes.
std::optional<Dib> ReadPackedDib(ByteReader packed, std::uint32_t usage);

}  // namespace kelvarn::metafile
