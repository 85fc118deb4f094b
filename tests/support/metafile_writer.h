// Small record writers for Windows metafiles (placeable .wmf) and enhanced
// metafiles (.emf), to build test pictures record by record. They write what
// they are told, sizes and all, so tests can also build damaged files.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kelvarn::test {

using Bytes = std::vector<std::uint8_t>;

// Little-endian appenders.
void Put16(Bytes& out, std::int64_t v);
void Put32(Bytes& out, std::int64_t v);
void PutFloat(Bytes& out, float v);
void Set16(Bytes& out, std::size_t at, std::int64_t v);
void Set32(Bytes& out, std::size_t at, std::int64_t v);

// A packed device-independent bitmap: BITMAPINFOHEADER, colour table and
// rows (bottom-up unless `top_down`). `pixels` are 0x00BBGGRR colours, row
// by row from the top; for 1, 4 and 8 bits they are looked up in `palette`
// (which must hold them).
Bytes PackedDib(int width, int height, int bits, const std::vector<std::uint32_t>& pixels,
                const std::vector<std::uint32_t>& palette = {}, bool top_down = false);

class WmfWriter {
 public:
  // A record with 16-bit parameter words.
  WmfWriter& Record(std::uint16_t function, std::initializer_list<std::int64_t> words);
  // A record with raw parameter bytes (padded to an even length).
  WmfWriter& RecordBytes(std::uint16_t function, const Bytes& params);
  // A record exactly as given: size field and all (for damaged files).
  WmfWriter& Raw(const Bytes& record);

  WmfWriter& SetMapMode(int mode) { return Record(0x0103, {mode}); }
  WmfWriter& SetWindowOrg(int x, int y) { return Record(0x020B, {y, x}); }
  WmfWriter& SetWindowExt(int x, int y) { return Record(0x020C, {y, x}); }
  WmfWriter& SetViewportOrg(int x, int y) { return Record(0x020D, {y, x}); }
  WmfWriter& SetViewportExt(int x, int y) { return Record(0x020E, {y, x}); }
  WmfWriter& SetBkMode(int mode) { return Record(0x0102, {mode}); }
  WmfWriter& SetTextColor(std::uint32_t c) { return Record(0x0209, {c & 0xFFFF, c >> 16}); }
  WmfWriter& CreatePen(int style, int width, std::uint32_t c) {
    return Record(0x02FA, {style, width, 0, c & 0xFFFF, c >> 16});
  }
  WmfWriter& CreateBrush(int style, std::uint32_t c, int hatch = 0) {
    return Record(0x02FC, {style, c & 0xFFFF, c >> 16, hatch});
  }
  // `escapement` in tenths of a degree, counterclockwise.
  WmfWriter& CreateFont(int height, const std::string& face, int escapement = 0);
  WmfWriter& SelectObject(int index) { return Record(0x012D, {index}); }
  WmfWriter& DeleteObject(int index) { return Record(0x01F0, {index}); }
  WmfWriter& SaveDc() { return Record(0x001E, {}); }
  WmfWriter& RestoreDc(int which) { return Record(0x0127, {which}); }
  WmfWriter& Rectangle(int l, int t, int r, int b) { return Record(0x041B, {b, r, t, l}); }
  WmfWriter& Ellipse(int l, int t, int r, int b) { return Record(0x0418, {b, r, t, l}); }
  WmfWriter& Polygon(const std::vector<std::pair<int, int>>& points);
  WmfWriter& TextOut(int x, int y, const std::string& text);
  // META_EXTTEXTOUT without a rectangle, with one advance per character.
  WmfWriter& ExtTextOut(int x, int y, const std::string& text, const std::vector<int>& advances);
  // META_STRETCHDIB with SRCCOPY.
  WmfWriter& StretchDib(int x, int y, int w, int h, int src_x, int src_y, int src_w, int src_h,
                        const Bytes& packed_dib);

