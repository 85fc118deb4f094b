// Windows metafiles (.wmf): a placeable header, the standard metafile header
// and 16-bit records up to META_EOF.
//
// Only placeable metafiles are pictures: a file without the 22-byte header
// (key 0x9AC6CDD7) is refused, and so is one whose header checksum (the XOR
// of its first ten 16-bit words) does not match. W and H are the header's
// bounding box (right - left, bottom - top) converted at 96 pixels per inch
// from the header's units per inch, rounded to nearest (halves away from
// zero); a size below 1 is refused.
//
// The records play into the image rectangle: the metafile starts in the
// anisotropic mapping mode with the bounding box as window and the image
// rectangle as viewport, so the window origin and extent the records set
// are mapped onto the image, as GDI does when it plays a placeable
// metafile into a rectangle. A viewport the records set themselves is taken
// in image pixels.
//
// The standard header must say a memory or disk metafile with a header of 9
// words; its size and largest-record fields are advisory (not checked).
// Every record must be at least 3 words and lie within the file; META_EOF
// must come. Records not played are skipped: regions (their
// objects still take a table slot), flood fills, palettes, escapes,
// SetDIBitsToDevice, and the old device-dependent bitmaps of BitBlt,
// StretchBlt and CreatePatternBrush.
//
// Safe to call from several threads at once: each call has its own bytes and
// its own player; text is drawn only when a QGuiApplication exists.
#include <QPolygonF>
#include <cmath>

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

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::uint64_t kPlaceableSize = 22;
constexpr std::uint64_t kHeaderSize = 18;

// Record functions played.
enum : std::uint16_t {
  kEof = 0x0000,
  kSaveDc = 0x001E,
  kSetBkMode = 0x0102,
  kSetMapMode = 0x0103,
  kSetRop2 = 0x0104,
  kSetPolyFillMode = 0x0106,
  kRestoreDc = 0x0127,
  kSelectObject = 0x012D,
  kSetTextAlign = 0x012E,
  kDibCreatePatternBrush = 0x0142,
  kDeleteObject = 0x01F0,
  kCreatePalette = 0x00F7,
  kCreatePatternBrush = 0x01F9,
  kSetBkColor = 0x0201,
  kSetTextColor = 0x0209,
  kSetWindowOrg = 0x020B,
  kSetWindowExt = 0x020C,
  kSetViewportOrg = 0x020D,
  kSetViewportExt = 0x020E,
  kOffsetWindowOrg = 0x020F,
  kOffsetViewportOrg = 0x0211,
  kLineTo = 0x0213,
  kMoveTo = 0x0214,
  kOffsetClipRgn = 0x0220,
  kCreatePenIndirect = 0x02FA,
  kCreateFontIndirect = 0x02FB,
  kCreateBrushIndirect = 0x02FC,
  kPolygon = 0x0324,
  kPolyline = 0x0325,
  kScaleWindowExt = 0x0410,
  kScaleViewportExt = 0x0412,
  kExcludeClipRect = 0x0415,
  kIntersectClipRect = 0x0416,
  kEllipse = 0x0418,
  kRectangle = 0x041B,
  kSetPixel = 0x041F,
  kTextOut = 0x0521,
  kPolyPolygon = 0x0538,
  kRoundRect = 0x061C,
  kPatBlt = 0x061D,
  kCreateRegion = 0x06FF,
  kArc = 0x0817,
  kPie = 0x081A,
  kChord = 0x0830,
  kDibBitBlt = 0x0940,
  kExtTextOut = 0x0A32,
  kDibStretchBlt = 0x0B41,
  kStretchDib = 0x0F43,
};

// What the headers say.
struct WmfLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Box bounds;                    // the bounding box, logical units
  std::uint16_t objects = 0;     // object table slots
  std::uint64_t records_at = 0;  // offset of the first record in the file
  std::uint64_t end = 0;         // end of the metafile in the file
};

// round(units * 96 / inch), halves away from zero; 0 for sizes that are not
// positive.
std::int64_t Pixels(std::int64_t units, std::uint16_t inch) {
  if (units <= 0) return 0;
  return (units * 96 * 2 + inch) / (std::int64_t{inch} * 2);
}

