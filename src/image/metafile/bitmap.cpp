#include "image/metafile/bitmap.h"

#include <algorithm>
#include <bit>

namespace kelvarn::metafile {

namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitFields = 3;
constexpr std::uint32_t kBiAlphaBitFields = 6;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;

// What the header says, before the colour table and pixels are placed.
struct DibHeader {
  std::uint32_t header_size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: top-down rows
  int bit_count = 0;
  std::uint32_t compression = kBiRgb;
  std::uint32_t colors_used = 0;
  std::uint32_t masks[3] = {0, 0, 0};
  bool masks_in_header = false;
};

DibHeader ReadHeader(ByteReader& info) {
  DibHeader h;
  h.header_size = info.U32();
  if (h.header_size == kCoreHeaderSize) {
    h.width = info.U16();
    h.height = info.U16();
    info.U16();  // planes
    h.bit_count = info.U16();
  } else if (h.header_size >= kInfoHeaderSize) {
    if (h.header_size > info.Size()) Refuse();
    h.width = info.I32();
    h.height = info.I32();
    info.U16();  // planes
    h.bit_count = info.U16();
    h.compression = info.U32();
    info.Skip(12);  // image size, resolution
    h.colors_used = info.U32();
    info.U32();  // colours important
    if (h.header_size >= 52) {
      for (std::uint32_t& m : h.masks) m = info.U32();
      h.masks_in_header = true;
    }
    info.Seek(h.header_size);
  } else {
    Refuse();
  }
  switch (h.bit_count) {
    case 0:
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      Refuse();
  }
  const std::int64_t rows = h.height < 0 ? -h.height : h.height;
  if (h.width <= 0 || rows == 0) Refuse();
  if (static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(rows) > kMaxBitmapPixels)
    Refuse();
  return h;
}

// Bytes of the colour table that follows the header (and the bit-field
// masks of a 40-byte header).
std::uint64_t TableBytes(const DibHeader& h, std::uint32_t usage) {
  const bool fields = h.compression == kBiBitFields || h.compression == kBiAlphaBitFields;
  const std::uint64_t mask_bytes =
      fields && !h.masks_in_header ? (h.compression == kBiAlphaBitFields ? 16 : 12) : 0;
  std::uint64_t entries = h.colors_used;
  if (h.bit_count >= 1 && h.bit_count <= 8 && entries == 0) entries = 1u << h.bit_count;
  const std::uint64_t entry_size =
      usage == kDibPalColors ? 2 : (h.header_size == kCoreHeaderSize ? 3 : 4);
  return mask_bytes + entries * entry_size;
}

// One colour channel from a masked pixel value, scaled to 8 bits.
unsigned Channel(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint32_t v = (value & mask) >> shift;
  const std::uint32_t max = mask >> shift;
  return static_cast<unsigned>((static_cast<std::uint64_t>(v) * 255 + max / 2) / max);
}

}  // namespace