  // The file: the placeable header (bounding box, units per inch, correct
  // checksum), the standard header (`objects` table slots, the largest
  // record), the records and META_EOF.
  Bytes Finish(int left, int top, int right, int bottom, int inch, int objects = 8) const;
  // Offsets where each part of the last finished file starts, and its end.
  const std::vector<std::size_t>& Boundaries() const { return boundaries_; }

 private:
  std::vector<Bytes> records_;
  mutable std::vector<std::size_t> boundaries_;
};

class EmfWriter {
 public:
  // A record with 32-bit parameter values.
  EmfWriter& Record(std::uint32_t type, std::initializer_list<std::int64_t> values);
  // A record with raw parameter bytes (padded to a multiple of 4).
  EmfWriter& RecordBytes(std::uint32_t type, const Bytes& params);
  // A record exactly as given (for damaged files).
  EmfWriter& Raw(const Bytes& record);

  EmfWriter& SetMapMode(int mode) { return Record(17, {mode}); }
  EmfWriter& SetWindowExt(int x, int y) { return Record(9, {x, y}); }
  EmfWriter& SetWindowOrg(int x, int y) { return Record(10, {x, y}); }
  EmfWriter& SetViewportExt(int x, int y) { return Record(11, {x, y}); }
  EmfWriter& SetViewportOrg(int x, int y) { return Record(12, {x, y}); }
  EmfWriter& SetBkMode(int mode) { return Record(18, {mode}); }
  EmfWriter& SetTextColor(std::uint32_t c) { return Record(24, {c}); }
  EmfWriter& CreatePen(int index, int style, int width, std::uint32_t c) {
    return Record(38, {index, style, width, 0, c});
  }
  EmfWriter& CreateBrush(int index, int style, std::uint32_t c, int hatch = 0) {
    return Record(39, {index, style, c, hatch});
  }
  EmfWriter& CreateFont(int index, int height, const std::u16string& face, int escapement = 0);
  EmfWriter& SelectObject(std::uint32_t index) { return Record(37, {index}); }
  EmfWriter& DeleteObject(std::uint32_t index) { return Record(40, {index}); }
  EmfWriter& SaveDc() { return Record(33, {}); }
  EmfWriter& RestoreDc(int which) { return Record(34, {which}); }
  EmfWriter& Rectangle(int l, int t, int r, int b) { return Record(43, {l, t, r, b}); }
  EmfWriter& Ellipse(int l, int t, int r, int b) { return Record(42, {l, t, r, b}); }
  EmfWriter& SetWorldTransform(float m11, float m12, float m21, float m22, float dx, float dy);
  EmfWriter& Polygon16(const std::vector<std::pair<int, int>>& points);
  // With `options` (ETO_*) and its rectangle (left, top, right, bottom),
  // which is written whatever the options say, and `advances` (none, or one
  // per character).
  EmfWriter& ExtTextOutW(int x, int y, const std::u16string& text, std::uint32_t options = 0,
                         const std::array<int, 4>& rect = {},
                         const std::vector<int>& advances = {});
  // EMR_STRETCHDIBITS with SRCCOPY; the bitmap is split into its info and
  // pixel parts by `info_size`.
  EmfWriter& StretchDiBits(int x, int y, int w, int h, int src_x, int src_y, int src_w, int src_h,
                           const Bytes& packed_dib, std::size_t info_size);

  // The file: EMR_HEADER (frame in 0.01 mm, reference device in pixels and
  // millimetres, `handles` table slots), the records and EMR_EOF.
  Bytes Finish(int left, int top, int right, int bottom, int device_w = 960, int device_h = 960,
               int mm_w = 254, int mm_h = 254, int handles = 8) const;
  const std::vector<std::size_t>& Boundaries() const { return boundaries_; }

 private:
  std::vector<Bytes> records_;
  mutable std::vector<std::size_t> boundaries_;
};

// The records of the font tests' text: a line in black (transparent
// background) in each of the faces metafiles name most (Arial, Times New
// Roman, Courier New) and one no machine has, 16 units high, from (x, 5)
// down, 22 units apart; object indices 1-4.
EmfWriter FontSampleText(int x);

}  // namespace kelvarn::test
