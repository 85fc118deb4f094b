// Enhanced metafiles (.emf): EMR_HEADER first, then records up to EMR_EOF.
//
// The header must be record type 1 with the " EMF" signature, at least 88
// bytes, and say a file size no larger than the file; its reference device
// (pixels and millimetres) must be positive. W and H come from the frame
// rectangle, in 0.01 mm: W = round((right - left) * 96 / 2540), and H alike,
// halves away from zero, taking right - left as it stands (the frame's
// "inclusive" right edge adds nothing); a size below 1 is refused.
//
// Each record's size is a multiple of 4, at least 8, and within the file
// size the header gives; EMR_EOF must come (the header's record count is not
// relied on). The records play in the reference device's pixels; the frame,
// converted to those pixels, is mapped onto the image rectangle, as
// PlayEnhMetaFile does.
//
// Not played: EMF+ comments, regions filled or framed, alpha blending,
// masked and parallelogram blits, SetDIBitsToDevice, angle arcs, poly-draw,
// and text given as glyph indices (the glyph numbers belong to a font that
// may not be here).
//
// Safe to call from several threads at once: each call has its own bytes and
// its own player; text is drawn only when a QGuiApplication exists.
#include <QPolygonF>
#include <QTransform>
#include <cmath>

#include "base/errors.h"
#include "image/metafile/bitmap.h"
#include "image/metafile/bytes.h"
#include "image/metafile/picture.h"
#include "image/metafile/player.h"
#include "image/metafile/readers.h"
#include "image/metafile/records.h"
#include "image/picture.h"

