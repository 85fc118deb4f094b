#include "image/formats/dib.h"

#include <algorithm>
#include <bit>
#include <new>

#include "base/errors.h"
#include "image/work_image.h"

namespace kelvarn::dib {

namespace {

[[noreturn]] void Refuse(Fault fault) { throw Refusal{fault}; }

// Masks of a BI_BITFIELDS header must each be one run of bits inside the
// pixel and must not share bits. A zero mask is a channel that is absent.
bool MasksAreSound(const std::array<std::uint32_t, 4>& masks, int bits) {
  // The shift is done in 64 bits because bits may be 32, and shifting a 32-bit one by 32 is
  // undefined.
  const std::uint64_t pixel = (std::uint64_t{1} << bits) - 1;
  std::uint32_t seen = 0;
  for (std::uint32_t mask : masks) {
    if (mask == 0) continue;
    // Shifted down to bit 0, one unbroken run has the form 2^n - 1 and shares no bit with its
    // successor: 0x03E0 becomes 0x1F, and 0x1F & 0x20 is 0. A full 32-bit mask wraps to 0 on the
    // addition and passes too.
    const std::uint32_t run = mask >> std::countr_zero(mask);
    if ((run & (run + 1)) != 0 || (mask & ~pixel) != 0 || (mask & seen) != 0) return false;
    seen |= mask;
  }
  return true;
}

// One channel of a 16- or 32-bit pixel, scaled to 8 bits.
class Channel {
 public:
  // countr_zero gives 32 for an absent channel, which Of could not use as a shift, so such a mask
  // gets shift 0.
  explicit Channel(std::uint32_t mask)
      : mask_(mask), shift_(mask == 0 ? 0 : std::countr_zero(mask)), bits_(std::popcount(mask)) {}

  std::uint32_t Of(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & mask_) >> shift_;
    if (bits_ >= 8) return v >> (bits_ - 8);
    // Must come before the loop below, whose step of 0 bits would never end.
    if (bits_ == 0) return 0;
    // Repeat the bits from the top down: abc -> abcabcab.
    std::uint32_t out = 0;
    // Negative positions shift the last copy right so that only its top bits remain. With 5 bits,
    // v = 22 (10110) is placed at 3 and at -2: 176 | 5 = 181 (10110101).
    for (int at = 8 - bits_; at > -bits_; at -= bits_) out |= at >= 0 ? v << at : v >> -at;
    return out & 0xFF;
  }

