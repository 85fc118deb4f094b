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
  if (n * 4 > r.Remaining()) Refuse();
  if (n > kMaxPolyPoints) RefuseBeyondLimits();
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
// not played. The record carries a bitmap whatever its style says
// (BS_PATTERN as well as BS_DIBPATTERN).
LogBrush PatternBrush(ByteReader& r) {
  r.U16();  // style
  const std::uint16_t usage = r.U16();
  return PatternBrushOf(ReadPackedDib(r.Rest(), usage));
}

void TextOut(std::uint32_t, const ByteReader&, ByteReader& r, Player& player) {
  const std::uint16_t length = r.U16();
  ByteReader text = r.Take(length);
  r.Skip(length % 2);
  TextRun run;
  run.reference = ReadYX(r);
  run.text = player.AnsiText(text.Data(), text.Size());
  player.Text(run);
}

void ExtTextOut(std::uint32_t, const ByteReader&, ByteReader& r, Player& player) {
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
void Blit(std::uint32_t function, const ByteReader& record, ByteReader& r, Player& player) {
  const std::uint64_t words = record.Size() / 2;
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

void PlayScale(std::uint32_t function, const ByteReader&, ByteReader& r, Player& player) {
  const double y_denom = r.I16(), y_num = r.I16(), x_denom = r.I16(), x_num = r.I16();
  if (function == kScaleWindowExt) {
    player.ScaleWindowExt(x_num, x_denom, y_num, y_denom);
  } else {
    player.ScaleViewportExt(x_num, x_denom, y_num, y_denom);
  }
}

void PlayArc(std::uint32_t function, const ByteReader&, ByteReader& r, Player& player) {
  const QPointF end = ReadYX(r);
  const QPointF start = ReadYX(r);
  const Box box = ReadBoxBackwards(r);
  player.Arc(function == kArc   ? Player::ArcKind::kArc
             : function == kPie ? Player::ArcKind::kPie
                                : Player::ArcKind::kChord,
             box, start, end);
}

void PlayRoundRect(std::uint32_t, const ByteReader&, ByteReader& r, Player& player) {
  const double h = r.I16(), w = r.I16();
  player.RoundRect(ReadBoxBackwards(r), w, h);
}

void PlayPatBlt(std::uint32_t, const ByteReader&, ByteReader& r, Player& player) {
  const std::uint32_t rop = r.U32();
  const double h = r.I16(), w = r.I16();
  const QPointF p = ReadYX(r);
  player.PatBlt(Box{p.x(), p.y(), p.x() + w, p.y() + h}, rop);
}

void PlaySetPixel(std::uint32_t, const ByteReader&, ByteReader& r, Player& player) {
  const TColor color = r.U32();
  player.SetPixel(ReadYX(r), color);
}

void PlayPoly(std::uint32_t function, const ByteReader&, ByteReader& r, Player& player) {
  const QPolygonF points = ReadPoints(r, r.U16());
  if (function == kPolygon) {
    player.Polygon(points);
  } else {
    player.Polyline(points);
  }
}

void PlayPolyPolygon(std::uint32_t, const ByteReader&, ByteReader& r, Player& player) {
  const std::uint16_t count = r.U16();
  std::vector<std::uint16_t> sizes(count);
  std::uint64_t total = 0;
  for (std::uint16_t& n : sizes) total += n = r.U16();
  if (total * 4 > r.Remaining()) Refuse();
  if (total > kMaxPolyPoints) RefuseBeyondLimits();
  std::vector<QPolygonF> polygons;
  polygons.reserve(count);
  for (std::uint16_t n : sizes) polygons.push_back(ReadPoints(r, n));
  player.PolyPolygon(polygons);
}

void PlaySelect(std::uint32_t, const ByteReader&, ByteReader& r, Player& player) {
  if (const GdiObject* o = player.Objects().At(r.U16())) player.Select(*o);
}

void PlayDelete(std::uint32_t, const ByteReader&, ByteReader& r, Player& player) {
  player.Objects().Remove(r.U16());
}

// The object a creating record describes.
GdiObject CreatedObject(std::uint32_t function, ByteReader& r) {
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
      return ReadFont(r, FontValues::k16Bit);
    default:
      break;  // palettes and regions take a slot
  }
  return o;
}

void PlayCreate(std::uint32_t function, const ByteReader&, ByteReader& r, Player& player) {
  player.Objects().AddAtLowestFree(CreatedObject(function, r));
}

using B = ByteReader;
using P = Player;

// The handler of each record played.
constexpr auto kHandlers =
    HandlerTable<kStretchDib + 1>()
        .Add(PlayStep<&P::SaveDc>, {kSaveDc})
        .Add(PlayValue<&B::I16, &P::RestoreDc>, {kRestoreDc})
        .Add(PlayValue<&B::U16, &P::SetBkMode>, {kSetBkMode})
        .Add(PlayValue<&B::U16, &P::SetMapMode>, {kSetMapMode})
        .Add(PlayValue<&B::U16, &P::SetRop2>, {kSetRop2})
        .Add(PlayValue<&B::U16, &P::SetPolyFillMode>, {kSetPolyFillMode})
        .Add(PlayValue<&B::U16, &P::SetTextAlign>, {kSetTextAlign})
        .Add(PlayValue<&B::U32, &P::SetBkColor>, {kSetBkColor})
        .Add(PlayValue<&B::U32, &P::SetTextColor>, {kSetTextColor})
        .Add(PlayXY<ReadYX, &P::SetWindowOrg>, {kSetWindowOrg})
        .Add(PlayXY<ReadYX, &P::SetWindowExt>, {kSetWindowExt})
        .Add(PlayXY<ReadYX, &P::SetViewportOrg>, {kSetViewportOrg})
        .Add(PlayXY<ReadYX, &P::SetViewportExt>, {kSetViewportExt})
        .Add(PlayXY<ReadYX, &P::OffsetWindowOrg>, {kOffsetWindowOrg})
        .Add(PlayXY<ReadYX, &P::OffsetViewportOrg>, {kOffsetViewportOrg})
        .Add(PlayXY<ReadYX, &P::OffsetClip>, {kOffsetClipRgn})
        .Add(PlayScale, {kScaleWindowExt, kScaleViewportExt})
        .Add(PlayValue<ReadYX, &P::MoveTo>, {kMoveTo})
        .Add(PlayValue<ReadYX, &P::LineTo>, {kLineTo})
        .Add(PlayValue<ReadBoxBackwards, &P::ExcludeClipRect>, {kExcludeClipRect})
        .Add(PlayValue<ReadBoxBackwards, &P::IntersectClipRect>, {kIntersectClipRect})
        .Add(PlayValue<ReadBoxBackwards, &P::Ellipse>, {kEllipse})
        .Add(PlayValue<ReadBoxBackwards, &P::Rectangle>, {kRectangle})
        .Add(PlayArc, {kArc, kPie, kChord})
        .Add(PlayRoundRect, {kRoundRect})
        .Add(PlayPatBlt, {kPatBlt})
        .Add(PlaySetPixel, {kSetPixel})
        .Add(PlayPoly, {kPolygon, kPolyline})
        .Add(PlayPolyPolygon, {kPolyPolygon})
        .Add(TextOut, {kTextOut})
        .Add(ExtTextOut, {kExtTextOut})
        .Add(Blit, {kDibBitBlt, kDibStretchBlt, kStretchDib})
        .Add(PlaySelect, {kSelectObject})
        .Add(PlayDelete, {kDeleteObject})
        .Add(PlayCreate, {kCreatePenIndirect, kCreateBrushIndirect, kDibCreatePatternBrush,
                          kCreatePatternBrush, kCreateFontIndirect, kCreatePalette, kCreateRegion});

void PlayRecords(const std::vector<std::uint8_t>& bytes, const WmfLayout& layout, Player& player) {
  const ByteReader file(bytes.data(), bytes.size());
  ByteReader metafile = file.Slice(0, layout.end);
  std::uint64_t at = layout.records_at;
  for (std::uint64_t count = 1;; ++count) {
    if (count > kMaxRecords) RefuseBeyondLimits();
    metafile.Seek(at);
    const std::uint64_t words = metafile.U32();
    const std::uint16_t function = metafile.U16();
    if (words < 3) Refuse();
    const ByteReader record = metafile.Slice(at, words * 2);
    ByteReader params = record.Slice(6, words * 2 - 6);
    at += words * 2;
    if (function == kEof) return;
    if (const RecordHandler play = kHandlers.Of(function))
      PlayOrSkip(play, function, record, params, player);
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