WmfLayout ReadHeaders(const std::vector<std::uint8_t>& bytes) {
  ByteReader file(bytes.data(), bytes.size());
  WmfLayout layout;

  // The placeable header.
  if (file.U32() != kPlaceableKey) Refuse();
  file.U16();  // handle, zero in a file
  const std::int16_t left = file.I16(), top = file.I16();
  const std::int16_t right = file.I16(), bottom = file.I16();
  const std::uint16_t inch = file.U16();
  file.U32();  // reserved
  const std::uint16_t checksum = file.U16();
  ByteReader words = file.Slice(0, 20);
  std::uint16_t sum = 0;
  for (int i = 0; i < 10; ++i) sum ^= words.U16();
  if (sum != checksum || inch == 0) Refuse();
  const std::int64_t w = Pixels(std::int64_t{right} - left, inch);
  const std::int64_t h = Pixels(std::int64_t{bottom} - top, inch);
  if (w < 1 || h < 1) Refuse();
  layout.width = static_cast<std::int32_t>(w);
  layout.height = static_cast<std::int32_t>(h);
  layout.bounds = Box{double(left), double(top), double(right), double(bottom)};

  // The standard header.
  const std::uint16_t type = file.U16();
  const std::uint16_t header_words = file.U16();
  file.U16();  // version
  file.U32();  // size in words: advisory
  layout.objects = file.U16();
  file.U32();  // largest record in words: advisory
  file.U16();  // parameters, unused
  if ((type != 1 && type != 2) || header_words != kHeaderSize / 2) Refuse();
  // The size and largest-record fields are advisory, as in common readers
  // (files whose size counts the placeable header too are common): the
  // records are played up to META_EOF, bounded by the file alone.
  layout.records_at = kPlaceableSize + kHeaderSize;
  layout.end = bytes.size();
  return layout;
}

// `n` points of 16-bit x, y.
QPolygonF ReadPoints(ByteReader& r, std::uint64_t n) {
  if (n > kMaxPolyPoints || n * 4 > r.Remaining()) Refuse();
  QPolygonF points;
  points.reserve(static_cast<qsizetype>(n));
  for (std::uint64_t i = 0; i < n; ++i) {
    const double x = r.I16();
    points.append(QPointF(x, r.I16()));
  }
  return points;
}

// A point stored y first, as the single-point records have it.
QPointF ReadYX(ByteReader& r) {
  const double y = r.I16();
  return QPointF(r.I16(), y);
}

// A rectangle stored bottom, right, top, left.
Box ReadBoxBackwards(ByteReader& r) {
  Box b;
  b.bottom = r.I16();
  b.right = r.I16();
  b.top = r.I16();
  b.left = r.I16();
  return b;
}

// A dib-pattern brush: the packed bitmap, or no fill for the bitmap kinds
// not played.
LogBrush PatternBrush(ByteReader& r) {
  LogBrush brush;
  const std::uint16_t style = r.U16();
  const std::uint16_t usage = r.U16();
  brush.style = kBsPattern;  // fills nothing unless the bitmap is played
  if (style != kBsPattern) {
    if (auto dib = ReadPackedDib(r.Rest(), usage)) {
      brush.style = kBsDibPatternPt;
      brush.pattern = std::make_shared<BrushPattern>(std::move(*dib));
    }
  }
  return brush;
}

GdiObject ReadFont(ByteReader& r) {
  GdiObject o;
  o.kind = GdiObject::Kind::kFont;
  LogFont& f = o.font;
  f.height = r.I16();
  r.I16();  // width
  f.escapement = r.I16();
  r.I16();  // orientation
  f.weight = r.I16();
  f.italic = r.U8() != 0;
  f.underline = r.U8() != 0;
  f.strike_out = r.U8() != 0;
  f.charset = r.U8();
  r.Skip(4);  // precision, quality, pitch and family
  std::string face;
  while (r.Remaining() > 0 && face.size() < 32) {
    const char c = static_cast<char>(r.U8());
    if (c == '\0') break;
    face.push_back(c);
  }
  f.face = QString::fromLatin1(face);
  return o;
}

void TextOut(ByteReader& r, Player& player) {
  const std::uint16_t length = r.U16();
  ByteReader text = r.Take(length);
  r.Skip(length % 2);
  TextRun run;
  run.reference = ReadYX(r);
  run.text = player.AnsiText(text.Data(), text.Size());
  player.Text(run);
}