std::optional<Dib> ReadDib(ByteReader info, ByteReader bits, std::uint32_t usage) {
  const DibHeader h = ReadHeader(info);
  ByteReader table = info.Rest();
  if (TableBytes(h, usage) > table.Size()) Refuse();

  const bool fields = h.compression == kBiBitFields || h.compression == kBiAlphaBitFields;
  const bool decoded =
      h.bit_count != 0 && usage == kDibRgbColors &&
      (h.compression == kBiRgb || (fields && (h.bit_count == 16 || h.bit_count == 32)));
  if (!decoded) return std::nullopt;

  Dib dib;
  dib.width_ = static_cast<std::int32_t>(h.width);
  dib.height_ = static_cast<std::int32_t>(h.height < 0 ? -h.height : h.height);
  dib.top_down_ = h.height < 0;
  dib.bit_count_ = h.bit_count;
  // Rows are padded to 32 bits; every row must be there.
  dib.stride_ =
      (static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.bit_count) + 31) / 32 * 4;
  if (dib.stride_ * static_cast<std::uint64_t>(dib.height_) > bits.Size()) Refuse();
  dib.bits_ = bits;
  dib.palette_entry_size_ = h.header_size == kCoreHeaderSize ? 3 : 4;

  if (fields) {
    for (int i = 0; i < 3; ++i) dib.masks_[i] = h.masks_in_header ? h.masks[i] : table.U32();
  } else if (h.bit_count == 16) {
    dib.masks_[0] = 0x7C00;
    dib.masks_[1] = 0x03E0;
    dib.masks_[2] = 0x001F;
  } else if (h.bit_count == 32) {
    dib.masks_[0] = 0x00FF0000;
    dib.masks_[1] = 0x0000FF00;
    dib.masks_[2] = 0x000000FF;
  }
  if (h.bit_count <= 8) {
    const std::uint64_t entries = h.colors_used == 0 ? (1u << h.bit_count) : h.colors_used;
    dib.palette_ = table.Take(entries * static_cast<std::uint64_t>(dib.palette_entry_size_));
    // Indices beyond the table read as black.
    dib.palette_count_ =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(entries, 1u << h.bit_count));
  }
  return dib;
}

std::optional<Dib> ReadPackedDib(ByteReader packed, std::uint32_t usage) {
  ByteReader probe = packed;
  const DibHeader h = ReadHeader(probe);
  const std::uint64_t info_bytes = std::uint64_t{h.header_size} + TableBytes(h, usage);
  if (info_bytes > packed.Size()) Refuse();
  return ReadDib(packed.Slice(0, info_bytes), packed.Slice(info_bytes, packed.Size() - info_bytes),
                 usage);
}

QImage Dib::Decode(const QRect& area) const {
  QImage image(area.width(), area.height(), QImage::Format_RGB32);
  if (image.isNull()) return image;
  QRgb table[256];
  for (std::uint32_t i = 0; i < 256; ++i) {
    table[i] = 0xFF000000u;
    if (i < palette_count_) {
      ByteReader entry = palette_.Slice(std::uint64_t{i} * palette_entry_size_,
                                        static_cast<std::uint64_t>(palette_entry_size_));
      const unsigned b = entry.U8(), g = entry.U8(), r = entry.U8();
      table[i] = qRgb(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b));
    }
  }
  const std::uint8_t* base = bits_.Data();
  for (int y = 0; y < area.height(); ++y) {
    const std::int64_t dib_row = area.top() + y;
    const std::int64_t file_row = top_down_ ? dib_row : height_ - 1 - dib_row;
    const std::uint8_t* row = base + static_cast<std::uint64_t>(file_row) * stride_;
    QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < area.width(); ++x) {
      const std::uint64_t col = static_cast<std::uint64_t>(area.left() + x);
      switch (bit_count_) {
        case 1:
          out[x] = table[(row[col / 8] >> (7 - col % 8)) & 1];
          break;
        case 4:
          out[x] = table[(row[col / 2] >> (col % 2 == 0 ? 4 : 0)) & 0xF];
          break;
        case 8:
          out[x] = table[row[col]];
          break;
        case 16: {
          const std::uint32_t v = row[col * 2] | (row[col * 2 + 1] << 8);
          out[x] =
              qRgb(static_cast<int>(Channel(v, masks_[0])), static_cast<int>(Channel(v, masks_[1])),
                   static_cast<int>(Channel(v, masks_[2])));
          break;
        }
        case 24: {
          const std::uint8_t* p = row + col * 3;
          out[x] = qRgb(p[2], p[1], p[0]);
          break;
        }
        default: {  // 32
          const std::uint8_t* p = row + col * 4;
          const std::uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
          out[x] =
              qRgb(static_cast<int>(Channel(v, masks_[0])), static_cast<int>(Channel(v, masks_[1])),
                   static_cast<int>(Channel(v, masks_[2])));
          break;
        }
      }
    }
  }
  return image;
}

}  // namespace kelvarn::metafile
