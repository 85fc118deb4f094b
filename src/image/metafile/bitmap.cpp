/*
 * Checks a metafile record's bitmap once, then decodes rectangles of it on demand. ReadDib
 * validates header, colour table and pixel extent before it builds a Dib, and ReadPackedDib first
 * finds where the pixels start and then hands both parts to ReadDib. The Dib keeps a view of the
 * pixel bytes, not a copy, so those bytes must outlive it. Decode relies on the checks already
 * made and does no bounds checks of its own.
 */
#include "image/metafile/bitmap.h"

#include <algorithm>

#include "image/formats/dib.h"

namespace kelvarn::metafile {

namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitFields = 3;
constexpr std::uint32_t kBiAlphaBitFields = 6;
constexpr std::uint32_t kCoreHeaderSize = 12;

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

// The header's fields as the bitmap decoder reads them, with the masks a
// header of 52 bytes or more holds.
DibHeader ReadHeader(ByteReader& info) {
  dib::InfoHeader fields;
  try {
    fields = dib::ReadInfoHeader(dib::Bytes(info.Data(), info.Size()));
  } catch (const dib::Refusal&) {
    Refuse();
  }
  DibHeader h;
  h.header_size = fields.size;
  h.width = fields.width;
  h.height = fields.height;
  h.bit_count = fields.bit_count;
  h.compression = fields.compression;
  h.colors_used = fields.colors_used;
  if (h.header_size >= 52) {
    // The three masks fill bytes 40 to 51, hence the 52-byte minimum above.
    info.Seek(40);
    for (std::uint32_t& m : h.masks) m = info.U32();
    h.masks_in_header = true;
  }
  // Leaves the reader just past the header, where ReadDib takes the rest as masks and colour
  // table.
  info.Seek(h.header_size);
  switch (h.bit_count) {
    case 0:
    // Zero passes here, but ReadDib gives nothing for it instead of refusing the file.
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
  // The 64-bit height lets even -2^31 be negated without overflow.
  const std::int64_t rows = h.height < 0 ? -h.height : h.height;
  if (h.width <= 0 || rows == 0) Refuse();
  // With both sides at least 1, this also bounds each side, so ReadDib can narrow them to 32 bits.
  if (static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(rows) > kMaxBitmapPixels)
    RefuseBeyondLimits();
  return h;
}

// Bytes of the colour table that follows the header (and the bit-field
// masks of a 40-byte header).
std::uint64_t TableBytes(const DibHeader& h, std::uint32_t usage) {
  const bool fields = h.compression == kBiBitFields || h.compression == kBiAlphaBitFields;
  const std::uint64_t mask_bytes =
      fields && !h.masks_in_header ? (h.compression == kBiAlphaBitFields ? 16 : 12) : 0;
  std::uint64_t entries = h.colors_used;
  // A count of zero means a full table: 8 bits with 4-byte entries gives 256 * 4 = 1024 bytes.
  if (h.bit_count >= 1 && h.bit_count <= 8 && entries == 0) entries = 1u << h.bit_count;
  const std::uint64_t entry_size =
      usage == kDibPalColors ? 2 : (h.header_size == kCoreHeaderSize ? 3 : 4);
  return mask_bytes + entries * entry_size;
}

}  // namespace

// cppcheck-suppress passedByValue ; a ByteReader is a two-word view
std::optional<Dib> ReadDib(ByteReader info, ByteReader bits, std::uint32_t usage) {
  const DibHeader h = ReadHeader(info);
  ByteReader table = info.Rest();
  // Checked before the kind is looked at, so a table that is cut short refuses even a bitmap that
  // would not be decoded.
  if (TableBytes(h, usage) > table.Size()) Refuse();

  const bool fields = h.compression == kBiBitFields || h.compression == kBiAlphaBitFields;
  const bool decoded =
      h.bit_count != 0 && usage == kDibRgbColors &&
      (h.compression == kBiRgb || (fields && (h.bit_count == 16 || h.bit_count == 32)));
  if (!decoded) return std::nullopt;

  Dib dib;
  dib::Layout& l = dib.layout_;
  l.width = static_cast<std::int32_t>(h.width);
  l.height = static_cast<std::int32_t>(h.height < 0 ? -h.height : h.height);
  l.top_down = h.height < 0;
  l.bit_count = h.bit_count;
  // Rows are padded to 32 bits; every row must be there.
  dib.stride_ = static_cast<std::uint64_t>(dib::RowBytes(h.width, h.bit_count));
  if (dib.stride_ * static_cast<std::uint64_t>(l.height) > bits.Size()) Refuse();
  dib.bits_ = bits;

  if (fields) {
    l.compression = dib::kBitfields;
    // Reading from the table moves it past masks that follow a 40-byte header.
    for (int i = 0; i < 3; ++i) l.masks[i] = h.masks_in_header ? h.masks[i] : table.U32();
  } else if (h.bit_count == 16) {
    l.masks = {0x7C00, 0x03E0, 0x001F, 0};
  } else if (h.bit_count == 32) {
    l.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  }
  if (h.bit_count <= 8) {
    const std::uint64_t entries = h.colors_used == 0 ? (1u << h.bit_count) : h.colors_used;
    const std::uint64_t entry_size = h.header_size == kCoreHeaderSize ? 3 : 4;
    ByteReader palette = table.Take(entries * entry_size);
    // Surplus entries are skipped: a 4-bit bitmap claiming 20 colours keeps 16.
    const std::uint64_t kept = std::min<std::uint64_t>(entries, 1u << h.bit_count);
    l.palette.reserve(kept);
    for (std::uint64_t i = 0; i < kept; ++i) {
      ByteReader entry = palette.Slice(i * entry_size, entry_size);
      // Entries are stored blue first; separate declarations fix the reading order, which function
      // arguments would not.
      const unsigned b = entry.U8(), g = entry.U8(), r = entry.U8();
      l.palette.push_back(RgbColor(r, g, b));
    }
  }
  return dib;
}

// cppcheck-suppress passedByValue ; a ByteReader is a two-word view, read on its copy
std::optional<Dib> ReadPackedDib(ByteReader packed, std::uint32_t usage) {
  // ReadHeader moves its reader, so it gets a copy and the slices below still count from the
  // header's start.
  ByteReader probe = packed;
  const DibHeader h = ReadHeader(probe);
  // A 40-byte header with 8 bits and no colour count puts the pixels at 40 + 1024 = 1064.
  const std::uint64_t info_bytes = std::uint64_t{h.header_size} + TableBytes(h, usage);
  if (info_bytes > packed.Size()) Refuse();
  return ReadDib(packed.Slice(0, info_bytes), packed.Slice(info_bytes, packed.Size() - info_bytes),
                 usage);
}

QImage Dib::Decode(const QRect& area) const {
  QImage image(area.width(), area.height(), QImage::Format_RGB32);
  if (image.isNull()) return image;
  for (int y = 0; y < area.height(); ++y) {
    const std::int64_t dib_row = area.top() + y;
    // Bottom-up bitmaps store the last row first: with height 10, row 0 is file row 9.
    const std::int64_t file_row = layout_.top_down ? dib_row : layout_.height - 1 - dib_row;
    const std::uint8_t* row = bits_.Data() + static_cast<std::uint64_t>(file_row) * stride_;
    // Decoded in place: each 0xAABBGGRR value becomes the opaque QRgb of its colour.
    QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    dib::DecodeRow(layout_, row, static_cast<std::size_t>(area.left()),
                   static_cast<std::size_t>(area.width()), out);
    for (int x = 0; x < area.width(); ++x)
      out[x] = qRgb(static_cast<int>(RedOf(out[x])), static_cast<int>(GreenOf(out[x])),
                    static_cast<int>(BlueOf(out[x])));
  }
  return image;
}

}  // namespace kelvarn::metafile