void ExtTextOut(ByteReader& r, Player& player) {
  TextRun run;
  run.reference = ReadYX(r);
  const std::int16_t length = r.I16();
  if (length < 0) Refuse();
  run.options = r.U16();
  if ((run.options & (kEtoOpaque | kEtoClipped)) != 0) {
    Box b;
    b.left = r.I16();
    b.top = r.I16();
    b.right = r.I16();
    b.bottom = r.I16();
    run.rect = b;
  }
  ByteReader text = r.Take(static_cast<std::uint64_t>(length));
  if (length % 2 != 0 && r.Remaining() > 0) r.Skip(1);
  run.text = player.AnsiText(text.Data(), text.Size());
  // Character advances, when the record carries them (one per byte).
  if (r.Remaining() >= static_cast<std::uint64_t>(length) * 2 && run.text.size() == length) {
    for (int i = 0; i < length; ++i) run.advances.emplace_back(r.I16(), 0);
  }
  player.Text(run);
}

// META_DIBBITBLT, META_DIBSTRETCHBLT and META_STRETCHDIB.
void Blit(std::uint16_t function, std::uint64_t words, ByteReader& r, Player& player) {
  const std::uint32_t rop = r.U32();
  std::uint16_t usage = kDibRgbColors;
  if (function == kStretchDib) usage = r.U16();
  double src_w, src_h;
  if (function == kDibBitBlt) {
    src_w = src_h = 0;  // the destination's size
  } else {
    src_h = r.I16();
    src_w = r.I16();
  }
  const double src_y = r.I16(), src_x = r.I16();
  // The forms without a bitmap have a reserved word here.
  const bool bitmap = function == kStretchDib || words != (function >> 8) + 3u;
  if (!bitmap) r.U16();
  const double dest_h = r.I16(), dest_w = r.I16();
  const double dest_y = r.I16(), dest_x = r.I16();
  if (function == kDibBitBlt) {
    src_w = dest_w;
    src_h = dest_h;
  }
  if (!bitmap) {
    player.PatBlt(Box{dest_x, dest_y, dest_x + dest_w, dest_y + dest_h}, rop);
    return;
  }
  const auto dib = ReadPackedDib(r.Rest(), usage);
  if (!dib) return;
  player.StretchDib(QRectF(dest_x, dest_y, dest_w, dest_h), *dib,
                    QRectF(src_x, src_y, src_w, src_h), function == kStretchDib, rop);
}

// The record handlers, one a family of records; each reads the parameters
// of record `function` (`words` long) from `r`.
using Handler = void (*)(std::uint16_t function, std::uint64_t words, ByteReader& r,
                         Player& player);

// Saved states, modes and colours.
void PlayState(std::uint16_t function, std::uint64_t, ByteReader& r, Player& player) {
  switch (function) {
    case kSaveDc:
      return player.SaveDc();
    case kRestoreDc:
      return player.RestoreDc(r.I16());
    case kSetBkColor:
      return player.SetBkColor(r.U32());
    case kSetTextColor:
      return player.SetTextColor(r.U32());
    default:
      break;
  }
  const std::uint16_t value = r.U16();
  switch (function) {
    case kSetBkMode:
      return player.SetBkMode(value);
    case kSetMapMode:
      return player.SetMapMode(value);
    case kSetRop2:
      return player.SetRop2(value);
    case kSetPolyFillMode:
      return player.SetPolyFillMode(value);
    default:
      return player.SetTextAlign(value);
  }
}

// The records of one point (stored y first): origins, extents, offsets, the
// current position.
void PlayPoint(std::uint16_t function, std::uint64_t, ByteReader& r, Player& player) {
  const QPointF p = ReadYX(r);
  switch (function) {
    case kMoveTo:
      return player.MoveTo(p);
    case kLineTo:
      return player.LineTo(p);
    default:
      break;
  }
  using Set = void (Player::*)(double, double);
  const Set set = function == kSetWindowOrg        ? &Player::SetWindowOrg
                  : function == kSetWindowExt      ? &Player::SetWindowExt
                  : function == kSetViewportOrg    ? &Player::SetViewportOrg
                  : function == kSetViewportExt    ? &Player::SetViewportExt
                  : function == kOffsetWindowOrg   ? &Player::OffsetWindowOrg
                  : function == kOffsetViewportOrg ? &Player::OffsetViewportOrg
                                                   : &Player::OffsetClip;
  (player.*set)(p.x(), p.y());
}