namespace kelvarn {

namespace {

using namespace metafile;

constexpr std::uint32_t kSignature = 0x464D4520;  // " EMF"
constexpr std::uint64_t kMinHeaderSize = 88;
constexpr std::uint32_t kStockBit = 0x80000000;
constexpr std::uint32_t kEtoNoRect = 0x100;

enum : std::uint32_t {
  kHeader = 1,
  kPolyBezier = 2,
  kPolygon = 3,
  kPolyline = 4,
  kPolyBezierTo = 5,
  kPolylineTo = 6,
  kPolyPolyline = 7,
  kPolyPolygon = 8,
  kSetWindowExtEx = 9,
  kSetWindowOrgEx = 10,
  kSetViewportExtEx = 11,
  kSetViewportOrgEx = 12,
  kEof = 14,
  kSetPixelV = 15,
  kSetMapMode = 17,
  kSetBkMode = 18,
  kSetPolyFillMode = 19,
  kSetRop2 = 20,
  kSetTextAlign = 22,
  kSetTextColor = 24,
  kSetBkColor = 25,
  kOffsetClipRgn = 26,
  kMoveToEx = 27,
  kExcludeClipRect = 29,
  kIntersectClipRect = 30,
  kScaleViewportExtEx = 31,
  kScaleWindowExtEx = 32,
  kSaveDc = 33,
  kRestoreDc = 34,
  kSetWorldTransform = 35,
  kModifyWorldTransform = 36,
  kSelectObject = 37,
  kCreatePen = 38,
  kCreateBrushIndirect = 39,
  kDeleteObject = 40,
  kEllipse = 42,
  kRectangle = 43,
  kRoundRect = 44,
  kArc = 45,
  kChord = 46,
  kPie = 47,
  kCreatePalette = 49,
  kLineTo = 54,
  kArcTo = 55,
  kSetArcDirection = 57,
  kBeginPath = 59,
  kEndPath = 60,
  kCloseFigure = 61,
  kFillPath = 62,
  kStrokeAndFillPath = 63,
  kStrokePath = 64,
  kSelectClipPath = 67,
  kAbortPath = 68,
  kExtSelectClipRgn = 75,
  kBitBlt = 76,
  kStretchBlt = 77,
  kStretchDiBits = 81,
  kExtCreateFontIndirectW = 82,
  kExtTextOutA = 83,
  kExtTextOutW = 84,
  kPolyBezier16 = 85,
  kPolygon16 = 86,
  kPolyline16 = 87,
  kPolyBezierTo16 = 88,
  kPolylineTo16 = 89,
  kPolyPolyline16 = 90,
  kPolyPolygon16 = 91,
  kCreateMonoBrush = 93,
  kCreateDibPatternBrushPt = 94,
  kExtCreatePen = 95,
  kCreateColorSpace = 99,
  kDeleteColorSpace = 101,
  kTransparentBlt = 116,
  kGradientFill = 118,
  kCreateColorSpaceW = 122,
};

struct EmfLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Placement placement;
  std::uint16_t handles = 0;     // object table slots
  std::uint64_t records_at = 0;  // the header's size
  std::uint64_t end = 0;         // the file size the header gives
};

// round(hundredths_mm * 96 / 2540), halves away from zero; 0 when not
// positive.
std::int64_t Pixels(std::int64_t hundredths_mm) {
  if (hundredths_mm <= 0) return 0;
  return (hundredths_mm * 96 * 2 + 2540) / (2540 * 2);
}

EmfLayout ReadHeader(const std::vector<std::uint8_t>& bytes) {
  ByteReader file(bytes.data(), bytes.size());
  EmfLayout layout;
  if (file.U32() != kHeader) Refuse();
  const std::uint64_t size = file.U32();
  if (size < kMinHeaderSize || size % 4 != 0 || size > bytes.size()) Refuse();
  file.Skip(16);  // bounds
  const std::int64_t left = file.I32(), top = file.I32();
  const std::int64_t right = file.I32(), bottom = file.I32();
  if (file.U32() != kSignature) Refuse();
  file.U32();  // version
  const std::uint64_t file_size = file.U32();
  file.U32();  // records
  layout.handles = file.U16();
  file.U16();  // reserved
  const std::uint64_t description_chars = file.U32();
  const std::uint64_t description_at = file.U32();
  file.U32();  // palette entries
  const std::int64_t device_x = file.I32(), device_y = file.I32();
  const std::int64_t mm_x = file.I32(), mm_y = file.I32();

  if (file_size < size || file_size > bytes.size()) Refuse();
  if (description_chars != 0 &&
      (description_at > size || description_chars * 2 > size - description_at))
    Refuse();
  if (device_x <= 0 || device_y <= 0 || mm_x <= 0 || mm_y <= 0) Refuse();
  const std::int64_t w = Pixels(right - left), h = Pixels(bottom - top);
  if (w < 1 || h < 1) Refuse();
  layout.width = static_cast<std::int32_t>(w);
  layout.height = static_cast<std::int32_t>(h);
  layout.records_at = size;
  layout.end = file_size;

  // The frame in reference pixels onto the image rectangle.
  Placement& p = layout.placement;
  p.width = layout.width;
  p.height = layout.height;
  const double mm_per_px_x = double(mm_x) / double(device_x);
  const double mm_per_px_y = double(mm_y) / double(device_y);
  const double frame_w = double(right - left), frame_h = double(bottom - top);
  const double sx = w * 100.0 * mm_per_px_x / frame_w;
  const double sy = h * 100.0 * mm_per_px_y / frame_h;
  p.device_to_image =
      QTransform(sx, 0, 0, sy, -w * double(left) / frame_w, -h * double(top) / frame_h);
  p.device_per_mm_x = 1 / mm_per_px_x;
  p.device_per_mm_y = 1 / mm_per_px_y;
  return layout;
}

QPointF ReadPoint32(ByteReader& r) {
  const double x = r.I32();
  return QPointF(x, r.I32());
}

QPointF ReadPoint(ByteReader& r, bool small) {
  if (!small) return ReadPoint32(r);
  const double x = r.I16();
  return QPointF(x, r.I16());
}

Box ReadBox(ByteReader& r) {
  Box b;
  b.left = r.I32();
  b.top = r.I32();
  b.right = r.I32();
  b.bottom = r.I32();
  return b;
}

QPolygonF ReadPoints(ByteReader& r, std::uint64_t n, bool small) {
  if (n * (small ? 4 : 8) > r.Remaining()) Refuse();
  if (n > kMaxPolyPoints) RefuseBeyondLimits();
  QPolygonF points;
  points.reserve(static_cast<qsizetype>(n));
  for (std::uint64_t i = 0; i < n; ++i) points.append(ReadPoint(r, small));
  return points;
}

void Poly(std::uint32_t type, const ByteReader&, ByteReader& r, Player& player) {
  const bool small = type >= kPolyBezier16;
  r.Skip(16);  // bounds
  const QPolygonF points = ReadPoints(r, r.U32(), small);
  switch (small ? type - (kPolyBezier16 - kPolyBezier) : type) {
    case kPolyBezier:
      player.PolyBezier(points);
      break;
    case kPolygon:
      player.Polygon(points);
      break;
    case kPolyline:
      player.Polyline(points);
      break;
    case kPolyBezierTo:
      player.PolyBezierTo(points);
      break;
    default:
      player.PolylineTo(points);
      break;
  }
}

void PolyPoly(std::uint32_t type, const ByteReader&, ByteReader& r, Player& player) {
  const bool small = type >= kPolyPolyline16;
  r.Skip(16);  // bounds
  const std::uint64_t count = r.U32();
  const std::uint64_t total = r.U32();
  if (count > r.Remaining() / 4 || count * 4 + total * (small ? 4 : 8) > r.Remaining()) Refuse();
  if (total > kMaxPolyPoints) RefuseBeyondLimits();
  std::vector<std::uint64_t> sizes(count);
  std::uint64_t sum = 0;
  for (std::uint64_t& n : sizes) sum += n = r.U32();
  if (sum != total) Refuse();
  std::vector<QPolygonF> polys;
  polys.reserve(count);
  for (std::uint64_t n : sizes) polys.push_back(ReadPoints(r, n, small));
  if (type == kPolyPolygon || type == kPolyPolygon16) {
    player.PolyPolygon(polys);
  } else {
    player.PolyPolyline(polys);
  }
}

QTransform ReadTransform(ByteReader& r) {
  const double m11 = r.F32(), m12 = r.F32(), m21 = r.F32(), m22 = r.F32();
  const double dx = r.F32(), dy = r.F32();
  return QTransform(m11, m12, m21, m22, dx, dy);
}

// The bitmap that a record holds at offsets from its start, if any. A
// bitmap the record cannot describe (a header, colour table or bits that do
// not fit, or point outside the record) leaves the record unplayed, as the
// platform's player skips records it cannot play; the file is refused only
// when its record structure is broken.
std::optional<Dib> RecordDib(const ByteReader& record, std::uint64_t bmi_at, std::uint64_t bmi_size,
                             std::uint64_t bits_at, std::uint64_t bits_size, std::uint32_t usage) {
  try {
    return ReadDib(record.Slice(bmi_at, bmi_size), record.Slice(bits_at, bits_size), usage);
  } catch (const EMetafileInvalid&) {
    return std::nullopt;
  }
}

// Where a record holds its bitmap: the BITMAPINFO and the pixels, at
// offsets from the record's start, and the colour table's usage.
struct BitmapAt {
  std::uint64_t bmi_at = 0, bmi_size = 0, bits_at = 0, bits_size = 0;
  std::uint32_t usage = 0;
};

BitmapAt ReadBitmapAt(ByteReader& r) {
  return BitmapAt{r.U32(), r.U32(), r.U32(), r.U32(), 0};  // read left to right
}

// A blit's bitmap, `source` of it onto `dest`; without a bitmap the record
// fills `dest` with the brush.
void Blit(const ByteReader& record, const BitmapAt& at, const QRectF& dest, const QRectF& source,
          bool from_bottom, std::uint32_t rop, Player& player) {
  if (at.bmi_size == 0) {
    player.PatBlt(Box{dest.x(), dest.y(), dest.x() + dest.width(), dest.y() + dest.height()}, rop);
    return;
  }
  const auto dib = RecordDib(record, at.bmi_at, at.bmi_size, at.bits_at, at.bits_size, at.usage);
  if (!dib) return;
  player.StretchDib(dest, *dib, source, from_bottom, rop);
}

// EMR_BITBLT and EMR_STRETCHBLT.
void BitBlt(std::uint32_t type, const ByteReader& record, ByteReader& r, Player& player) {
  r.Skip(16);  // bounds
  const double x = r.I32(), y = r.I32(), w = r.I32(), h = r.I32();
  const std::uint32_t rop = r.U32();
  const double src_x = r.I32(), src_y = r.I32();
  r.Skip(24 + 4);  // the source's transform and background colour
  const std::uint32_t usage = r.U32();
  BitmapAt at = ReadBitmapAt(r);
  at.usage = usage;
  double src_w = w, src_h = h;
  if (type == kStretchBlt) {
    src_w = r.I32();
    src_h = r.I32();
  }
  Blit(record, at, QRectF(x, y, w, h), QRectF(src_x, src_y, src_w, src_h), false, rop, player);
}

// EMR_TRANSPARENTBLT: a stretching blit whose pixels of one colour are left
// out; the field where the other blits hold their raster operation holds
// that colour.
void TransparentBlt(std::uint32_t, const ByteReader& record, ByteReader& r, Player& player) {
  r.Skip(16);  // bounds
  const double x = r.I32(), y = r.I32(), w = r.I32(), h = r.I32();
  const TColor key = r.U32() & 0x00FFFFFF;
  const double src_x = r.I32(), src_y = r.I32();
  r.Skip(24 + 4);  // the source's transform and background colour
  const std::uint32_t usage = r.U32();
  const BitmapAt at = ReadBitmapAt(r);
  const double src_w = r.I32(), src_h = r.I32();
  if (at.bmi_size == 0) return;
  const auto dib = RecordDib(record, at.bmi_at, at.bmi_size, at.bits_at, at.bits_size, usage);
  if (!dib) return;
  constexpr std::uint32_t kSrcCopy = 0x00CC0020;
  player.StretchDib(QRectF(x, y, w, h), *dib, QRectF(src_x, src_y, src_w, src_h), false, kSrcCopy,
                    key);
}

// EMR_GRADIENTFILL: vertices of 16 bytes (x, y and 16-bit red, green, blue
// and alpha), then the rectangles or triangles as vertex indices. An index
// beyond the vertices leaves the record unplayed.
void GradientFill(std::uint32_t, const ByteReader&, ByteReader& r, Player& player) {
  r.Skip(16);  // bounds
  const std::uint64_t count = r.U32();
  const std::uint64_t meshes = r.U32();
  const std::uint32_t mode = r.U32();
  const std::uint64_t corners = mode == kGradientTriangle ? 3 : 2;
  if (count * 16 + meshes * corners * 4 > r.Remaining()) Refuse();
  if (count + meshes * corners > kMaxPolyPoints) RefuseBeyondLimits();
  std::vector<GradientVertex> vertices(count);
  for (GradientVertex& v : vertices) {
    v.point = ReadPoint32(r);
    const unsigned red = r.U16() >> 8, green = r.U16() >> 8, blue = r.U16() >> 8;
    r.U16();  // alpha
    v.color = RgbColor(red, green, blue);
  }
  std::vector<std::array<std::uint32_t, 3>> shapes(meshes);
  for (auto& shape : shapes) {
    for (std::uint64_t i = 0; i < corners; ++i) {
      shape[i] = r.U32();
      if (shape[i] >= count) Refuse();
    }
  }
  player.GradientFill(vertices, shapes, mode);
}

void StretchDiBits(std::uint32_t, const ByteReader& record, ByteReader& r, Player& player) {
  r.Skip(16);  // bounds
  const double x = r.I32(), y = r.I32();
  const double src_x = r.I32(), src_y = r.I32(), src_w = r.I32(), src_h = r.I32();
  BitmapAt at = ReadBitmapAt(r);
  at.usage = r.U32();
  const std::uint32_t rop = r.U32();
  const double w = r.I32(), h = r.I32();
  Blit(record, at, QRectF(x, y, w, h), QRectF(src_x, src_y, src_w, src_h), true, rop, player);
}

void ExtTextOut(std::uint32_t type, const ByteReader& record, ByteReader& r, Player& player) {
  const bool wide = type == kExtTextOutW;
  r.Skip(16 + 12);  // bounds, graphics mode, scales
  TextRun run;
  run.reference = ReadPoint32(r);
  const std::uint64_t chars = r.U32();
  const std::uint64_t text_at = r.U32();
  run.options = r.U32();
  // The rectangle is always there; ETO_NO_RECT says it is not to be used.
  const Box b = ReadBox(r);
  if ((run.options & kEtoNoRect) == 0 && (run.options & (kEtoOpaque | kEtoClipped)) != 0)
    run.rect = b;
  const std::uint64_t dx_at = r.U32();
  ByteReader text = record.Slice(text_at, chars * (wide ? 2 : 1));
  if (wide) {
    std::u16string units(static_cast<std::size_t>(chars), u'\0');
    for (char16_t& u : units) u = text.U16();
    run.text = QString::fromStdU16String(units);
  } else {
    run.text = player.AnsiText(text.Data(), text.Size());
  }
  if (dx_at != 0 && chars != 0) {
    const bool pdy = (run.options & kEtoPdy) != 0;
    ByteReader dx = record.Slice(dx_at, chars * 4 * (pdy ? 2 : 1));
    if (run.text.size() == static_cast<qsizetype>(chars)) {
      for (std::uint64_t i = 0; i < chars; ++i) {
        const double ax = dx.I32();
        run.advances.emplace_back(ax, pdy ? dx.I32() : 0);
      }
    }
  }
  player.Text(run);
}

GdiObject PatternBrush(const ByteReader& record, ByteReader& r) {
  const std::uint32_t usage = r.U32();
  BitmapAt at = ReadBitmapAt(r);
  at.usage = usage;
  GdiObject o;
  o.kind = GdiObject::Kind::kBrush;
  o.brush =
      PatternBrushOf(RecordDib(record, at.bmi_at, at.bmi_size, at.bits_at, at.bits_size, at.usage));
  return o;
}

void SelectClipRegion(std::uint32_t, const ByteReader&, ByteReader& r, Player& player) {
  const std::uint64_t size = r.U32();
  const std::uint32_t mode = r.U32();
  std::vector<Box> rects;
  if (size != 0) {
    ByteReader data = r.Take(size);
    data.U32();  // header size
    data.U32();  // type
    const std::uint64_t count = data.U32();
    data.U32();     // size of the rectangles
    data.Skip(16);  // bounds
    if (count > data.Remaining() / 16) Refuse();
    rects.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) rects.push_back(ReadBox(data));
  }
  player.SelectClipRects(rects, mode);
}

