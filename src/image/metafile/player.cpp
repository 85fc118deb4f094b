// The device context: set-up, mapping, attributes, selected objects, saved
// states, shapes, clipping and paths.
#include "image/metafile/player.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <numbers>
#include <utility>

#include "image/metafile/raster.h"

namespace kelvarn::metafile {

namespace {

// Transforms whose elements stay finite and below 1e30: anything beyond
// comes only from absurd scale factors and refuses the file.
bool Sane(const QTransform& t) {
  // A non-finite or huge element refuses the file in the callers. The finiteness test is needed
  // beside the bound because NaN compares false with 1e30 and would pass the second test alone.
  for (const double v : {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()}) {
    if (!std::isfinite(v) || std::abs(v) > 1e30) return false;
  }
  return true;
}

bool Singular(const QTransform& t) {
  // A zero determinant squeezes the plane onto a line or a point. The world transform setters then
  // keep the transform they had, so this case does not refuse the file the way a failed Sane does.
  const double d = t.m11() * t.m22() - t.m12() * t.m21();
  return d == 0 || !std::isfinite(d);
}

// Clamping to a billion before the cast keeps the conversion to int defined, and leaves room for
// the subtraction in WholePixels. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int Clamped(double v) { return static_cast<int>(std::clamp(std::round(v), -1e9, 1e9)); }

// The image pixels of a rectangle of image coordinates, its edges rounded.
QRect WholePixels(const QRectF& r) {
  // QRect takes its second corner as the last pixel inside, hence the -1. Edges 10.4 and 20.6
  // round to 10 and 21 and give pixels 10 to 20; two edges that round alike give an empty
  // rectangle.
  return QRect(QPoint(Clamped(r.left()), Clamped(r.top())),
               QPoint(Clamped(r.right()) - 1, Clamped(r.bottom()) - 1));
}

}  // namespace

// ---------------------------------------------------------------------------
// Player: set-up and mapping

Player::Player(const Placement& placement, std::uint64_t object_slots, QImage* target,
               const QRect& area)
    : placement_(placement), objects_(object_slots), area_(area) {
  // Qt can use fonts only under a GUI application object. A plain QCoreApplication, or none at
  // all, leaves this false.
  fonts_ = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
  // The checking pass gives no target, so no painter is made and the records only run through the
  // state. When there is one, ApplyClip runs at once, so that even drawing ahead of the first clip
  // record stays within area_.
  if (target != nullptr) {
    painter_ = std::make_unique<QPainter>(target);
    painter_->setRenderHint(QPainter::Antialiasing, false);
    painter_->setRenderHint(QPainter::TextAntialiasing, false);
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
    ApplyClip();
  }
}

Player::~Player() {
  // Ends painting while the image is still there: the painter only borrows it, so the caller must
  // keep the image alive longer than the player.
  if (painter_) painter_->end();
}

bool Player::Anisotropic() const {
  // True for the isotropic mode too: these are the two modes in which PageTransform reads the
  // extents, and the extent setters do nothing in the others.
  return dc_.map_mode == kMmIsotropic || dc_.map_mode == kMmAnisotropic;
}

QTransform Player::PageTransform() const {
  double sx = 1, sy = 1;
  const double mx = placement_.device_per_mm_x, my = placement_.device_per_mm_y;
  auto fixed = [&](double mm_per_unit) {
    // With 4 device units to the millimetre, kMmLoMetric gives 0.1 * 4 = 0.4, so 100 logical units
    // span 40 device units.
    sx = mm_per_unit * mx;
    sy = -mm_per_unit * my;  // y grows upward
  };
  switch (dc_.map_mode) {
    case kMmLoMetric:
      fixed(0.1);
      break;
    case kMmHiMetric:
      fixed(0.01);
      break;
    case kMmLoEnglish:
      fixed(0.254);
      break;
    case kMmHiEnglish:
      fixed(0.0254);
      break;
    case kMmTwips:
      fixed(25.4 / 1440);
      break;
    case kMmIsotropic:
    case kMmAnisotropic:
      // The divisors rely on SetWindowExt, which turns zero extents away; ScaleWindowExt goes
      // through it for the same reason.
      sx = dc_.viewport_ext.x() / dc_.window_ext.x();
      sy = dc_.viewport_ext.y() / dc_.window_ext.y();
      if (dc_.map_mode == kMmIsotropic) {
        // Equal units both ways: the smaller scale wins, signs stay.
        const double m = std::min(std::abs(sx), std::abs(sy));
        // Scales of 2 and -0.5 become 0.5 and -0.5: the size is shared, while each axis keeps its
        // own direction.
        sx = std::copysign(m, sx);
        sy = std::copysign(m, sy);
      }
      break;
    default:
      break;
  }
  // The offset puts the window origin on the viewport origin. With window origin 100, viewport
  // origin 10 and scale 0.5 it is 10 - 50 = -40, and logical 100 maps to 50 - 40 = 10.
  return QTransform(sx, 0, 0, sy, dc_.viewport_org.x() - dc_.window_org.x() * sx,
                    dc_.viewport_org.y() - dc_.window_org.y() * sy);
}

QTransform Player::Transform() const {
  // QTransform products apply from left to right: world, then page, then device to image. The
  // product is made afresh on each call, so a changed origin, extent or mode takes effect with the
  // next record.
  return dc_.world * PageTransform() * placement_.device_to_image;
}

void Player::SetMapMode(std::uint32_t mode) {
  // An unknown mode leaves the current one in force. The extents are not reset here, so those set
  // earlier count again when a mode that reads them returns.
  if (mode >= kMmText && mode <= kMmAnisotropic) dc_.map_mode = mode;
}

void Player::SetWindowOrg(double x, double y) { dc_.window_org = QPointF(x, y); }

void Player::SetWindowExt(double x, double y) {
  if (Anisotropic() && x != 0 && y != 0) dc_.window_ext = QPointF(x, y);
}

void Player::SetViewportOrg(double x, double y) { dc_.viewport_org = QPointF(x, y); }

void Player::SetViewportExt(double x, double y) {
  if (Anisotropic() && x != 0 && y != 0) dc_.viewport_ext = QPointF(x, y);
}

void Player::OffsetWindowOrg(double dx, double dy) { dc_.window_org += QPointF(dx, dy); }

void Player::OffsetViewportOrg(double dx, double dy) { dc_.viewport_org += QPointF(dx, dy); }

void Player::ScaleWindowExt(double x_num, double x_denom, double y_num, double y_denom) {
  if (x_denom == 0 || y_denom == 0) return;
  // Going through SetWindowExt applies its mode and zero checks to the result as well: an extent
  // of 200 scaled by 3/2 becomes 300, while a numerator of 0 changes nothing.
  SetWindowExt(dc_.window_ext.x() * x_num / x_denom, dc_.window_ext.y() * y_num / y_denom);
}

void Player::ScaleViewportExt(double x_num, double x_denom, double y_num, double y_denom) {
  if (x_denom == 0 || y_denom == 0) return;
  SetViewportExt(dc_.viewport_ext.x() * x_num / x_denom, dc_.viewport_ext.y() * y_num / y_denom);
}

void Player::SetWorldTransform(const QTransform& t) {
  if (!Sane(t)) Refuse();
  if (!Singular(t)) dc_.world = t;
}

void Player::ModifyWorldTransform(const QTransform& t, std::uint32_t mode) {
  // Starts as the identity, which is what mode 1 leaves it as.
  QTransform result;
  switch (mode) {
    case 1:  // MWT_IDENTITY
      break;
    case 2:  // MWT_LEFTMULTIPLY: the new transform applies first
      result = t * dc_.world;
      break;
    case 3:  // MWT_RIGHTMULTIPLY
      result = dc_.world * t;
      break;
    case 4:  // MWT_SET
      result = t;
      break;
    default:
      return;
  }
  // The argument is tested apart from the product, since a tiny world scale can hide an absurd
  // one: 1e40 times 1e-20 is an acceptable 1e20. Mode 1 ignores its argument, so whatever stands
  // there must not refuse the file.
  if (mode != 1 && !Sane(t)) Refuse();
  if (!Sane(result)) Refuse();
  if (!Singular(result)) dc_.world = result;
}

// ---------------------------------------------------------------------------
// Attributes, objects, saved states

void Player::SetTextColor(TColor c) { dc_.text_color = c & 0x00FFFFFF; }
// Only the three colour bytes are kept; the top byte of a stored colour is dropped, so 0x02FF8000
// becomes 0x00FF8000.
void Player::SetBkColor(TColor c) { dc_.bk_color = c & 0x00FFFFFF; }

void Player::SetBkMode(std::uint32_t mode) {
  if (mode == kTransparent || mode == kOpaque) dc_.bk_mode = mode;
}

void Player::SetPolyFillMode(std::uint32_t mode) {
  if (mode == kAlternate || mode == kWinding) dc_.poly_fill = mode;
}

void Player::SetTextAlign(std::uint32_t align) { dc_.text_align = align; }

void Player::SetRop2(std::uint32_t rop2) {
  if (rop2 >= 1 && rop2 <= 16) dc_.rop2 = rop2;
}

void Player::SetArcDirection(std::uint32_t direction) {
  if (direction == kCounterClockwise || direction == kClockwise) dc_.arc_direction = direction;
}

void Player::Select(const GdiObject& object) {
  // The context takes a copy of the object, so emptying or refilling its table slot later does not
  // change what is selected. A pattern brush's copies share one BrushPattern, and so its decoded
  // image.
  switch (object.kind) {
    case GdiObject::Kind::kPen:
      dc_.pen = object.pen;
      break;
    case GdiObject::Kind::kBrush:
      dc_.brush = object.brush;
      break;
    case GdiObject::Kind::kFont:
      dc_.font = object.font;
      break;
    case GdiObject::Kind::kOther:
      break;
  }
}

void Player::SelectStock(std::uint32_t index) {
  // The stock objects by index: brushes and pens of a style and colour, and
  // fonts (the fixed-pitch ones in a monospace face).
  enum class Stock { kNone, kBrush, kPen, kFont, kFixedFont };
  struct Entry {
    Stock kind;
    std::uint32_t style;
    TColor color;
  };
  // An entry's position is its stock index, so the order must stay as it is. The two kNone entries
  // hold places 9 and 15, and selecting them changes nothing.
  static constexpr Entry kStock[] = {
      {Stock::kBrush, kBsSolid, kWhite},    // WHITE_BRUSH
      {Stock::kBrush, kBsSolid, 0xC0C0C0},  // LTGRAY_BRUSH
      {Stock::kBrush, kBsSolid, 0x808080},  // GRAY_BRUSH
      {Stock::kBrush, kBsSolid, 0x404040},  // DKGRAY_BRUSH
      {Stock::kBrush, kBsSolid, 0},         // BLACK_BRUSH
      {Stock::kBrush, kBsNull, 0},          // NULL_BRUSH
      {Stock::kPen, kPsSolid, kWhite},      // WHITE_PEN
      {Stock::kPen, kPsSolid, 0},           // BLACK_PEN
      {Stock::kPen, kPsNull, 0},            // NULL_PEN
      {Stock::kNone, 0, 0},                 // (none)
      {Stock::kFixedFont, 0, 0},            // OEM_FIXED_FONT
      {Stock::kFixedFont, 0, 0},            // ANSI_FIXED_FONT
      {Stock::kFont, 0, 0},                 // ANSI_VAR_FONT
      {Stock::kFont, 0, 0},                 // SYSTEM_FONT
      {Stock::kFont, 0, 0},                 // DEVICE_DEFAULT_FONT
      {Stock::kNone, 0, 0},                 // DEFAULT_PALETTE
      {Stock::kFixedFont, 0, 0},            // SYSTEM_FIXED_FONT
      {Stock::kFont, 0, 0},                 // DEFAULT_GUI_FONT
      {Stock::kBrush, kBsSolid, kWhite},    // DC_BRUSH
      {Stock::kPen, kPsSolid, 0},           // DC_PEN
  };
  if (index >= std::size(kStock)) return;
  const Entry& e = kStock[index];
  switch (e.kind) {
    case Stock::kBrush:
      // Starting from a fresh brush drops the hatch and the pattern of the one selected before.
      dc_.brush = LogBrush{};
      dc_.brush.style = e.style;
      dc_.brush.color = e.color;
      break;
    case Stock::kPen:
      dc_.pen = LogPen{e.style, 0, e.color};
      break;
    case Stock::kFont:
    case Stock::kFixedFont:
      dc_.font = LogFont{};
      if (e.kind == Stock::kFixedFont) dc_.font.face = QStringLiteral("Monospace");
      break;
    case Stock::kNone:
      break;
  }
}

void Player::SaveDc() {
  // The depth is limited because each level holds a full copy of the context. The path being built
  // is kept outside dc_, so saving and restoring leave it alone.
  if (saved_.size() >= kMaxSaveDepth) RefuseBeyondLimits();
  saved_.push_back(dc_);
}

void Player::RestoreDc(std::int32_t which) {
  std::int64_t level;
  if (which < 0) {
    // Negative numbers count back from the newest state, positive ones count from the oldest. With
    // five states saved, -1 picks level 4, -2 picks level 3, and 2 picks level 1. The 64-bit sum
    // cannot overflow even for the lowest 32-bit value.
    level = static_cast<std::int64_t>(saved_.size()) + which;
  } else if (which > 0) {
    level = std::int64_t{which} - 1;
  } else {
    return;
  }
  if (level < 0 || level >= static_cast<std::int64_t>(saved_.size())) return;
  // The state is copied out before the resize, which discards it together with all newer ones. The
  // painter still has the old clip at that point, so ApplyClip must follow.
  dc_ = saved_[static_cast<std::size_t>(level)];
  saved_.resize(static_cast<std::size_t>(level));
  ApplyClip();
}

// ---------------------------------------------------------------------------
// Shapes

QPainterPath Player::PolyPath(const QPolygonF& points, bool from_position, bool close,
                              bool curves) const {
  // The points are mapped to image coordinates here, so a path collected over several records
  // keeps each point where the transform of its own record put it. Without from_position the list
  // must not be empty; the callers see to that.
  const QTransform t = Transform();
  QPainterPath s;
  qsizetype i = 0;
  if (from_position) {
    s.moveTo(t.map(dc_.position));
  } else {
    s.moveTo(t.map(points[0]));
    i = 1;
  }
  if (curves) {
    // Each curve takes two control points and an end point. Seven points without from_position
    // make a start and two curves, at i = 1 and i = 4.
    for (; i + 2 < points.size(); i += 3)
      s.cubicTo(t.map(points[i]), t.map(points[i + 1]), t.map(points[i + 2]));
  } else {
    for (; i < points.size(); ++i) s.lineTo(t.map(points[i]));
  }
  if (close) s.closeSubpath();
  return s;
}

template <class Build>
QPainterPath Player::BoxShape(const Box& box, Build build) const {
  const QTransform t = Transform();
  if (t.m12() == 0 && t.m21() == 0) {
    // Axis-aligned: build in image pixels, right and bottom edges left out.
    const QPointF p = t.map(QPointF(box.left, box.top));
    const QPointF q = t.map(QPointF(box.right, box.bottom));
    const double left = std::min(p.x(), q.x()), top = std::min(p.y(), q.y());
    // A box from 10 to 20 at scale 1 gives edges 10 and 19. The outer max keeps a box narrower
    // than a pixel from turning inside out.
    const double right = std::max(left, std::max(p.x(), q.x()) - 1);
    const double bottom = std::max(top, std::max(p.y(), q.y()) - 1);
    return build(
        QRectF(QPointF(left, top), QPointF(right, bottom)), [&t](QPointF v) { return t.map(v); },
        std::abs(t.m11()), std::abs(t.m22()));
  }
  // Under rotation or shear the shape is built in logical units and mapped as a whole. The builder
  // therefore gets an identity map and scales of 1, and no edge is taken in by a pixel.
  const QRectF r = QRectF(QPointF(box.left, box.top), QPointF(box.right, box.bottom)).normalized();
  return t.map(build(
      r, [](QPointF v) { return v; }, 1.0, 1.0));
}

template <class Build>
void Player::BoxFigure(const Box& box, Build build) {
  const QTransform t = Transform();
  const std::uint32_t style = dc_.pen.style & kPsStyleMask;
  const bool thin_solid_pen =
      (style == kPsSolid || style == kPsInsideFrame) && PenWidthInPixels() <= 1;
  // The outline is drawn as a ring of whole pixels only for a one-pixel solid pen on an unrotated
  // box. An open path also goes through Emit, since it has to collect a shape and not paint one.
  if (path_open_ || t.m12() != 0 || t.m21() != 0 || !thin_solid_pen) {
    Emit(BoxShape(box, build), Figure::kClosed, 4);
    return;
  }
  const QPointF p = t.map(QPointF(box.left, box.top));
  const QPointF q = t.map(QPointF(box.right, box.bottom));
  const double left = std::min(p.x(), q.x()), top = std::min(p.y(), q.y());
  const double right = std::max(p.x(), q.x()), bottom = std::max(p.y(), q.y());
  const double sx = std::abs(t.m11()), sy = std::abs(t.m22());
  auto identity = [](QPointF v) { return v; };
  // Pixels left .. right - 1 across: the outline takes the first and last.
  const QPainterPath outer =
      build(QRectF(QPointF(left, top), QPointF(right, bottom)), identity, sx, sy);
  QPainterPath inner;
  // A box of two pixels or less either way is all outline, so inner stays empty. From 10 to 20 the
  // inner shape runs from 11 to 19, leaving columns 10 and 19 to the pen.
  if (right - left > 2 && bottom - top > 2) {
    inner =
        build(QRectF(QPointF(left + 1, top + 1), QPointF(right - 1, bottom - 1)), identity, sx, sy);
  }
  // This branch bypasses Emit, which takes the point count on the other one, so the same four
  // points are charged here, before anything is painted.
  Charge(4, outer.controlPointRect());
  PaintFigure(outer, inner);
}

void Player::MoveTo(QPointF p) {
  dc_.position = p;
  // The next continued line in an open path then starts a figure of its own instead of being
  // joined to the last one.
  figure_open_ = false;
}

void Player::LineTo(QPointF p) {
  const QTransform t = Transform();
  QPainterPath s;
  // The old position has to be mapped into the shape before it is replaced by p, in logical units,
  // for the next record.
  s.moveTo(t.map(dc_.position));
  s.lineTo(t.map(p));
  dc_.position = p;
  Emit(s, Figure::kContinued, 2);
}

void Player::Polyline(const QPolygonF& points) {
  if (points.size() < 2) return;
  Emit(PolyPath(points, false, false), Figure::kOpen, static_cast<std::uint64_t>(points.size()));
}

void Player::PolylineTo(const QPolygonF& points) {
  if (points.isEmpty()) return;
  Emit(PolyPath(points, true, false), Figure::kContinued,
       static_cast<std::uint64_t>(points.size()));
  dc_.position = points.back();
}

void Player::PolyBezier(const QPolygonF& points) {
  // A start point plus three for each curve: 4, 7, 10 and so on. Any other count draws nothing.
  if (points.size() < 4 || (points.size() - 1) % 3 != 0) return;
  Emit(PolyPath(points, false, false, true), Figure::kOpen,
       static_cast<std::uint64_t>(points.size()));
}

void Player::PolyBezierTo(const QPolygonF& points) {
  if (points.isEmpty() || points.size() % 3 != 0) return;
  Emit(PolyPath(points, true, false, true), Figure::kContinued,
       static_cast<std::uint64_t>(points.size()));
  dc_.position = points.back();
}

void Player::Polygon(const QPolygonF& points) {
  if (points.size() < 2) return;
  Emit(PolyPath(points, false, true), Figure::kClosed, static_cast<std::uint64_t>(points.size()));
}

void Player::PolyPolygon(const std::vector<QPolygonF>& polygons) { PolyPoly(polygons, true); }

void Player::PolyPolyline(const std::vector<QPolygonF>& polylines) { PolyPoly(polylines, false); }

void Player::PolyPoly(const std::vector<QPolygonF>& polys, bool close) {
  // All the polygons go into one path, since a fill rule works within a single path: under
  // alternate filling, one polygon inside another leaves a hole. Those of fewer than two points
  // are left out but still counted as work.
  QPainterPath s;
  std::uint64_t n = 0;
  for (const QPolygonF& p : polys) {
    n += static_cast<std::uint64_t>(p.size());
    if (p.size() >= 2) s.addPath(PolyPath(p, false, close));
  }
  Emit(s, close ? Figure::kClosed : Figure::kOpen, n);
}

void Player::Rectangle(const Box& box) {
  BoxFigure(box, [](const QRectF& r, auto, double, double) {
    QPainterPath s;
    s.addRect(r);
    return s;
  });
}

void Player::RoundRect(const Box& box, double corner_width, double corner_height) {
  BoxFigure(box, [&](const QRectF& r, auto, double sx, double sy) {
    // The corner sizes are full ellipse diameters in logical units, so half of each is the radius.
    // A corner width of 20 at scale 0.5 gives 5 pixels, cut to 4 in a box 8 pixels wide.
    const double rx = std::min(std::abs(corner_width) * sx / 2, r.width() / 2);
    const double ry = std::min(std::abs(corner_height) * sy / 2, r.height() / 2);
    QPainterPath s;
    s.addRoundedRect(r, rx, ry);
    return s;
  });
}

void Player::Ellipse(const Box& box) {
  BoxFigure(box, [](const QRectF& r, auto, double, double) {
    QPainterPath s;
    s.addEllipse(r);
    return s;
  });
}

void Player::Arc(ArcKind kind, const Box& box, QPointF start, QPointF end) {
  const bool clockwise = dc_.arc_direction == kClockwise;
  const QPointF position = dc_.position;
  QPainterPath s = BoxShape(box, [&](const QRectF& r, auto map, double, double) {
    const QPointF c = r.center();
    const double rx = r.width() / 2, ry = r.height() / 2;
    // The angle (degrees, counterclockwise on the image) of the point where
    // the ray from the centre through p meets the ellipse.
    auto angle = [&](QPointF p) {
      // The vertical difference is turned round because y grows downward in the image while Qt's
      // arc angles run counterclockwise.
      const double dx = p.x() - c.x(), dy = c.y() - p.y();
      // A flat ellipse has a zero radius to divide by, so the plain angle of the ray is used.
      if (rx <= 0 || ry <= 0) return std::atan2(dy, dx) * 180 / std::numbers::pi;
      // Dividing by the radii turns the ellipse into a circle, which is how arcTo measures angles.
      // With radii 20 and 10, a ray to 10 right and 10 up gives atan2(1, 0.5), about 63 degrees,
      // not 45.
      return std::atan2(dy / ry, dx / rx) * 180 / std::numbers::pi;
    };
    const double a0 = angle(map(start));
    double sweep = angle(map(end)) - a0;
    // The sign of the sweep carries the direction. From 90 to 0 degrees the difference is -90:
    // clockwise keeps it, counterclockwise makes it 270. Equal start and end angles give the full
    // ellipse, not an empty arc.
    if (clockwise) {
      if (sweep >= 0) sweep -= 360;
    } else {
      if (sweep <= 0) sweep += 360;
    }
    QPainterPath p;
    if (kind == ArcKind::kPie) {
      // Starting at the centre makes arcTo draw the first radius, and closing the subpath draws
      // the second.
      p.moveTo(c);
      p.arcTo(r, a0, sweep);
      p.closeSubpath();
    } else {
      if (kind == ArcKind::kArcTo) {
        p.moveTo(map(position));  // arcTo joins it to the arc's start
      } else {
        p.arcMoveTo(r, a0);
      }
      p.arcTo(r, a0, sweep);
      if (kind == ArcKind::kChord) p.closeSubpath();
    }
    return p;
  });
  if (kind == ArcKind::kArcTo) {
    bool invertible = false;
    // The shape is in image pixels but the position is kept in logical units, so the arc's end is
    // mapped back. If the transform has no inverse, the position stays where it was.
    const QTransform back = Transform().inverted(&invertible);
    if (invertible) dc_.position = back.map(s.currentPosition());
  }
  const Figure figure = kind == ArcKind::kArc     ? Figure::kOpen
                        : kind == ArcKind::kArcTo ? Figure::kContinued
                                                  : Figure::kClosed;
  Emit(s, figure, 4);
}

void Player::Emit(const QPainterPath& shape, Figure figure, std::uint64_t points) {
  if (path_open_) {
    // Collecting a shape paints no area, so only its points are charged, against an empty
    // rectangle.
    Charge(points, QRectF());
    if (figure == Figure::kContinued && figure_open_) {
      // Joining keeps successive lines in one figure, so that they meet in a pen join and
      // CloseFigure closes all of them. The first one after MoveTo finds figure_open_ false and is
      // added as a new figure.
      path_.connectPath(shape);
    } else {
      path_.addPath(shape);
    }
    figure_open_ = figure == Figure::kContinued;
    return;
  }
  Paint(shape, figure == Figure::kClosed, true, points);
}

// ---------------------------------------------------------------------------
// Clipping

QRect Player::PixelRect(const Box& box) const {
  return WholePixels(Transform().mapRect(
      QRectF(QPointF(box.left, box.top), QPointF(box.right, box.bottom)).normalized()));
}

QRegion Player::ClipBase() const {
  // With no clip set the whole picture is the base, so that excluding a rectangle has something to
  // cut from.
  return dc_.clipped ? dc_.clip : QRegion(0, 0, placement_.width, placement_.height);
}

void Player::SetClip(QRegion region) {
  dc_.clip = std::move(region);
  // Set even for an empty region: a clip that lets nothing through is not the same as no clip.
  dc_.clipped = true;
  ApplyClip();
}

void Player::ApplyClip() {
  if (!Drawing()) return;
  if (dc_.clipped) {
    // The narrowing to area_ is given to the painter only. dc_.clip stays whole, so later clip
    // records combine the same regions in both passes. An empty area_ means no limit.
    painter_->setClipRegion(area_.isEmpty() ? dc_.clip : dc_.clip.intersected(area_));
  } else if (area_.isEmpty()) {
    painter_->setClipping(false);
  } else {
    painter_->setClipRect(area_);
  }
}

QRegion Player::RegionOf(const QPainterPath& shape) {
  // A curve stays within the hull of its control points, so their rectangle bounds the shape
  // without solving the curves; aligning it outward keeps pixels that are partly covered.
  const QRect bounds = shape.controlPointRect().toAlignedRect().intersected(
      QRect(0, 0, placement_.width, placement_.height));
  // Each row of the mask costs its pixels and the scan of its runs.
  constexpr double kRowWork = 64;
  // Charged before the mask is allocated, so that the work limit is met first. Bounds of 100 by 10
  // cost (100 + 64) * 10 + 1 = 1641.
  ChargeWork((bounds.width() + kRowWork) * bounds.height() + 1);
  if (bounds.isEmpty()) return QRegion();
  // The shape is filled into a mask a strip of rows at a time, so that the
  // memory held stays small whatever the bounds.
  constexpr int kStripBytes = 1 << 22;
  // At 1000 pixels wide a strip holds 4194 rows. A strip has at least one row, however wide the
  // bounds.
  const int strip = std::max(1, kStripBytes / bounds.width());
  QImage mask(bounds.width(), std::min(strip, bounds.height()), QImage::Format_Alpha8);
  if (mask.isNull()) throw std::bad_alloc();
  // Rows of runs, a band of equal rows as one row of rectangles.
  std::vector<QRect> rects;
  std::vector<std::pair<int, int>> band, runs;
  std::size_t band_start = 0;
  for (int top = 0; top < bounds.height(); top += mask.height()) {
    mask.fill(0);
    {
      // The painter lives in its own block so that it has finished before the mask is read. The
      // full shape is filled again for each strip, shifted so that the strip's first row falls on
      // row 0 of the mask.
      QPainter p(&mask);
      p.setRenderHint(QPainter::Antialiasing, false);
      p.translate(-bounds.left(), -(bounds.top() + top));
      p.fillPath(shape, Qt::black);
    }
    for (int y = top; y < std::min(top + mask.height(), bounds.height()); ++y) {
      const uchar* row = mask.constScanLine(y - top);
      runs.clear();
      for (int x = 0; x < bounds.width();) {
        if (row[x] == 0) {
          ++x;
          continue;
        }
        const int x0 = x;
        while (x < bounds.width() && row[x] != 0) ++x;
        runs.emplace_back(x0, x);
      }
      // A row with the same runs as the one above only stretches that band's rectangles by a
      // pixel, so a plain box of 50 rows yields one rectangle. The band carries over from strip to
      // strip, so strip borders do not split it.
      if (y > 0 && runs == band) {
        for (std::size_t i = band_start; i < rects.size(); ++i)
          rects[i].setBottom(rects[i].bottom() + 1);
        continue;
      }
      band = runs;
      band_start = rects.size();
      for (const auto& [x0, x1] : runs)
        rects.emplace_back(QPoint(bounds.left() + x0, bounds.top() + y),
                           QPoint(bounds.left() + x1 - 1, bounds.top() + y));
    }
  }
  QRegion region;
  // setRects takes the rectangles as they are and needs them sorted by row, then by column,
  // without overlap and of equal height within a band. The scan above produces just that order.
  region.setRects(rects.data(), static_cast<int>(rects.size()));
  return region;
}

QRegion Player::BoxRegion(const Box& box) {
  const QTransform t = Transform();
  // An unrotated box is a single rectangle, which saves the cost of the mask; a rotated or sheared
  // one has to go through RegionOf.
  if (t.m12() == 0 && t.m21() == 0) return QRegion(PixelRect(box));
  QPainterPath s;
  s.addPolygon(
      t.map(QPolygonF(QRectF(QPointF(box.left, box.top), QPointF(box.right, box.bottom)))));
  s.closeSubpath();
  return RegionOf(s);
}

void Player::IntersectClipRect(const Box& box) {
  const QRegion base = ClipBase();
  ChargeWork(base.rectCount());
  SetClip(base.intersected(BoxRegion(box)));
}

void Player::ExcludeClipRect(const Box& box) {
  const QRegion base = ClipBase();
  ChargeWork(base.rectCount());
  SetClip(base.subtracted(BoxRegion(box)));
}

void Player::OffsetClip(double dx, double dy) {
  if (!dc_.clipped) return;
  const QTransform t = Transform();
  // Subtracting the mapped origin cancels the translation and leaves scale and rotation: at scale
  // 0.5 an offset of 10 moves the clip 5 pixels.
  const QPointF d = t.map(QPointF(dx, dy)) - t.map(QPointF(0, 0));
  ChargeWork(dc_.clip.rectCount());
  SetClip(dc_.clip.translated(Clamped(d.x()), Clamped(d.y())));
}

void Player::SelectClipRects(const std::vector<Box>& device_rects, std::uint32_t mode) {
  if (mode < kRgnAnd || mode > kRgnCopy) return;
  // Copying an empty list removes the clip altogether. In the other modes an empty list is
  // combined as an empty region, so kRgnAnd then leaves nothing visible.
  if (mode == kRgnCopy && device_rects.empty()) {
    dc_.clipped = false;
    dc_.clip = QRegion();
    ApplyClip();
    return;
  }
  QRegion region;
  for (const Box& b : device_rects) {
    // These rectangles are already in device units, so the world and page transforms are left out.
    const QRectF r = placement_.device_to_image.mapRect(
        QRectF(QPointF(b.left, b.top), QPointF(b.right, b.bottom)).normalized());
    // Each union may go over all the rectangles gathered so far, so the charge grows with the
    // region and a long list pays for its rising cost.
    ChargeWork(region.rectCount() + 1);
    region += WholePixels(r);
  }
  CombineClip(region, mode);
}

void Player::SelectClipPath(std::uint32_t mode) {
  if (!path_ready_) return;
  // NOLINTNEXTLINE(performance-move-const-arg): Qt 6.4's QPainterPath shares on copy
  QPainterPath shape = std::move(path_);
  // The path is used up even when the mode turns out to be unknown, as it is after filling or
  // stroking.
  AbortPath();
  if (mode < kRgnAnd || mode > kRgnCopy) return;
  // The fill mode in force now decides what lies inside, not the one set while the path was
  // collected.
  shape.setFillRule(dc_.poly_fill == kWinding ? Qt::WindingFill : Qt::OddEvenFill);
  CombineClip(RegionOf(shape), mode);
}

void Player::CombineClip(const QRegion& region, std::uint32_t mode) {
  const QRegion base = ClipBase();
  ChargeWork(base.rectCount() + region.rectCount());
  switch (mode) {
    case kRgnAnd:
      SetClip(base.intersected(region));
      break;
    case kRgnOr:
      SetClip(base.united(region));
      break;
    case kRgnXor:
      SetClip(base.xored(region));
      break;
    case kRgnDiff:
      SetClip(base.subtracted(region));
      break;
    default:
      // The callers have checked the range of mode, so only kRgnCopy arrives here; it replaces the
      // old clip.
      SetClip(region);
      break;
  }
}

// ---------------------------------------------------------------------------
// Paths

void Player::BeginPath() {
  path_open_ = true;
  path_ready_ = false;
  figure_open_ = false;
  path_ = QPainterPath();
}

void Player::EndPath() {
  // A path is open while shapes are collected, then ready until one use consumes it. Filling,
  // stroking and clipping do nothing unless this call has made it ready.
  if (!path_open_) return;
  path_open_ = false;
  path_ready_ = true;
}

void Player::CloseFigure() {
  if (!path_open_) return;
  path_.closeSubpath();
  figure_open_ = false;
}

void Player::AbortPath() {
  path_open_ = path_ready_ = figure_open_ = false;
  path_ = QPainterPath();
}

void Player::FinishPath(bool fill, bool stroke) {
  if (!path_ready_) return;
  // NOLINTNEXTLINE(performance-move-const-arg): as above
  QPainterPath p = std::move(path_);
  // The path state is cleared before painting. Paint gets a point count of 0 because Emit charged
  // the points as they were collected.
  AbortPath();
  // NOLINTNEXTLINE(performance-move-const-arg): as above
  Paint(std::move(p), fill, stroke, 0);
}

void Player::FillPath() { FinishPath(true, false); }
void Player::StrokePath() { FinishPath(false, true); }
void Player::StrokeAndFillPath() { FinishPath(true, true); }

}  // namespace kelvarn::metafile