void PlayScale(std::uint16_t function, std::uint64_t, ByteReader& r, Player& player) {
  const double y_denom = r.I16(), y_num = r.I16(), x_denom = r.I16(), x_num = r.I16();
  if (function == kScaleWindowExt) {
    player.ScaleWindowExt(x_num, x_denom, y_num, y_denom);
  } else {
    player.ScaleViewportExt(x_num, x_denom, y_num, y_denom);
  }
}

// The records of one rectangle: clipping, ellipses and rectangles.
void PlayBox(std::uint16_t function, std::uint64_t, ByteReader& r, Player& player) {
  const Box box = ReadBoxBackwards(r);
  switch (function) {
    case kExcludeClipRect:
      return player.ExcludeClipRect(box);
    case kIntersectClipRect:
      return player.IntersectClipRect(box);
    case kEllipse:
      return player.Ellipse(box);
    default:
      return player.Rectangle(box);
  }
}

void PlayArc(std::uint16_t function, std::uint64_t, ByteReader& r, Player& player) {
  const QPointF end = ReadYX(r);
  const QPointF start = ReadYX(r);
  const Box box = ReadBoxBackwards(r);
  player.Arc(function == kArc   ? Player::ArcKind::kArc
             : function == kPie ? Player::ArcKind::kPie
                                : Player::ArcKind::kChord,
             box, start, end);
}

// Rounded rectangles, block fills and pixels.
void PlayFill(std::uint16_t function, std::uint64_t, ByteReader& r, Player& player) {
  if (function == kSetPixel) {
    const TColor color = r.U32();
    return player.SetPixel(ReadYX(r), color);
  }
  std::uint32_t rop = 0;
  if (function == kPatBlt) rop = r.U32();
  const double h = r.I16(), w = r.I16();
  if (function == kRoundRect) return player.RoundRect(ReadBoxBackwards(r), w, h);
  const QPointF p = ReadYX(r);
  player.PatBlt(Box{p.x(), p.y(), p.x() + w, p.y() + h}, rop);
}

void PlayPoly(std::uint16_t function, std::uint64_t, ByteReader& r, Player& player) {
  if (function != kPolyPolygon) {
    const QPolygonF points = ReadPoints(r, r.U16());
    if (function == kPolygon) return player.Polygon(points);
    return player.Polyline(points);
  }
  const std::uint16_t count = r.U16();
  std::vector<std::uint16_t> sizes(count);
  std::uint64_t total = 0;
  for (std::uint16_t& n : sizes) total += n = r.U16();
  if (total > kMaxPolyPoints || total * 4 > r.Remaining()) Refuse();
  std::vector<QPolygonF> polygons;
  polygons.reserve(count);
  for (std::uint16_t n : sizes) polygons.push_back(ReadPoints(r, n));
  player.PolyPolygon(polygons);
}

void PlayText(std::uint16_t function, std::uint64_t, ByteReader& r, Player& player) {
  if (function == kTextOut) return TextOut(r, player);
  ExtTextOut(r, player);
}

// Selecting and deleting objects.
void PlayUse(std::uint16_t function, std::uint64_t, ByteReader& r, Player& player) {
  const std::uint16_t index = r.U16();
  if (function == kDeleteObject) return player.Objects().Remove(index);
  if (const GdiObject* o = player.Objects().At(index)) player.Select(*o);
}