void PlayScale(std::uint32_t type, const ByteReader&, ByteReader& r, Player& player) {
  const double x_num = r.I32(), x_denom = r.I32(), y_num = r.I32(), y_denom = r.I32();
  if (type == kScaleWindowExtEx) {
    player.ScaleWindowExt(x_num, x_denom, y_num, y_denom);
  } else {
    player.ScaleViewportExt(x_num, x_denom, y_num, y_denom);
  }
}

void PlaySetPixel(std::uint32_t, const ByteReader&, ByteReader& r, Player& player) {
  const QPointF p = ReadPoint32(r);
  player.SetPixel(p, r.U32());
}

void PlayRoundRect(std::uint32_t, const ByteReader&, ByteReader& r, Player& player) {
  const Box box = ReadBox(r);
  const QPointF corner = ReadPoint32(r);
  player.RoundRect(box, corner.x(), corner.y());
}

void PlayArc(std::uint32_t type, const ByteReader&, ByteReader& r, Player& player) {
  const Box box = ReadBox(r);
  const QPointF start = ReadPoint32(r);
  const QPointF end = ReadPoint32(r);
  player.Arc(type == kArc     ? Player::ArcKind::kArc
             : type == kArcTo ? Player::ArcKind::kArcTo
             : type == kChord ? Player::ArcKind::kChord
                              : Player::ArcKind::kPie,
             box, start, end);
}