 private:
  std::uint32_t mask_;
  int shift_;
  int bits_;
};

// The pixels of the layout, all `fill`; zero costs nothing until written.
PixelVector Allocate(const Layout& l, std::uint32_t fill) {
  CheckPictureSize(l.width, l.height);
  const std::size_t count = static_cast<std::size_t>(l.width) * static_cast<std::size_t>(l.height);
  return PixelVector(count, fill);
}

// The palette may hold fewer than 2^bits entries, so an index from the pixel data can lie beyond
// it: with 10 entries of a 4-bit bitmap, index 12 gives 0.
TColor PaletteColor(const Layout& l, std::uint32_t index) {
  return index < l.palette.size() ? l.palette[index] : 0;
}

PixelVector DecodeRows(const Layout& l, Bytes data) {
  const std::int64_t stride = RowBytes(l.width, l.bit_count);
  // This keeps every row offset in the loop inside data. The last row needs its padding as well: 3
  // pixels of 24 bits fill 9 bytes but take 12.
  if (!RowsFit(stride, l.height, data.size())) Refuse(Fault::kTruncated);
  PixelVector pixels = Allocate(l, 0);
  const std::size_t w = static_cast<std::size_t>(l.width);
  for (std::int32_t r = 0; r < l.height; ++r) {
    const std::int32_t y = l.top_down ? r : l.height - 1 - r;
    DecodeRow(l, data.data() + static_cast<std::size_t>(r * stride), 0, w,
              pixels.data() + static_cast<std::size_t>(y) * w);
  }
  return pixels;
}

// RLE8 and RLE4: pairs (count, value) are runs, (0, 0) ends a row, (0, 1)
// ends the bitmap, (0, 2, dx, dy) moves the position, (0, n >= 3) is an
// absolute run of n pixels padded to a 16-bit boundary. Rows go bottom-up.
// Walks the codes of `data`, calling put(x, y, count, index_of) for each run
// (pixel i of it has palette index index_of(i)); data that ends while rows
// remain is refused.
template <class Put>
void WalkRle(const Layout& l, Bytes data, Put put) {
  const bool rle4 = l.compression == kRle4;
  const std::int64_t h = l.height;
  std::int64_t x = 0, y = 0;  // y counts rows from the bottom
  std::size_t at = 0;
  auto need = [&](std::size_t n) {
    if (data.size() - at < n) Refuse(Fault::kTruncated);
  };
  while (y < h) {
    need(2);
    const std::uint8_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      put(x, y, count, [&](std::size_t i) -> std::uint32_t {
        return rle4 ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value;
      });
      x += count;
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      need(2);
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {
      const std::size_t bytes = rle4 ? (value + 1u) / 2 : value;
      need(bytes + bytes % 2);
      const std::uint8_t* run = data.data() + at;
      put(x, y, value, [&](std::size_t i) -> std::uint32_t {
        return rle4 ? (i % 2 == 0 ? run[i / 2] >> 4 : run[i / 2] & 0x0F) : run[i];
      });
      x += value;
      at += bytes + bytes % 2;
    }
  }
}

// The codes are walked once without pixels, so that data that ends early
// is refused before the picture is allocated (and filled with the colour of
// palette entry 0), then again into the picture.
PixelVector DecodeRle(const Layout& l, Bytes data) {
  WalkRle(l, data, [](std::int64_t, std::int64_t, std::int64_t, auto) {});
  PixelVector pixels = Allocate(l, PaletteColor(l, 0));
  const std::int64_t w = l.width, h = l.height;
  WalkRle(l, data, [&](std::int64_t x, std::int64_t y, std::int64_t count, auto index_of) {
    if (y >= h) return;
    std::uint32_t* out = pixels.data() + static_cast<std::size_t>((h - 1 - y) * w);
    for (std::int64_t i = 0; i < count && x + i < w; ++i)
      out[x + i] = PaletteColor(l, index_of(static_cast<std::size_t>(i)));
  });
  return pixels;
}

}  // namespace

InfoHeader ReadInfoHeader(Bytes b) {
  if (b.size() < 4) Refuse(Fault::kTruncated);
  InfoHeader h;
  h.size = Le32(b, 0);
  if (h.size != 12 && h.size < 40) Refuse(Fault::kInvalid);
  if (b.size() < h.size) Refuse(Fault::kTruncated);
  // A core header stores width and height as unsigned 16-bit values, so its height is never
  // negative and its rows are always bottom-up.
  if (h.size == 12) {
    h.width = Le16(b, 4);
    h.height = Le16(b, 6);
    h.planes = Le16(b, 8);
    h.bit_count = static_cast<int>(Le16(b, 10));
  } else {
    h.width = static_cast<std::int32_t>(Le32(b, 4));
    h.height = static_cast<std::int32_t>(Le32(b, 8));
    h.planes = Le16(b, 12);
    h.bit_count = static_cast<int>(Le16(b, 14));
    h.compression = Le32(b, 16);
    h.colors_used = Le32(b, 32);
  }
  return h;
}

