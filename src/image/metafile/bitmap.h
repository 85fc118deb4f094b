// Device-independent bitmaps inside metafile records: checked when the
// metafile is read, decoded into an image only when it is played.
//
// Decoded kinds: 1, 4 and 8 bits per pixel with a colour table of RGB
// values, and 16, 24 and 32 bits per pixel uncompressed (16 and 32 also
// with bit-field masks). Compressed bitmaps (RLE, JPEG, PNG) and colour
// tables of palette indices are well-formed but not decoded: the record that
// holds them draws nothing. The header is read and the pixels are decoded by
// the bitmap decoder of image/formats/dib.h, as those of bitmap and icon
// files; the checks of what the header says are the metafile's own (GDI
// plays bitmaps that a bitmap file may not hold, such as planes other than 1
// or header sizes not listed there).
//
// Safe to call from several threads at once, each on its own bitmap.
#pragma once

#include <QImage>
#include <QRect>
#include <cstdint>
#include <optional>

#include "image/formats/dib.h"
#include "image/metafile/bytes.h"

namespace kelvarn::metafile {

// How a record's colour table is to be read (its "usage" field).
constexpr std::uint32_t kDibRgbColors = 0;
constexpr std::uint32_t kDibPalColors = 1;

class Dib {
 public:
  std::int32_t Width() const { return layout_.width; }
  std::int32_t Height() const { return layout_.height; }  // always positive
  bool TopDown() const { return layout_.top_down; }

  // The pixels of `area` (in top-down bitmap coordinates, clipped to the
  // bitmap by the caller) as an RGB32 image; a null image when the memory
  // cannot be had.
  QImage Decode(const QRect& area) const;

 private:
  friend std::optional<Dib> ReadDib(ByteReader, ByteReader, std::uint32_t);

  // Size, bit count, masks and the colour table (entries beyond 2^bits
  // dropped; indices beyond the table read as black).
  dib::Layout layout_;
  std::uint64_t stride_ = 0;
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
