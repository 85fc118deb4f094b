/*
 * Builds Windows metafiles in memory as little-endian bytes, including the bitmaps they carry. The
 * Put functions append values. In both writers a typed call lays out its parameters, RecordBytes
 * adds size and type and pads, and the finished record joins records_. Finish then writes the
 * header, copies the records in call order and adds the end record; the header holds totals over
 * the records, so it comes from their final state. Finish leaves records_ alone but replaces
 * boundaries_, so Boundaries describes the latest Finish.
 */
#include "support/metafile_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kelvarn::test {

// Keeps the low 16 bits, low byte first. Negative values come out in two's complement: -16 gives
// F0 FF.
void Put16(Bytes& out, std::int64_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Low half first: 0x00CC0020 becomes 20 00 CC 00. Bits above the 32nd are dropped.
void Put32(Bytes& out, std::int64_t v) {
  Put16(out, v);
  Put16(out, v >> 16);
}

// Copies the bit pattern instead of converting the value: 1.0f is 0x3F800000 and is written as 00
// 00 80 3F.
void PutFloat(Bytes& out, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  Put32(out, bits);
}

// Overwrites two bytes in place and never grows the buffer; at() throws std::out_of_range past the
// end.
void Set16(Bytes& out, std::size_t at, std::int64_t v) {
  out.at(at) = static_cast<std::uint8_t>(v);
  out.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

void Set32(Bytes& out, std::size_t at, std::int64_t v) {
  Set16(out, at, v);
  Set16(out, at + 2, v >> 16);
}

Bytes PackedDib(int width, int height, int bits, const std::vector<std::uint32_t>& pixels,
                const std::vector<std::uint32_t>& palette, bool top_down) {
  Bytes out;
  Put32(out, 40);
  Put32(out, width);
  // A negative height marks rows stored from the top down.
  Put32(out, top_down ? -height : height);
  Put16(out, 1);
  Put16(out, bits);
  Put32(out, 0);  // BI_RGB
  // The image size may stay 0 for uncompressed bitmaps.
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, static_cast<std::int64_t>(palette.size()));
  Put32(out, 0);
  // The colours hold red in the low byte, while table entries are blue, green, red and a zero
  // byte, hence the reversed order.
  for (std::uint32_t c : palette) {
    out.push_back(static_cast<std::uint8_t>(c >> 16));  // blue
    out.push_back(static_cast<std::uint8_t>(c >> 8));
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // words, so 12 bytes with 3 of padding.
  const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  for (int i = 0; i < height; ++i) {
    // i counts rows in file order, y in picture order. With height 3 and bottom-up storage, the
    // first row written is y = 2.
    const int y = top_down ? i : height - 1 - i;
    Bytes row(stride, 0);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = pixels.at(static_cast<std::size_t>(y * width + x));
      if (bits <= 8) {
        // The index is that of the first equal entry, so a later duplicate in the palette is not
        // used.
        const auto it = std::find(palette.begin(), palette.end(), c);
        if (it == palette.end()) throw std::invalid_argument("colour not in palette");
        const unsigned index = static_cast<unsigned>(it - palette.begin());
        const std::size_t bit = static_cast<std::size_t>(x) * bits;
        // The leftmost pixel takes the highest bits. With 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0, so two pixels share a byte.
        row[bit / 8] |= static_cast<std::uint8_t>(index << (8 - bits - bit % 8));
      } else if (bits == 16) {
        // Each channel keeps its top 5 bits, with red highest: pure red becomes 31 << 10 = 0x7C00.
        const unsigned r = (c & 0xFF) >> 3, g = ((c >> 8) & 0xFF) >> 3, b = ((c >> 16) & 0xFF) >> 3;
        const unsigned v = (r << 10) | (g << 5) | b;
        row[x * 2] = static_cast<std::uint8_t>(v);
        row[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
      } else {
        // 3 or 4 bytes a pixel; with 32 bits the fourth byte keeps the 0 the row was filled with.
        const std::size_t n = static_cast<std::size_t>(bits / 8);
        row[x * n] = static_cast<std::uint8_t>(c >> 16);
        row[x * n + 1] = static_cast<std::uint8_t>(c >> 8);
        row[x * n + 2] = static_cast<std::uint8_t>(c);
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// ---------------------------------------------------------------------------

WmfWriter& WmfWriter::Record(std::uint16_t function, std::initializer_list<std::int64_t> words) {
  Bytes params;
  for (std::int64_t w : words) Put16(params, w);
  return RecordBytes(function, params);
}

// The size field counts 16-bit words, including the three of size and function. 5 parameter bytes
// are padded to 6, giving size 6 and 12 bytes in all.
WmfWriter& WmfWriter::RecordBytes(std::uint16_t function, const Bytes& params) {
  Bytes r;
  const std::size_t padded = params.size() + params.size() % 2;
  Put32(r, static_cast<std::int64_t>(3 + padded / 2));
  Put16(r, function);
  r.insert(r.end(), params.begin(), params.end());
  r.resize(6 + padded, 0);
  records_.push_back(std::move(r));
  return *this;
}

WmfWriter& WmfWriter::Raw(const Bytes& record) {
  records_.push_back(record);
  return *this;
}

// 18 fixed bytes, then the face name with its terminating zero. The name has no fixed length, so
// RecordBytes pads the record if needed.
WmfWriter& WmfWriter::CreateFont(int height, const std::string& face, int escapement) {
  Bytes p;
  Put16(p, height);
  Put16(p, 0);  // width
  Put16(p, escapement);
  Put16(p, 0);                                 // orientation
  Put16(p, 400);                               // weight
  for (int i = 0; i < 8; ++i) p.push_back(0);  // italic .. pitch and family
  p.insert(p.end(), face.begin(), face.end());
  p.push_back(0);
  return RecordBytes(0x02FB, p);
}

WmfWriter& WmfWriter::Polygon(const std::vector<std::pair<int, int>>& points) {
  Bytes p;
  Put16(p, static_cast<std::int64_t>(points.size()));
  for (const auto& [x, y] : points) {
    Put16(p, x);
    Put16(p, y);
  }
  return RecordBytes(0x0324, p);
}

WmfWriter& WmfWriter::TextOut(int x, int y, const std::string& text) {
  Bytes p;
  Put16(p, static_cast<std::int64_t>(text.size()));
  p.insert(p.end(), text.begin(), text.end());
  // Padded here because the position follows the text and must start on a word: "abc" takes 4
  // bytes, but its count stays 3.
  if (text.size() % 2 != 0) p.push_back(0);
  Put16(p, y);
  Put16(p, x);
  return RecordBytes(0x0521, p);
}

WmfWriter& WmfWriter::ExtTextOut(int x, int y, const std::string& text,
                                 const std::vector<int>& advances) {
  Bytes p;
  Put16(p, y);
  Put16(p, x);
  Put16(p, static_cast<std::int64_t>(text.size()));
  // With no option set, no rectangle is expected, and the text follows at once.
  Put16(p, 0);  // options
  p.insert(p.end(), text.begin(), text.end());
  if (text.size() % 2 != 0) p.push_back(0);
  for (int a : advances) Put16(p, a);
  return RecordBytes(0x0A32, p);
}

WmfWriter& WmfWriter::StretchDib(int x, int y, int w, int h, int src_x, int src_y, int src_w,
                                 int src_h, const Bytes& packed_dib) {
  Bytes p;
  Put32(p, 0x00CC0020);  // SRCCOPY
  Put16(p, 0);           // DIB_RGB_COLORS
  // From here the parameters run in reverse order of the function's arguments, source before
  // destination and heights before widths.
  Put16(p, src_h);
  Put16(p, src_w);
  Put16(p, src_y);
  Put16(p, src_x);
  Put16(p, h);
  Put16(p, w);
  Put16(p, y);
  Put16(p, x);
  p.insert(p.end(), packed_dib.begin(), packed_dib.end());
  return RecordBytes(0x0F43, p);
}

Bytes WmfWriter::Finish(int left, int top, int right, int bottom, int inch, int objects) const {
  Bytes out;
  Put32(out, 0x9AC6CDD7);
  Put16(out, 0);
  Put16(out, left);
  Put16(out, top);
  Put16(out, right);
  Put16(out, bottom);
  Put16(out, inch);
  Put32(out, 0);
  // The checksum is the XOR of the ten 16-bit words before it, so it has to come after all the
  // other placeable fields.
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < 20; i += 2)
    sum ^= static_cast<std::uint16_t>(out[i] | out[i + 1] << 8);
  Put16(out, sum);

  std::size_t words = 9 + 3;  // header and META_EOF
  // At least 3, the size in words of the end record, so a file without records still gets a valid
  // maximum.
  std::size_t largest = 3;
  for (const Bytes& r : records_) {
    words += r.size() / 2;
    largest = std::max(largest, r.size() / 2);
  }
  // The placeable header fills 22 bytes and the standard one 18. Without records the boundaries
  // are 0, 22, 40 and 46.
  boundaries_ = {0, out.size()};
  Put16(out, 1);  // memory metafile
  Put16(out, 9);
  Put16(out, 0x0300);
  Put32(out, static_cast<std::int64_t>(words));
  Put16(out, objects);
  Put32(out, static_cast<std::int64_t>(largest));
  Put16(out, 0);
  for (const Bytes& r : records_) {
    boundaries_.push_back(out.size());
    out.insert(out.end(), r.begin(), r.end());
  }
  boundaries_.push_back(out.size());
  Put32(out, 3);
  Put16(out, 0);
  boundaries_.push_back(out.size());
  return out;
}

// ---------------------------------------------------------------------------

EmfWriter& EmfWriter::Record(std::uint32_t type, std::initializer_list<std::int64_t> values) {
  Bytes params;
  for (std::int64_t v : values) Put32(params, v);
  return RecordBytes(type, params);
}

// Unlike in WmfWriter, the size counts bytes and includes the 8 of type and size: 5 parameter
// bytes are padded to 8, giving size 16.
EmfWriter& EmfWriter::RecordBytes(std::uint32_t type, const Bytes& params) {
  Bytes r;
  const std::size_t padded = (params.size() + 3) / 4 * 4;
  Put32(r, type);
  Put32(r, static_cast<std::int64_t>(8 + padded));
  r.insert(r.end(), params.begin(), params.end());
  r.resize(8 + padded, 0);
  records_.push_back(std::move(r));
  return *this;
}

// No padding or size correction: the bytes count towards the totals in Finish as they are.
EmfWriter& EmfWriter::Raw(const Bytes& record) {
  records_.push_back(record);
  return *this;
}

EmfWriter& EmfWriter::CreateFont(int index, int height, const std::u16string& face,
                                 int escapement) {
  Bytes p;
  Put32(p, index);
  Put32(p, height);
  Put32(p, 0);  // width
  Put32(p, escapement);
  Put32(p, 0);    // orientation
  Put32(p, 400);  // weight
  for (int i = 0; i < 8; ++i) p.push_back(0);
  // The face field has a fixed length of 32 UTF-16 units, filled up with zeros; longer names are
  // cut.
  for (int i = 0; i < 32; ++i) Put16(p, i < static_cast<int>(face.size()) ? face[i] : 0);
  return RecordBytes(82, p);
}

EmfWriter& EmfWriter::SetWorldTransform(float m11, float m12, float m21, float m22, float dx,
                                        float dy) {
  Bytes p;
  // In XFORM order: x' = m11 x + m21 y + dx and y' = m12 x + m22 y + dy.
  for (float v : {m11, m12, m21, m22, dx, dy}) PutFloat(p, v);
  return RecordBytes(35, p);
}

EmfWriter& EmfWriter::Polygon16(const std::vector<std::pair<int, int>>& points) {
  Bytes p(16, 0);  // bounds
  Put32(p, static_cast<std::int64_t>(points.size()));
  for (const auto& [x, y] : points) {
    Put16(p, x);
    Put16(p, y);
  }
  return RecordBytes(86, p);
}

EmfWriter& EmfWriter::ExtTextOutW(int x, int y, const std::u16string& text, std::uint32_t options,
                                  const std::array<int, 4>& rect,
                                  const std::vector<int>& advances) {
  Bytes p(16, 0);  // bounds
  Put32(p, 1);     // GM_COMPATIBLE
  PutFloat(p, 1);
  PutFloat(p, 1);
  Put32(p, x);
  Put32(p, y);
  Put32(p, static_cast<std::int64_t>(text.size()));
  // Offsets count from the start of the record: its 8 header bytes plus the 68 bytes of fixed
  // parameters make 76.
  Put32(p, 76);  // the string right after the fixed part
  Put32(p, options);
  for (int v : rect) Put32(p, v);
  // The text is rounded up to 4 bytes so that the advances are aligned: 3 characters take 6 bytes,
  // padded to 8, and the advances start at 84. An offset of 0 stands for no advances.
  const std::size_t text_bytes = (text.size() * 2 + 3) / 4 * 4;
  Put32(p, advances.empty() ? 0 : static_cast<std::int64_t>(76 + text_bytes));
  for (char16_t c : text) Put16(p, c);
  p.resize(68 + text_bytes, 0);
  for (int a : advances) Put32(p, a);
  return RecordBytes(84, p);
}

// info_size covers the bitmap's header and colour table (40 bytes plus 4 per colour for a
// PackedDib) and must not exceed the size of packed_dib.
EmfWriter& EmfWriter::StretchDiBits(int x, int y, int w, int h, int src_x, int src_y, int src_w,
                                    int src_h, const Bytes& packed_dib, std::size_t info_size) {
  Bytes p(16, 0);  // bounds
  for (int v : {x, y, src_x, src_y, src_w, src_h}) Put32(p, v);
  // 8 header bytes and 72 bytes of fixed parameters; the info part starts there and the pixels
  // follow it directly.
  const std::size_t fixed = 80;
  Put32(p, static_cast<std::int64_t>(fixed));
  Put32(p, static_cast<std::int64_t>(info_size));
  Put32(p, static_cast<std::int64_t>(fixed + info_size));
  Put32(p, static_cast<std::int64_t>(packed_dib.size() - info_size));
  Put32(p, 0);  // DIB_RGB_COLORS
  Put32(p, 0x00CC0020);
  Put32(p, w);
  Put32(p, h);
  p.insert(p.end(), packed_dib.begin(), packed_dib.end());
  return RecordBytes(81, p);
}

Bytes EmfWriter::Finish(int left, int top, int right, int bottom, int device_w, int device_h,
                        int mm_w, int mm_h, int handles) const {
  std::size_t size = 88 + 20;  // header and EMR_EOF
  for (const Bytes& r : records_) size += r.size();
  Bytes out;
  Put32(out, 1);
  Put32(out, 88);
  for (int i = 0; i < 4; ++i) Put32(out, 0);  // bounds
  Put32(out, left);
  Put32(out, top);
  Put32(out, right);
  Put32(out, bottom);
  Put32(out, 0x464D4520);
  Put32(out, 0x10000);
  Put32(out, static_cast<std::int64_t>(size));
  // The record count includes the header and the end record.
  Put32(out, static_cast<std::int64_t>(records_.size() + 2));
  Put16(out, handles);
  Put16(out, 0);
  Put32(out, 0);  // description
  Put32(out, 0);
  Put32(out, 0);  // palette entries
  Put32(out, device_w);
  Put32(out, device_h);
  Put32(out, mm_w);
  Put32(out, mm_h);
  boundaries_ = {0, out.size()};
  for (const Bytes& r : records_) {
    out.insert(out.end(), r.begin(), r.end());
    // Each record's end is the start of the next part, so these offsets also mark where the end
    // record begins.
    boundaries_.push_back(out.size());
  }
  Put32(out, 14);
  Put32(out, 20);
  Put32(out, 0);
  Put32(out, 0);
  // The end record repeats its own size in its last field.
  Put32(out, 20);
  boundaries_.push_back(out.size());
  return out;
}

// Returns the writer unfinished, so the caller can add records before Finish. Indices start at 1
// because 0 stands for the metafile itself. The baselines of placement are y = 5, 27, 49 and 71.
EmfWriter FontSampleText(int x) {
  EmfWriter w;
  w.SetTextColor(0).SetBkMode(1);  // transparent
  int index = 1, y = 5;
  for (const char16_t* face : {u"Arial", u"Times New Roman", u"Courier New", u"No Such Face"}) {
    w.CreateFont(index, -16, face).SelectObject(static_cast<std::uint32_t>(index));
    w.ExtTextOutW(x, y, u"Kelvarn 0123 \u00e9\u00df\u0416");
    ++index;
    y += 22;
  }
  return w;
}

}  // namespace kelvarn::test