Layout ReadLayout(Bytes b) {
  if (b.size() < 4) Refuse(Fault::kTruncated);
  const std::uint32_t size = Le32(b, 0);
  if (size != 12 && size != 40 && size != 52 && size != 56 && size != 108 && size != 124)
    Refuse(Fault::kInvalid);
  if (b.size() < size) Refuse(Fault::kTruncated);

  const InfoHeader h = ReadInfoHeader(b);
  Layout l;
  const std::int64_t width = h.width, height = h.height;
  const std::uint32_t planes = h.planes, colors_used = h.colors_used;
  l.bit_count = h.bit_count;
  l.compression = h.compression;
  const int bits = l.bit_count;
  const bool depth_ok = bits == 1 || bits == 4 || bits == 8 || bits == 24 ||
                        (size != 12 && (bits == 16 || bits == 32));
  bool compression_ok = false;
  switch (l.compression) {
    case kRgb:
      compression_ok = true;
      break;
    case kRle8:
      // DecodeRle writes bottom-up without looking at top_down, so a negative height has to be
      // refused here.
      compression_ok = bits == 8 && height > 0;
      break;
    case kRle4:
      compression_ok = bits == 4 && height > 0;
      break;
    case kBitfields:
      compression_ok = bits == 16 || bits == 32;
      break;
  }
  // INT32_MIN is refused because its magnitude, 2^31, does not fit the 32-bit l.height.
  if (planes != 1 || width <= 0 || height == 0 || height == INT32_MIN || !depth_ok ||
      !compression_ok)
    Refuse(Fault::kInvalid);
  l.width = static_cast<std::int32_t>(width);
  l.top_down = height < 0;
  l.height = static_cast<std::int32_t>(height < 0 ? -height : height);

  std::size_t at = size;
  if (l.compression == kBitfields) {
    // The masks start at offset 40 in both cases. After a 40-byte header they lie outside it, so
    // they need their own length check and move the end of the headers to 52.
    std::size_t masks_at = 40;
    if (size == 40) {
      if (b.size() - at < 12) Refuse(Fault::kTruncated);
      masks_at = at;
      at += 12;
    }
    for (std::size_t i = 0; i < 3; ++i) l.masks[i] = Le32(b, masks_at + 4 * i);
    if (size >= 56) l.masks[3] = Le32(b, 52);
    if (!MasksAreSound(l.masks, bits)) Refuse(Fault::kInvalid);
  } else if (bits == 16) {
    l.masks = {0x7C00, 0x03E0, 0x001F, 0};
  } else if (bits == 32) {
    l.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  }

  if (bits <= 8) {
    const std::uint32_t most = 1u << bits;
    // A count of 0 stands for a full palette, such as 16 entries for 4 bits.
    const std::uint32_t count = colors_used == 0 ? most : colors_used;
    if (count > most) Refuse(Fault::kInvalid);
    const std::size_t entry = size == 12 ? 3 : 4;
    if ((b.size() - at) / entry < count) Refuse(Fault::kTruncated);
    l.palette.reserve(count);
    // Entries are stored blue, green, red; the fourth byte, where there is one, is ignored. The
    // loop leaves at just past the palette, which becomes headers_end.
    for (std::uint32_t i = 0; i < count; ++i, at += entry)
      l.palette.push_back(RgbColor(b[at + 2], b[at + 1], b[at]));
  }
  l.headers_end = at;
  return l;
}

void DecodeRow(const Layout& l, const std::uint8_t* row, std::size_t first, std::size_t count,
               std::uint32_t* out) {
  switch (l.bit_count) {
    case 1:
    case 4:
    case 8: {
      const int bits = l.bit_count;
      const unsigned index_mask = (1u << bits) - 1;
      for (std::size_t x = 0; x < count; ++x) {
        // The leftmost pixel sits in the highest bits. With 4 bits, pixel 3 starts at bit 12: byte
        // 1, shift 8 - 4 - 4 = 0, the low half. As 1, 4 and 8 divide 8, no index straddles two
        // bytes.
        const std::size_t bit = (first + x) * bits;
        const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & index_mask;
        out[x] = PaletteColor(l, index);
      }
      break;
    }
    case 24:
      for (std::size_t x = 0; x < count; ++x) {
        const std::uint8_t* p = row + 3 * (first + x);
        out[x] = RgbColor(p[2], p[1], p[0]);
      }
      break;
    default: {  // 16 and 32 bits through the masks
      const Channel red(l.masks[0]), green(l.masks[1]), blue(l.masks[2]), alpha(l.masks[3]);
      const std::size_t size = static_cast<std::size_t>(l.bit_count / 8);
      // The view begins at column first, so the reads below count from 0.
      const Bytes pixels(row + size * first, size * count);
      for (std::size_t x = 0; x < count; ++x) {
        const std::uint32_t v = size == 2 ? Le16(pixels, 2 * x) : Le32(pixels, 4 * x);
        out[x] = RgbColor(red.Of(v), green.Of(v), blue.Of(v)) | (alpha.Of(v) << 24);
      }
    }
  }
}

PixelVector DecodePixels(const Layout& layout, Bytes data) {
  if (layout.compression == kRle8 || layout.compression == kRle4) return DecodeRle(layout, data);
  return DecodeRows(layout, data);
}

}  // namespace kelvarn::dib