void PlayModifyWorldTransform(std::uint32_t, const ByteReader&, ByteReader& r, Player& player) {
  const QTransform t = ReadTransform(r);
  player.ModifyWorldTransform(t, r.U32());
}

// Selecting objects, stock objects included.
void PlaySelect(std::uint32_t, const ByteReader&, ByteReader& r, Player& player) {
  const std::uint32_t index = r.U32();
  if ((index & kStockBit) != 0) {
    player.SelectStock(index & ~kStockBit);
  } else if (const GdiObject* o = player.Objects().At(index)) {
    player.Select(*o);
  }
}

// Deleting objects; a stock object is not deleted.
void PlayDelete(std::uint32_t, const ByteReader&, ByteReader& r, Player& player) {
  const std::uint32_t index = r.U32();
  if ((index & kStockBit) == 0) player.Objects().Remove(index);
}

GdiObject ReadPen(std::uint32_t type, ByteReader& r) {
  GdiObject o;
  o.kind = GdiObject::Kind::kPen;
  if (type == kCreatePen) {
    o.pen.style = r.U32();
    o.pen.width = std::abs(double(r.I32()));
    r.I32();  // unused y of the width
    o.pen.color = r.U32() & 0x00FFFFFF;
    return o;
  }
  r.Skip(16);  // a pattern bitmap for the pen: not played
  o.pen.style = r.U32();
  o.pen.width = r.U32();
  const std::uint32_t brush_style = r.U32();
  o.pen.color = r.U32() & 0x00FFFFFF;
  r.U32();  // hatch
  const std::uint64_t entries = r.U32();
  if (entries * 4 > r.Remaining()) Refuse();
  if (brush_style == kBsNull) o.pen.style = (o.pen.style & ~kPsStyleMask) | kPsNull;
  return o;
}