// The object a creating record describes.
GdiObject CreatedObject(std::uint16_t function, ByteReader& r) {
  GdiObject o;
  switch (function) {
    case kCreatePenIndirect:
      o.kind = GdiObject::Kind::kPen;
      o.pen.style = r.U16();
      o.pen.width = std::abs(r.I16());
      r.I16();  // unused y of the width
      o.pen.color = r.U32() & 0x00FFFFFF;
      break;
    case kCreateBrushIndirect:
      o.kind = GdiObject::Kind::kBrush;
      o.brush.style = r.U16();
      o.brush.color = r.U32() & 0x00FFFFFF;
      o.brush.hatch = r.U16();
      break;
    case kDibCreatePatternBrush:
      o.kind = GdiObject::Kind::kBrush;
      o.brush = PatternBrush(r);
      break;
    case kCreatePatternBrush:
      o.kind = GdiObject::Kind::kBrush;
      o.brush.style = kBsPattern;  // an old device-dependent bitmap: not played
      break;
    case kCreateFontIndirect:
      return ReadFont(r);
    default:
      break;  // palettes and regions take a slot
  }
  return o;
}

void PlayCreate(std::uint16_t function, std::uint64_t, ByteReader& r, Player& player) {
  player.Objects().AddAtLowestFree(CreatedObject(function, r));
}

// The handler of each record played.
constexpr auto kHandlers =
    HandlerTable<Handler, kStretchDib + 1>()
        .Add(PlayState, {kSaveDc, kRestoreDc, kSetBkMode, kSetMapMode, kSetRop2, kSetPolyFillMode,
                         kSetTextAlign, kSetBkColor, kSetTextColor})
        .Add(PlayPoint, {kSetWindowOrg, kSetWindowExt, kSetViewportOrg, kSetViewportExt,
                         kOffsetWindowOrg, kOffsetViewportOrg, kOffsetClipRgn, kMoveTo, kLineTo})
        .Add(PlayScale, {kScaleWindowExt, kScaleViewportExt})
        .Add(PlayBox, {kExcludeClipRect, kIntersectClipRect, kEllipse, kRectangle})
        .Add(PlayArc, {kArc, kPie, kChord})
        .Add(PlayFill, {kRoundRect, kPatBlt, kSetPixel})
        .Add(PlayPoly, {kPolygon, kPolyline, kPolyPolygon})
        .Add(PlayText, {kTextOut, kExtTextOut})
        .Add(Blit, {kDibBitBlt, kDibStretchBlt, kStretchDib})
        .Add(PlayUse, {kSelectObject, kDeleteObject})
        .Add(PlayCreate, {kCreatePenIndirect, kCreateBrushIndirect, kDibCreatePatternBrush,
                          kCreatePatternBrush, kCreateFontIndirect, kCreatePalette, kCreateRegion});

void PlayRecords(const std::vector<std::uint8_t>& bytes, const WmfLayout& layout, Player& player) {
  const ByteReader file(bytes.data(), bytes.size());
  ByteReader metafile = file.Slice(0, layout.end);
  std::uint64_t at = layout.records_at;
  for (std::uint64_t count = 1;; ++count) {
    if (count > kMaxRecords) Refuse();
    metafile.Seek(at);
    const std::uint64_t words = metafile.U32();
    const std::uint16_t function = metafile.U16();
    if (words < 3) Refuse();
    ByteReader params = metafile.Slice(at + 6, words * 2 - 6);
    at += words * 2;
    if (function == kEof) return;
    if (const Handler play = kHandlers.Of(function)) play(function, words, params, player);
  }
}

// The playback of a placeable metafile: device space is the image, and the
// records start with the bounding box mapped onto the image rectangle.
Playback PlaybackOf(const std::vector<std::uint8_t>& bytes) {
  const WmfLayout layout = ReadHeaders(bytes);
  Playback playback;
  playback.placement.width = layout.width;
  playback.placement.height = layout.height;
  playback.object_slots = layout.objects;
  playback.play = [layout](const std::vector<std::uint8_t>& file, Player& player) {
    player.SetMapMode(kMmAnisotropic);
    player.SetWindowOrg(layout.bounds.left, layout.bounds.top);
    player.SetWindowExt(layout.bounds.right - layout.bounds.left,
                        layout.bounds.bottom - layout.bounds.top);
    player.SetViewportOrg(0, 0);
    player.SetViewportExt(layout.width, layout.height);
    PlayRecords(file, layout, player);
  };
  return playback;
}

}  // namespace

std::unique_ptr<Picture> ReadWindowsMetafilePicture(std::vector<std::uint8_t> bytes) {
  return ReadMetafile(std::move(bytes), PlaybackOf);
}

}  // namespace kelvarn
