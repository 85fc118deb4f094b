// Painting: pens, brushes, the binary and ternary raster operations, and the
// records that paint blocks and bitmaps.
#include "image/metafile/raster.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <utility>

#include "image/metafile/player.h"

namespace kelvarn::metafile {

namespace {

// The ternary raster operations are known by their index byte (bits 16..23).
std::uint32_t RopIndex(std::uint32_t rop) { return (rop >> 16) & 0xFF; }

// Raster operations with a source bitmap that can be played.
std::optional<QPainter::CompositionMode> SourceRop(std::uint32_t rop) {
  using M = QPainter::CompositionMode;
  struct Entry {
    std::uint32_t index;
    M mode;
  };
  // The lookup uses the index byte alone: 0x00CC0020 gives 0xCC, and the bits above and below it
  // play no part. The copy maps to SourceOver because StretchDib marks key-coloured pixels by
  // alpha 0, which must leave the destination as it is.
  static constexpr Entry kModes[] = {
      {0xCC, M::CompositionMode_SourceOver},           // SRCCOPY
      {0xEE, M::RasterOp_SourceOrDestination},         // SRCPAINT
      {0x88, M::RasterOp_SourceAndDestination},        // SRCAND
      {0x66, M::RasterOp_SourceXorDestination},        // SRCINVERT
      {0x44, M::RasterOp_SourceAndNotDestination},     // SRCERASE
      {0x33, M::RasterOp_NotSource},                   // NOTSRCCOPY
      {0x11, M::RasterOp_NotSourceAndNotDestination},  // NOTSRCERASE
      {0xBB, M::RasterOp_NotSourceOrDestination},      // MERGEPAINT
  };
  for (const Entry& e : kModes)
    if (e.index == RopIndex(rop)) return e.mode;
  return std::nullopt;
}

// Bits 0, 1, 4 and 5 are the results for S = 0; shifting right by two brings those for S = 1 onto
// the same places. PATCOPY, 0xF0, gives 0x30 on both sides, so it has no source. SRCCOPY, 0xCC,
// gives 0x00 against 0x33, so it has one.
bool HasSource(std::uint32_t rop) {
  // A ternary operation uses its source when its truth table differs
  // between S = 0 and S = 1 (bit P*4 + S*2 + D of the index byte).
  const std::uint32_t t = RopIndex(rop);
  return (t & 0x33) != ((t >> 2) & 0x33);
}

}  // namespace

// An empty result means that nothing is to be painted; callers must test it before touching the
// painter. The table is indexed by rop2 - 1, so the entry for R2_NOP is a filler that keeps the
// later ones in their places.
std::optional<QPainter::CompositionMode> Rop2Mode(std::uint32_t rop2) {
  using M = QPainter::CompositionMode;
  static constexpr M kModes[] = {
      M::RasterOp_ClearDestination,            // R2_BLACK
      M::RasterOp_NotSourceAndNotDestination,  // R2_NOTMERGEPEN
      M::RasterOp_NotSourceAndDestination,     // R2_MASKNOTPEN
      M::RasterOp_NotSource,                   // R2_NOTCOPYPEN
      M::RasterOp_SourceAndNotDestination,     // R2_MASKPENNOT
      M::RasterOp_NotDestination,              // R2_NOT
      M::RasterOp_SourceXorDestination,        // R2_XORPEN
      M::RasterOp_NotSourceOrNotDestination,   // R2_NOTMASKPEN
      M::RasterOp_SourceAndDestination,        // R2_MASKPEN
      M::RasterOp_NotSourceXorDestination,     // R2_NOTXORPEN
      M::CompositionMode_SourceOver,           // R2_NOP (not drawn)
      M::RasterOp_NotSourceOrDestination,      // R2_MERGENOTPEN
      M::CompositionMode_SourceOver,           // R2_COPYPEN
      M::RasterOp_SourceOrNotDestination,      // R2_MERGEPENNOT
      M::RasterOp_SourceOrDestination,         // R2_MERGEPEN
      M::RasterOp_SetDestination,              // R2_WHITE
  };
  if (rop2 == 11) return std::nullopt;  // R2_NOP
  // Values outside 1..16 paint as R2_COPYPEN. The test has to come before the lookup: rop2 is
  // unsigned, and 0 - 1 would wrap to a huge index.
  if (rop2 < 1 || rop2 > 16) return M::CompositionMode_SourceOver;
  return kModes[rop2 - 1];
}

// ---------------------------------------------------------------------------
// Pens and brushes

double Player::PenWidthInPixels() const {
  // The scale is the length that one logical x unit has on the image, so it holds under rotation,
  // while the y scale has no influence. A pen 3 wide at 2.5 pixels per unit gives 7.5, rounded to
  // 8. The cap bounds the width under extreme mappings: on a 100 x 50 image it is 416.
  const QTransform t = Transform();
  const double w = std::abs(dc_.pen.width) * std::hypot(t.m11(), t.m12());
  const double most = 4.0 * std::max(placement_.width, placement_.height) + 16;
  return std::min(std::round(w), most);
}

// Widths that round to 0 or 1 count as thin. The null style would fall through to a solid line
// here, so Paint tests for it and does not stroke at all.
QPen Player::MakePen() const {
  const double w = PenWidthInPixels();
  const bool wide = w > 1;
  QPen pen(ToQColor(dc_.pen.color));
  pen.setWidthF(wide ? w : 0);  // 0: one pixel whatever the scale
  // Pens made by CreatePen draw dashes only when one pixel wide.
  const bool dashes = !wide || (dc_.pen.style & kPsGeometric) != 0;
  switch (dashes ? dc_.pen.style & kPsStyleMask : kPsSolid) {
    case kPsDash:
      pen.setStyle(Qt::DashLine);
      break;
    case kPsDot:
    case kPsAlternate:
      pen.setStyle(Qt::DotLine);
      break;
    case kPsDashDot:
      pen.setStyle(Qt::DashDotLine);
      break;
    case kPsDashDotDot:
      pen.setStyle(Qt::DashDotDotLine);
      break;
    default:
      pen.setStyle(Qt::SolidLine);
      break;
  }
  // Thin pens keep QPen's default cap and join. For wide ones, round is the fallback when the
  // style bits name neither of the other two.
  if (wide) {
    switch (dc_.pen.style & kPsEndCapMask) {
      case kPsEndCapSquare:
        pen.setCapStyle(Qt::SquareCap);
        break;
      case kPsEndCapFlat:
        pen.setCapStyle(Qt::FlatCap);
        break;
      default:
        pen.setCapStyle(Qt::RoundCap);
        break;
    }
    switch (dc_.pen.style & kPsJoinMask) {
      case kPsJoinBevel:
        pen.setJoinStyle(Qt::BevelJoin);
        break;
      case kPsJoinMiter:
        pen.setJoinStyle(Qt::MiterJoin);
        break;
      default:
        pen.setJoinStyle(Qt::RoundJoin);
        break;
    }
  }
  return pen;
}

// Paint, PaintFigure and PatBlt ask this before they call MakeBrush. A pattern style without a
// pattern counts as no brush, since MakeBrush would otherwise fall through to a solid fill in the
// brush colour.
bool Player::HasBrush() const {
  switch (dc_.brush.style) {
    case kBsSolid:
    case kBsHatched:
      return true;
    case kBsDibPattern:
    case kBsDibPatternPt:
      return dc_.brush.pattern != nullptr;
    default:
      return false;
  }
}

QBrush Player::MakeBrush() const {
  const LogBrush& b = dc_.brush;
  if (b.style == kBsHatched) {
    static constexpr Qt::BrushStyle kHatches[] = {Qt::HorPattern,   Qt::VerPattern,
                                                  Qt::FDiagPattern, Qt::BDiagPattern,
                                                  Qt::CrossPattern, Qt::DiagCrossPattern};
    // Hatch numbers from 6 up lie outside the table and fill solid in the brush colour.
    return b.hatch < 6 ? QBrush(ToQColor(b.color), kHatches[b.hatch]) : QBrush(ToQColor(b.color));
  }
  if (b.pattern) {
    if (!b.pattern->image) {
      const Dib& d = b.pattern->dib;
      // The decoded image stays with the pattern, so later fills through it skip the decoding. A
      // null result is kept too, and a failed decode is not tried again.
      b.pattern->image = d.Decode(QRect(0, 0, d.Width(), d.Height()));
    }
    // A default QBrush has no style and fills nothing, so an undecodable pattern leaves the
    // interior unpainted.
    return b.pattern->image->isNull() ? QBrush() : QBrush(*b.pattern->image);
  }
  return QBrush(ToQColor(b.color));
}

// All charges come before the Drawing() test, so the checking pass meets the same limits as the
// drawing pass. The shape is taken by value because its fill rule is set here, from the state at
// the time of painting.
void Player::Paint(QPainterPath shape, bool fill, bool stroke, std::uint64_t points) {
  const bool brush = fill && HasBrush();
  const bool pen = stroke && (dc_.pen.style & kPsStyleMask) != kPsNull;
  const auto mode = Rop2Mode(dc_.rop2);
  if ((!brush && !pen) || !mode) {
    // Nothing becomes visible, but the points still count as work; the empty rectangle adds no
    // image area.
    Charge(points, QRectF());
    return;
  }
  // A Bézier curve lies within the hull of its control points, so this rectangle holds the curve
  // without solving for its extremes.
  QRectF bounds = shape.controlPointRect();
  if (pen) {
    const double m = PenWidthInPixels() / 2 + 1;
    bounds.adjust(-m, -m, m, m);
    // Miter joins and square caps reach past half the width.
    const double more = PenWidthInPixels() * 1.5;
    // For a pen 4 pixels wide, m is 3 and more is 6, so Drawn() grows by 9 pixels on each side
    // while the work is charged on the narrower bounds.
    MayDraw(bounds.adjusted(-more, -more, more, more));
  }
  Charge(points, bounds);
  // Pattern pixels are charged at each use, decoded already or not, which keeps the count
  // independent of the cached image.
  if (brush && dc_.brush.pattern) {
    const Dib& d = dc_.brush.pattern->dib;
    ChargeWork(static_cast<double>(d.Width()) * d.Height());
  }
  if (!Drawing() || !InRange(bounds)) return;
  // The player's fill mode replaces whatever rule the shape arrived with; it affects the interior,
  // not the stroke.
  shape.setFillRule(dc_.poly_fill == kWinding ? Qt::WindingFill : Qt::OddEvenFill);
  painter_->setCompositionMode(*mode);
  if (brush) {
    // In opaque mode the gaps of a hatched brush are filled with the background colour; in
    // transparent mode the image shows through.
    painter_->setBackgroundMode(dc_.bk_mode == kOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
    painter_->setBackground(ToQColor(dc_.bk_color));
    painter_->fillPath(shape, MakeBrush());
  }
  // Stroking follows filling, so the half of the outline that lies inside the shape is not painted
  // over.
  if (pen) painter_->strokePath(shape, MakePen());
  // Other drawing, such as the image in GradientFill, relies on finding the default mode here.
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Needs a painter, so callers in the checking pass must return before this. The shape's own fill
// rule applies, and a shape out of device range is dropped without a trace.
void Player::FillShape(const QPainterPath& shape, const QBrush& brush,
                       QPainter::CompositionMode mode) {
  if (!InRange(shape.controlPointRect())) return;
  painter_->setCompositionMode(mode);
  painter_->fillPath(shape, brush);
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Interior and outline are filled as two areas that do not overlap, so an operation such as XOR
// acts once on each pixel. The work charged here is the pattern's alone, not the figure's points
// or area.
void Player::PaintFigure(const QPainterPath& outer, const QPainterPath& inner) {
  const bool brush = HasBrush();
  if (brush && dc_.brush.pattern) {
    const Dib& d = dc_.brush.pattern->dib;
    ChargeWork(static_cast<double>(d.Width()) * d.Height());
  }
  const auto mode = Rop2Mode(dc_.rop2);
  if (!Drawing() || !mode || !InRange(outer.controlPointRect())) return;
  if (brush) {
    painter_->setBackgroundMode(dc_.bk_mode == kOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
    painter_->setBackground(ToQColor(dc_.bk_color));
    FillShape(inner, MakeBrush(), *mode);
  }
  // Under the odd-even rule the area inside both outlines is crossed twice and left out. An outer
  // square of 10 pixels around an inner one of 8 leaves a ring of 100 - 64 = 36 pixels.
  QPainterPath ring = outer;
  ring.addPath(inner);
  ring.setFillRule(Qt::OddEvenFill);
  FillShape(ring, QBrush(ToQColor(dc_.pen.color)), *mode);
}

// ---------------------------------------------------------------------------
// Pixels, blocks and bitmaps

void Player::SetPixel(QPointF p, TColor color) {
  // The point is rounded to a whole pixel: (10.4, 7.6) on the image paints the pixel at (10, 8).
  // The colour is copied whatever binary raster operation is set.
  const QPointF q = ToImage(p);
  const QRectF r(std::round(q.x()), std::round(q.y()), 1, 1);
  Charge(1, r);
  if (!Drawing()) return;
  QPainterPath s;
  s.addRect(r);
  FillShape(s, QBrush(ToQColor(color)), QPainter::CompositionMode_SourceOver);
}

void Player::PatBlt(const Box& box, std::uint32_t rop) {
  using M = QPainter::CompositionMode;
  QBrush brush;
  M mode = M::CompositionMode_SourceOver;
  switch (RopIndex(rop)) {
    case 0xF0:  // PATCOPY
    case 0x5A:  // PATINVERT
      // Without a brush the record is dropped before anything is charged, alike in both passes.
      if (!HasBrush()) return;
      mode =
          RopIndex(rop) == 0xF0 ? M::CompositionMode_SourceOver : M::RasterOp_SourceXorDestination;
      break;
    case 0x55:  // DSTINVERT
      mode = M::RasterOp_NotDestination;
      break;
    case 0x00:  // BLACKNESS
      brush = QBrush(Qt::black);
      break;
    case 0xFF:  // WHITENESS
      brush = QBrush(Qt::white);
      break;
    default:
      return;
  }
  QPainterPath s;
  // Mapping the four corners as a polygon serves turned mappings as well, and corners given in any
  // order enclose the same area.
  s.addPolygon(Transform().map(
      QPolygonF(QRectF(QPointF(box.left, box.top), QPointF(box.right, box.bottom)))));
  s.closeSubpath();
  Charge(4, s.controlPointRect());
  if (!Drawing()) return;
  if (RopIndex(rop) == 0xF0 || RopIndex(rop) == 0x5A) {
    // Fetching the brush waits until here so that the checking pass, which has returned by now,
    // decodes no pattern.
    brush = MakeBrush();
  } else if (RopIndex(rop) == 0x55) {
    // Inverting ignores the source colour, but the brush needs a style: the default QBrush would
    // fill nothing.
    brush = QBrush(Qt::black);
  }
  painter_->setBackgroundMode(dc_.bk_mode == kOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
  painter_->setBackground(ToQColor(dc_.bk_color));
  FillShape(s, brush, mode);
}

void Player::StretchDib(const QRectF& dest, const Dib& dib, const QRectF& source, bool from_bottom,
                        std::uint32_t rop, std::optional<TColor> key) {
  // Operations without a source become a block fill of the destination, whatever the bitmap or
  // source rectangle holds. PatBlt takes corners in any order, so negative sizes can pass
  // unchanged.
  if (!HasSource(rop)) {
    PatBlt(Box{dest.x(), dest.y(), dest.x() + dest.width(), dest.y() + dest.height()}, rop);
    return;
  }
  const auto mode = SourceRop(rop);
  if (!mode) return;
  double sx = source.x(), sy = source.y(), sw = source.width(), sh = source.height();
  double dx = dest.x(), dy = dest.y(), dw = dest.width(), dh = dest.height();
  // The sizes are divisors further down, and an empty rectangle has nothing to copy.
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return;
  bool mirror_x = false, mirror_y = false;
  // Each negative size is turned positive by moving the origin: x 30 with width -10 becomes x 20
  // with width 10. The flags toggle, so negative widths in both source and destination cancel out.
  if (sw < 0) {
    sx += sw;
    sw = -sw;
    mirror_x = !mirror_x;
  }
  if (sh < 0) {
    sy += sh;
    sh = -sh;
    mirror_y = !mirror_y;
  }
  if (dw < 0) {
    dx += dw;
    dw = -dw;
    mirror_x = !mirror_x;
  }
  if (dh < 0) {
    dy += dh;
    dh = -dh;
    mirror_y = !mirror_y;
  }
  // Converts to rows counted from the top, and needs sh positive already. In a bitmap 100 rows
  // high, y 10 with height 20 becomes 70.
  if (from_bottom && !dib.TopDown()) sy = dib.Height() - sy - sh;

  // The part of the source inside the bitmap, and where it lands.
  const double x0 = std::max(std::floor(sx), 0.0), y0 = std::max(std::floor(sy), 0.0);
  const double x1 = std::min(std::ceil(sx + sw), static_cast<double>(dib.Width()));
  const double y1 = std::min(std::ceil(sy + sh), static_cast<double>(dib.Height()));
  // Past this point the part is at least one pixel each way and inside the bitmap, so the casts
  // for Decode are in range.
  if (x1 <= x0 || y1 <= y0) return;
  // Fractions of the source rectangle carry the cut over to the destination. Source x -5, width
  // 20, on a bitmap 15 wide gives 0.25 to 1; a destination at 100, 40 wide, is then painted from
  // 110 to 140. Mirrored, the fractions become 0 to 0.75, and it runs from 100 to 130.
  double fx0 = (x0 - sx) / sw, fx1 = (x1 - sx) / sw;
  double fy0 = (y0 - sy) / sh, fy1 = (y1 - sy) / sh;
  if (mirror_x) std::tie(fx0, fx1) = std::pair(1 - fx1, 1 - fx0);
  if (mirror_y) std::tie(fy0, fy1) = std::pair(1 - fy1, 1 - fy0);
  const QRectF part(dx + dw * fx0, dy + dh * fy0, dw * (fx1 - fx0), dh * (fy1 - fy0));
  const QTransform t = Transform();
  const QRectF bounds = t.mapRect(part);
  Charge(4, bounds);
  // Decoding costs source pixels, which the destination's area does not show: a large bitmap may
  // land on a single pixel.
  ChargeWork((x1 - x0) * (y1 - y0));
  if (!Drawing() || !InRange(bounds)) return;
  QImage image = dib.Decode(QRect(static_cast<int>(x0), static_cast<int>(y0),
                                  static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)));
  if (image.isNull()) return;
  if (mirror_x || mirror_y) image = image.mirrored(mirror_x, mirror_y);
  if (key) {
    // The key colour's pixels become transparent; scaling picks whole
    // pixels, so no other pixel is blended with them.
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) return;
    // qRgb sets alpha to 255, matching opaque ARGB32 pixels; writing 0 then clears colour and
    // alpha together.
    const QRgb transparent = qRgb(static_cast<int>(RedOf(*key)), static_cast<int>(GreenOf(*key)),
                                  static_cast<int>(BlueOf(*key)));
    for (int y = 0; y < image.height(); ++y) {
      QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x)
        if (row[x] == transparent) row[x] = 0;
    }
  }
  painter_->save();
  // `part` is in logical units, so the painter does the scaling and turning. Restoring brings back
  // both the transform and the composition mode, since the other shapes here are already in image
  // pixels.
  painter_->setTransform(t);
  painter_->setCompositionMode(*mode);
  painter_->drawImage(part, image);
  painter_->restore();
}

}  // namespace kelvarn::metafile

namespace kelvarn::metafile {

namespace {

// A colour channel of 16 bits (GDI's COLOR16) from a colour's 8.
double Channel16(unsigned c) { return c * 256.0; }

// The colour of the channels (16 bits each) blended by `w` (summing to 1).
QRgb Blend(const std::array<TColor, 3>& colors, const std::array<double, 3>& w) {
  int rgb[3];
  for (int k = 0; k < 3; ++k) {
    double v = 0;
    for (int i = 0; i < 3; ++i) {
      const TColor c = colors[static_cast<std::size_t>(i)];
      const unsigned channel = k == 0 ? RedOf(c) : k == 1 ? GreenOf(c) : BlueOf(c);
      v += w[static_cast<std::size_t>(i)] * Channel16(channel);
    }
    // Dropping the low 8 bits truncates: halfway from 0 to 255 is 32640, which gives 127. The
    // clamp catches rounding errors in the weights.
    rgb[k] = std::clamp(static_cast<int>(v) >> 8, 0, 255);
  }
  return qRgb(rgb[0], rgb[1], rgb[2]);
}

}  // namespace

void Player::GradientFill(const std::vector<GradientVertex>& vertices,
                          const std::vector<std::array<std::uint32_t, 3>>& meshes,
                          std::uint32_t mode) {
  if (mode > kGradientTriangle) return;
  const QTransform t = Transform();
  bool invertible = false;
  // The inverse takes pixels back to logical points. Under a singular mapping the meshes are still
  // charged, but not drawn.
  const QTransform back = t.inverted(&invertible);
  const bool triangles = mode == kGradientTriangle;
  for (const auto& mesh : meshes) {
    const GradientVertex& a = vertices[mesh[0]];
    const GradientVertex& b = vertices[mesh[1]];
    // Rectangles give two indices, so the third corner repeats the second instead of reading
    // mesh[2]; its weight stays 0.
    const GradientVertex& c = vertices[triangles ? mesh[2] : mesh[1]];
    QPainterPath shape;
    if (triangles) {
      shape.addPolygon(t.map(QPolygonF({a.point, b.point, c.point})));
      shape.closeSubpath();
    } else if (t.m12() == 0 && t.m21() == 0) {
      shape.addRect(QRectF(PixelRect(Box{a.point.x(), a.point.y(), b.point.x(), b.point.y()})));
    } else {
      shape.addPolygon(t.map(QPolygonF(QRectF(a.point, b.point))));
      shape.closeSubpath();
    }
    // Cutting to the image bounds both the work charged and the size of the buffer filled below.
    QRect bounds = shape.controlPointRect().toAlignedRect().intersected(
        QRect(0, 0, placement_.width, placement_.height));
    Charge(triangles ? 3 : 2, QRectF(bounds));
    if (!Drawing() || !invertible || bounds.isEmpty() || !InRange(shape.controlPointRect()))
      continue;
    // Narrowing comes after Charge, so the count does not depend on the area. Colours follow from
    // absolute pixel positions, so the remaining pixels come out the same.
    if (!area_.isEmpty()) bounds &= area_;
    if (bounds.isEmpty()) continue;
    QImage fill(bounds.size(), QImage::Format_RGB32);
    if (fill.isNull()) continue;
    // Each pixel's colour at its centre, in logical units: across or down a
    // rectangle, by the barycentric weights of a triangle.
    const QPointF p0 = a.point, p1 = b.point, p2 = c.point;
    // Twice the signed area of the triangle: (0,0), (4,0), (0,4) gives 16, and the point (1,1)
    // then gets the weights 0.5, 0.25 and 0.25. For corners on one line it is 0, and the whole
    // weight goes to the third colour.
    const double det =
        (p1.y() - p2.y()) * (p0.x() - p2.x()) + (p2.x() - p1.x()) * (p0.y() - p2.y());
    const std::array<TColor, 3> colors = {a.color, b.color, c.color};
    for (int y = 0; y < bounds.height(); ++y) {
      QRgb* row = reinterpret_cast<QRgb*>(fill.scanLine(y));
      for (int x = 0; x < bounds.width(); ++x) {
        const QPointF l = back.map(QPointF(bounds.left() + x + 0.5, bounds.top() + y + 0.5));
        std::array<double, 3> w = {0, 0, 0};
        if (triangles) {
          if (det != 0) {
            w[0] =
                ((p1.y() - p2.y()) * (l.x() - p2.x()) + (p2.x() - p1.x()) * (l.y() - p2.y())) / det;
            w[1] =
                ((p2.y() - p0.y()) * (l.x() - p2.x()) + (p0.x() - p2.x()) * (l.y() - p2.y())) / det;
          }
          // Pixel centres may lie outside the triangle. Bounding the second weight by what the
          // first leaves keeps the third from going negative and the sum at 1.
          w[0] = std::clamp(w[0], 0.0, 1.0);
          w[1] = std::clamp(w[1], 0.0, 1.0 - w[0]);
          w[2] = 1 - w[0] - w[1];
        } else {
          const bool across = mode == kGradientRectH;
          const double from = across ? p0.x() : p0.y(), to = across ? p1.x() : p1.y();
          const double at = across ? l.x() : l.y();
          // From 10 to 30, a pixel at 15 gets 0.25. Reversed corners work too, as both differences
          // change sign; a rectangle without extent takes the first colour.
          const double f = to == from ? 0 : std::clamp((at - from) / (to - from), 0.0, 1.0);
          w = {1 - f, f, 0};
        }
        row[x] = Blend(colors, w);
      }
    }
    painter_->save();
    // The buffer covers the whole bounding rectangle, so the shape has to cut it out. Intersecting
    // keeps the current clip region in force, and restoring removes the shape before the next
    // mesh.
    painter_->setClipPath(shape, Qt::IntersectClip);
    painter_->drawImage(bounds.topLeft(), fill);
    painter_->restore();
  }
}

}  // namespace kelvarn::metafile