// The object a creating record describes, for the slot it names.
GdiObject CreatedObject(std::uint32_t type, const ByteReader& record, ByteReader& r) {
  switch (type) {
    case kCreatePen:
    case kExtCreatePen:
      return ReadPen(type, r);
    case kCreateBrushIndirect: {
      GdiObject o;
      o.kind = GdiObject::Kind::kBrush;
      o.brush.style = r.U32();
      o.brush.color = r.U32() & 0x00FFFFFF;
      o.brush.hatch = r.U32();
      return o;
    }
    case kCreateMonoBrush:
    case kCreateDibPatternBrushPt:
      return PatternBrush(record, r);
    case kExtCreateFontIndirectW:
      return ReadFont(r, FontValues::k32Bit);
    default:
      return GdiObject{};  // palettes and colour spaces take a slot
  }
}

// An index with the stock bit names a stock object, which no record
// creates: such a record is damaged, and skipped (not a table slot to grow
// to).
void PlayCreate(std::uint32_t type, const ByteReader& record, ByteReader& r, Player& player) {
  const std::uint32_t index = r.U32();
  if ((index & kStockBit) != 0) Refuse();
  player.Objects().Put(index, CreatedObject(type, record, r));
}

using B = ByteReader;
using P = Player;

// The handler of each record played.
constexpr auto kHandlers =
    HandlerTable<kCreateColorSpaceW + 1>()
        .Add(Poly, {kPolyBezier, kPolygon, kPolyline, kPolyBezierTo, kPolylineTo, kPolyBezier16,
                    kPolygon16, kPolyline16, kPolyBezierTo16, kPolylineTo16})
        .Add(PolyPoly, {kPolyPolyline, kPolyPolygon, kPolyPolyline16, kPolyPolygon16})
        .Add(PlayStep<&P::SaveDc>, {kSaveDc})
        .Add(PlayValue<&B::I32, &P::RestoreDc>, {kRestoreDc})
        .Add(PlayValue<&B::U32, &P::SetMapMode>, {kSetMapMode})
        .Add(PlayValue<&B::U32, &P::SetBkMode>, {kSetBkMode})
        .Add(PlayValue<&B::U32, &P::SetPolyFillMode>, {kSetPolyFillMode})
        .Add(PlayValue<&B::U32, &P::SetRop2>, {kSetRop2})
        .Add(PlayValue<&B::U32, &P::SetTextAlign>, {kSetTextAlign})
        .Add(PlayValue<&B::U32, &P::SetTextColor>, {kSetTextColor})
        .Add(PlayValue<&B::U32, &P::SetBkColor>, {kSetBkColor})
        .Add(PlayValue<&B::U32, &P::SetArcDirection>, {kSetArcDirection})
        .Add(PlayXY<ReadPoint32, &P::SetWindowExt>, {kSetWindowExtEx})
        .Add(PlayXY<ReadPoint32, &P::SetWindowOrg>, {kSetWindowOrgEx})
        .Add(PlayXY<ReadPoint32, &P::SetViewportExt>, {kSetViewportExtEx})
        .Add(PlayXY<ReadPoint32, &P::SetViewportOrg>, {kSetViewportOrgEx})
        .Add(PlayXY<ReadPoint32, &P::OffsetClip>, {kOffsetClipRgn})
        .Add(PlayScale, {kScaleViewportExtEx, kScaleWindowExtEx})
        .Add(PlayValue<ReadPoint32, &P::MoveTo>, {kMoveToEx})
        .Add(PlayValue<ReadPoint32, &P::LineTo>, {kLineTo})
        .Add(PlaySetPixel, {kSetPixelV})
        .Add(PlayValue<ReadBox, &P::ExcludeClipRect>, {kExcludeClipRect})
        .Add(PlayValue<ReadBox, &P::IntersectClipRect>, {kIntersectClipRect})
        .Add(PlayValue<ReadBox, &P::Ellipse>, {kEllipse})
        .Add(PlayValue<ReadBox, &P::Rectangle>, {kRectangle})
        .Add(PlayRoundRect, {kRoundRect})
        .Add(PlayArc, {kArc, kArcTo, kChord, kPie})
        .Add(PlayValue<ReadTransform, &P::SetWorldTransform>, {kSetWorldTransform})
        .Add(PlayModifyWorldTransform, {kModifyWorldTransform})
        .Add(PlayStep<&P::BeginPath>, {kBeginPath})
        .Add(PlayStep<&P::EndPath>, {kEndPath})
        .Add(PlayStep<&P::CloseFigure>, {kCloseFigure})
        .Add(PlayStep<&P::FillPath>, {kFillPath})
        .Add(PlayStep<&P::StrokeAndFillPath>, {kStrokeAndFillPath})
        .Add(PlayStep<&P::StrokePath>, {kStrokePath})
        .Add(PlayStep<&P::AbortPath>, {kAbortPath})
        .Add(PlayValue<&B::U32, &P::SelectClipPath>, {kSelectClipPath})
        .Add(PlaySelect, {kSelectObject})
        .Add(PlayDelete, {kDeleteObject, kDeleteColorSpace})
        .Add(PlayCreate, {kCreatePen, kExtCreatePen, kCreateBrushIndirect, kCreateMonoBrush,
                          kCreateDibPatternBrushPt, kExtCreateFontIndirectW, kCreatePalette,
                          kCreateColorSpace, kCreateColorSpaceW})
        .Add(SelectClipRegion, {kExtSelectClipRgn})
        .Add(BitBlt, {kBitBlt, kStretchBlt})
        .Add(StretchDiBits, {kStretchDiBits})
        .Add(TransparentBlt, {kTransparentBlt})
        .Add(GradientFill, {kGradientFill})
        .Add(ExtTextOut, {kExtTextOutA, kExtTextOutW});

void PlayRecords(const std::vector<std::uint8_t>& bytes, const EmfLayout& layout, Player& player) {
  const ByteReader file = ByteReader(bytes.data(), bytes.size()).Slice(0, layout.end);
  std::uint64_t at = layout.records_at;
  for (std::uint64_t count = 2;; ++count) {  // the header was the first
    if (count > kMaxRecords) RefuseBeyondLimits();
    ByteReader head = file.Slice(at, 8);
    const std::uint32_t type = head.U32();
    const std::uint64_t size = head.U32();
    if (size < 8 || size % 4 != 0) Refuse();
    const ByteReader record = file.Slice(at, size);
    at += size;
    if (type == kEof) return;
    if (const RecordHandler play = kHandlers.Of(type)) {
      ByteReader r = record;
      r.Skip(8);  // type and size
      PlayOrSkip(play, type, record, r, player);
    }
  }
}

Playback PlaybackOf(const std::vector<std::uint8_t>& bytes) {
  const EmfLayout layout = ReadHeader(bytes);
  Playback playback;
  playback.placement = layout.placement;
  playback.object_slots = layout.handles;
  playback.play = [layout](const std::vector<std::uint8_t>& file, Player& player) {
    PlayRecords(file, layout, player);
  };
  return playback;
}

}  // namespace

std::unique_ptr<Picture> ReadEnhancedMetafilePicture(std::vector<std::uint8_t> bytes) {
  return ReadMetafile(std::move(bytes), PlaybackOf);
}

}  // namespace kelvarn
