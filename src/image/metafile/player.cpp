#include "image/metafile/player.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QStringDecoder>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <numbers>

#include "base/errors.h"

namespace kelvarn::metafile {

namespace {

QColor ToQColor(TColor c) {
  return QColor(static_cast<int>(RedOf(c)), static_cast<int>(GreenOf(c)),
                static_cast<int>(BlueOf(c)));
}

// Transforms whose elements stay finite and below 1e30: anything beyond
// comes only from absurd scale factors and refuses the file.
bool Sane(const QTransform& t) {
  for (const double v : {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()}) {
    if (!std::isfinite(v) || std::abs(v) > 1e30) return false;
  }
  return true;
}

bool Singular(const QTransform& t) {
  const double d = t.m11() * t.m22() - t.m12() * t.m21();
  return d == 0 || !std::isfinite(d);
}

// The composition mode for a binary raster operation (R2_BLACK .. R2_WHITE);
// R2_NOP gives nothing.
std::optional<QPainter::CompositionMode> Rop2Mode(std::uint32_t rop2) {
  using M = QPainter::CompositionMode;
  switch (rop2) {
    case 1:
      return M::RasterOp_ClearDestination;
    case 2:
      return M::RasterOp_NotSourceAndNotDestination;
    case 3:
      return M::RasterOp_NotSourceAndDestination;
    case 4:
      return M::RasterOp_NotSource;
    case 5:
      return M::RasterOp_SourceAndNotDestination;
    case 6:
      return M::RasterOp_NotDestination;
    case 7:
      return M::RasterOp_SourceXorDestination;
    case 8:
      return M::RasterOp_NotSourceOrNotDestination;
    case 9:
      return M::RasterOp_SourceAndDestination;
    case 10:
      return M::RasterOp_NotSourceXorDestination;
    case 11:
      return std::nullopt;
    case 12:
      return M::RasterOp_NotSourceOrDestination;
    case 14:
      return M::RasterOp_SourceOrNotDestination;
    case 15:
      return M::RasterOp_SourceOrDestination;
    case 16:
      return M::RasterOp_SetDestination;
    default:
      return M::CompositionMode_SourceOver;
  }
}

// The ternary raster operations are known by their index byte (bits 16..23).
std::uint32_t RopIndex(std::uint32_t rop) { return (rop >> 16) & 0xFF; }

// Raster operations with a source bitmap that can be played.
std::optional<QPainter::CompositionMode> SourceRop(std::uint32_t rop) {
  using M = QPainter::CompositionMode;
  switch (RopIndex(rop)) {
    case 0xCC:  // SRCCOPY
      return M::CompositionMode_SourceOver;
    case 0xEE:  // SRCPAINT
      return M::RasterOp_SourceOrDestination;
    case 0x88:  // SRCAND
      return M::RasterOp_SourceAndDestination;
    case 0x66:  // SRCINVERT
      return M::RasterOp_SourceXorDestination;
    case 0x44:  // SRCERASE
      return M::RasterOp_SourceAndNotDestination;
    case 0x33:  // NOTSRCCOPY
      return M::RasterOp_NotSource;
    case 0x11:  // NOTSRCERASE
      return M::RasterOp_NotSourceAndNotDestination;
    case 0xBB:  // MERGEPAINT
      return M::RasterOp_NotSourceOrDestination;
    default:
      return std::nullopt;
  }
}

bool HasSource(std::uint32_t rop) {
  // A ternary operation uses its source when its truth table differs
  // between S = 0 and S = 1 (bit P*4 + S*2 + D of the index byte).
  const std::uint32_t t = RopIndex(rop);
  return (t & 0x33) != ((t >> 2) & 0x33);
}

int Clamped(double v) { return static_cast<int>(std::clamp(std::round(v), -1e9, 1e9)); }

// Windows code pages for the font character sets of 8-bit text.
const char* CharsetCodec(std::uint8_t charset) {
  switch (charset) {
    case 128:
      return "Shift_JIS";
    case 129:
      return "windows-949";
    case 134:
      return "GBK";
    case 136:
      return "Big5";
    case 161:
      return "windows-1253";
    case 162:
      return "windows-1254";
    case 163:
      return "windows-1258";
    case 177:
      return "windows-1255";
    case 178:
      return "windows-1256";
    case 186:
      return "windows-1257";
    case 204:
      return "windows-1251";
    case 222:
      return "windows-874";
    case 238:
      return "windows-1250";
    default:
      return nullptr;
  }
}

// Windows-1252, the code page of ANSI text: Latin-1 but for 0x80 .. 0x9F.
QString Windows1252(const std::uint8_t* data, std::size_t n) {
  static constexpr char16_t k80[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  QString s;
  s.reserve(static_cast<qsizetype>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = data[i];
    s.append(QChar(b >= 0x80 && b < 0xA0 ? k80[b - 0x80] : char16_t{b}));
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Object table

ObjectTable::ObjectTable(std::uint64_t size) {
  if (size > kMaxObjects) Refuse();
  slots_.resize(static_cast<std::size_t>(size));
}

void ObjectTable::AddAtLowestFree(GdiObject object) {
  if (!free_known_) {
    for (std::uint64_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i]) free_.insert(free_.end(), i);
    }
    free_known_ = true;
  }
  if (free_.empty()) Refuse();
  const std::uint64_t index = *free_.begin();
  free_.erase(free_.begin());
  slots_[index] = std::make_shared<const GdiObject>(std::move(object));
}

void ObjectTable::Put(std::uint64_t index, GdiObject object) {
  if (index == 0 || index >= slots_.size()) Refuse();
  slots_[index] = std::make_shared<const GdiObject>(std::move(object));
  if (free_known_) free_.erase(index);
}

const GdiObject* ObjectTable::At(std::uint64_t index) const {
  if (index >= slots_.size()) Refuse();
  return slots_[index].get();
}

void ObjectTable::Remove(std::uint64_t index) {
  if (index >= slots_.size()) Refuse();
  slots_[index].reset();
  if (free_known_) free_.insert(index);
}

// ---------------------------------------------------------------------------
// Player: set-up and mapping

Player::Player(const Placement& placement, std::uint64_t object_slots, QImage* target,
               const QRect& area)
    : placement_(placement), objects_(object_slots), area_(area) {
  fonts_ = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
  if (target != nullptr) {
    painter_ = std::make_unique<QPainter>(target);
    painter_->setRenderHint(QPainter::Antialiasing, false);
    painter_->setRenderHint(QPainter::TextAntialiasing, false);
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
    ApplyClip();
  }
}

Player::~Player() {
  if (painter_) painter_->end();
}

bool Player::Anisotropic() const {
  return dc_.map_mode == kMmIsotropic || dc_.map_mode == kMmAnisotropic;
}

QTransform Player::PageTransform() const {
  double sx = 1, sy = 1;
  const double mx = placement_.device_per_mm_x, my = placement_.device_per_mm_y;
  auto fixed = [&](double mm_per_unit) {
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
      sx = dc_.viewport_ext.x() / dc_.window_ext.x();
      sy = dc_.viewport_ext.y() / dc_.window_ext.y();
      if (dc_.map_mode == kMmIsotropic) {
        // Equal units both ways: the smaller scale wins, signs stay.
        const double m = std::min(std::abs(sx), std::abs(sy));
        sx = std::copysign(m, sx);
        sy = std::copysign(m, sy);
      }
      break;
    default:
      break;
  }
  return QTransform(sx, 0, 0, sy, dc_.viewport_org.x() - dc_.window_org.x() * sx,
                    dc_.viewport_org.y() - dc_.window_org.y() * sy);
}

QTransform Player::Transform() const {
  return dc_.world * PageTransform() * placement_.device_to_image;
}

void Player::SetMapMode(std::uint32_t mode) {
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
  if (mode != 1 && !Sane(t)) Refuse();
  if (!Sane(result)) Refuse();
  if (!Singular(result)) dc_.world = result;
}

// ---------------------------------------------------------------------------
// Attributes, objects, saved states

void Player::SetTextColor(TColor c) { dc_.text_color = c & 0x00FFFFFF; }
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
  auto brush = [&](std::uint32_t style, TColor color) {
    dc_.brush = LogBrush{};
    dc_.brush.style = style;
    dc_.brush.color = color;
  };
  auto pen = [&](std::uint32_t style, TColor color) { dc_.pen = LogPen{style, 0, color}; };
  switch (index) {
    case 0:   // WHITE_BRUSH
    case 18:  // DC_BRUSH
      brush(kBsSolid, kWhite);
      break;
    case 1:
      brush(kBsSolid, 0xC0C0C0);
      break;
    case 2:
      brush(kBsSolid, 0x808080);
      break;
    case 3:
      brush(kBsSolid, 0x404040);
      break;
    case 4:
      brush(kBsSolid, 0);
      break;
    case 5:
      brush(kBsNull, 0);
      break;
    case 6:
      pen(kPsSolid, kWhite);
      break;
    case 7:   // BLACK_PEN
    case 19:  // DC_PEN
      pen(kPsSolid, 0);
      break;
    case 8:
      pen(kPsNull, 0);
      break;
    case 10:  // OEM_FIXED_FONT
    case 11:  // ANSI_FIXED_FONT
    case 16:  // SYSTEM_FIXED_FONT
      dc_.font = LogFont{};
      dc_.font.face = QStringLiteral("Monospace");
      break;
    case 12:  // ANSI_VAR_FONT
    case 13:  // SYSTEM_FONT
    case 14:  // DEVICE_DEFAULT_FONT
    case 17:  // DEFAULT_GUI_FONT
      dc_.font = LogFont{};
      break;
    default:
      break;
  }
}

void Player::SaveDc() {
  if (saved_.size() >= kMaxSaveDepth) Refuse();
  saved_.push_back(dc_);
}

void Player::RestoreDc(std::int32_t which) {
  std::int64_t level;
  if (which < 0) {
    level = static_cast<std::int64_t>(saved_.size()) + which;
  } else if (which > 0) {
    level = std::int64_t{which} - 1;
  } else {
    return;
  }
  if (level < 0 || level >= static_cast<std::int64_t>(saved_.size())) return;
  dc_ = saved_[static_cast<std::size_t>(level)];
  saved_.resize(static_cast<std::size_t>(level));
  ApplyClip();
}

// ---------------------------------------------------------------------------
// Shapes

QPainterPath Player::PolyPath(const QPolygonF& points, bool from_position, bool close) const {
  const QTransform t = Transform();
  QPainterPath s;
  qsizetype i = 0;
  if (from_position) {
    s.moveTo(t.map(dc_.position));
  } else {
    s.moveTo(t.map(points[0]));
    i = 1;
  }
  for (; i < points.size(); ++i) s.lineTo(t.map(points[i]));
  if (close) s.closeSubpath();
  return s;
}

QPainterPath Player::BezierPath(const QPolygonF& points, bool from_position) const {
  const QTransform t = Transform();
  QPainterPath s;
  qsizetype i = 0;
  if (from_position) {
    s.moveTo(t.map(dc_.position));
  } else {
    s.moveTo(t.map(points[0]));
    i = 1;
  }
  for (; i + 2 < points.size(); i += 3)
    s.cubicTo(t.map(points[i]), t.map(points[i + 1]), t.map(points[i + 2]));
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
    const double right = std::max(left, std::max(p.x(), q.x()) - 1);
    const double bottom = std::max(top, std::max(p.y(), q.y()) - 1);
    return build(
        QRectF(QPointF(left, top), QPointF(right, bottom)), [&t](QPointF v) { return t.map(v); },
        std::abs(t.m11()), std::abs(t.m22()));
  }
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
  if (right - left > 2 && bottom - top > 2) {
    inner =
        build(QRectF(QPointF(left + 1, top + 1), QPointF(right - 1, bottom - 1)), identity, sx, sy);
  }
  Charge(4, outer.controlPointRect());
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
  QPainterPath ring = outer;
  ring.addPath(inner);
  ring.setFillRule(Qt::OddEvenFill);
  FillShape(ring, QBrush(ToQColor(dc_.pen.color)), *mode);
}

void Player::MoveTo(QPointF p) {
  dc_.position = p;
  figure_open_ = false;
}

void Player::LineTo(QPointF p) {
  const QTransform t = Transform();
  QPainterPath s;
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
  if (points.size() < 4 || (points.size() - 1) % 3 != 0) return;
  Emit(BezierPath(points, false), Figure::kOpen, static_cast<std::uint64_t>(points.size()));
}

void Player::PolyBezierTo(const QPolygonF& points) {
  if (points.isEmpty() || points.size() % 3 != 0) return;
  Emit(BezierPath(points, true), Figure::kContinued, static_cast<std::uint64_t>(points.size()));
  dc_.position = points.back();
}

void Player::Polygon(const QPolygonF& points) {
  if (points.size() < 2) return;
  Emit(PolyPath(points, false, true), Figure::kClosed, static_cast<std::uint64_t>(points.size()));
}

void Player::PolyPolygon(const std::vector<QPolygonF>& polygons) {
  QPainterPath s;
  std::uint64_t n = 0;
  for (const QPolygonF& p : polygons) {
    n += static_cast<std::uint64_t>(p.size());
    if (p.size() >= 2) s.addPath(PolyPath(p, false, true));
  }
  Emit(s, Figure::kClosed, n);
}

void Player::PolyPolyline(const std::vector<QPolygonF>& polylines) {
  QPainterPath s;
  std::uint64_t n = 0;
  for (const QPolygonF& p : polylines) {
    n += static_cast<std::uint64_t>(p.size());
    if (p.size() >= 2) s.addPath(PolyPath(p, false, false));
  }
  Emit(s, Figure::kOpen, n);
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
      const double dx = p.x() - c.x(), dy = c.y() - p.y();
      if (rx <= 0 || ry <= 0) return std::atan2(dy, dx) * 180 / std::numbers::pi;
      return std::atan2(dy / ry, dx / rx) * 180 / std::numbers::pi;
    };
    const double a0 = angle(map(start));
    double sweep = angle(map(end)) - a0;
    if (clockwise) {
      if (sweep >= 0) sweep -= 360;
    } else {
      if (sweep <= 0) sweep += 360;
    }
    QPainterPath p;
    if (kind == ArcKind::kPie) {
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
    const QTransform back = Transform().inverted(&invertible);
    if (invertible) dc_.position = back.map(s.currentPosition());
  }
  const Figure figure = kind == ArcKind::kArc     ? Figure::kOpen
                        : kind == ArcKind::kArcTo ? Figure::kContinued
                                                  : Figure::kClosed;
  Emit(s, figure, 4);
}

// ---------------------------------------------------------------------------
// Painting

double Player::PenWidthInPixels() const {
  const QTransform t = Transform();
  const double w = std::abs(dc_.pen.width) * std::hypot(t.m11(), t.m12());
  const double most = 4.0 * std::max(placement_.width, placement_.height) + 16;
  return std::min(std::round(w), most);
}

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
    return b.hatch < 6 ? QBrush(ToQColor(b.color), kHatches[b.hatch]) : QBrush(ToQColor(b.color));
  }
  if (b.pattern) {
    if (!b.pattern->image) {
      const Dib& d = b.pattern->dib;
      b.pattern->image = d.Decode(QRect(0, 0, d.Width(), d.Height()));
    }
    return b.pattern->image->isNull() ? QBrush() : QBrush(*b.pattern->image);
  }
  return QBrush(ToQColor(b.color));
}

void Player::Emit(const QPainterPath& shape, Figure figure, std::uint64_t points) {
  if (path_open_) {
    Charge(points, QRectF());
    if (figure == Figure::kContinued && figure_open_) {
      path_.connectPath(shape);
    } else {
      path_.addPath(shape);
    }
    figure_open_ = figure == Figure::kContinued;
    return;
  }
  Paint(shape, figure == Figure::kClosed, true, points);
}

void Player::Paint(QPainterPath shape, bool fill, bool stroke, std::uint64_t points) {
  const bool brush = fill && HasBrush();
  const bool pen = stroke && (dc_.pen.style & kPsStyleMask) != kPsNull;
  const auto mode = Rop2Mode(dc_.rop2);
  if ((!brush && !pen) || !mode) {
    Charge(points, QRectF());
    return;
  }
  QRectF bounds = shape.controlPointRect();
  if (pen) {
    const double m = PenWidthInPixels() / 2 + 1;
    bounds.adjust(-m, -m, m, m);
    // Miter joins and square caps reach past half the width.
    const double more = PenWidthInPixels() * 1.5;
    MayDraw(bounds.adjusted(-more, -more, more, more));
  }
  Charge(points, bounds);
  if (brush && dc_.brush.pattern) {
    const Dib& d = dc_.brush.pattern->dib;
    ChargeWork(static_cast<double>(d.Width()) * d.Height());
  }
  if (!Drawing() || !InRange(bounds)) return;
  shape.setFillRule(dc_.poly_fill == kWinding ? Qt::WindingFill : Qt::OddEvenFill);
  painter_->setCompositionMode(*mode);
  if (brush) {
    painter_->setBackgroundMode(dc_.bk_mode == kOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
    painter_->setBackground(ToQColor(dc_.bk_color));
    painter_->fillPath(shape, MakeBrush());
  }
  if (pen) painter_->strokePath(shape, MakePen());
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Player::FillShape(const QPainterPath& shape, const QBrush& brush,
                       QPainter::CompositionMode mode) {
  if (!InRange(shape.controlPointRect())) return;
  painter_->setCompositionMode(mode);
  painter_->fillPath(shape, brush);
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Player::Charge(std::uint64_t points, const QRectF& image_bounds) {
  points_ += points;
  if (points_ > kMaxTotalPoints) Refuse();
  double area = 0;
  if (!image_bounds.isNull()) {
    MayDraw(image_bounds);
    const double x0 = std::max(image_bounds.left(), 0.0);
    const double x1 = std::min(image_bounds.right(), static_cast<double>(placement_.width));
    const double y0 = std::max(image_bounds.top(), 0.0);
    const double y1 = std::min(image_bounds.bottom(), static_cast<double>(placement_.height));
    area = std::max(0.0, x1 - x0) * std::max(0.0, y1 - y0);
    if (!std::isfinite(area)) area = static_cast<double>(placement_.width) * placement_.height;
  }
  ChargeWork(area + 1 + static_cast<double>(points));
}

void Player::MayDraw(const QRectF& image_bounds) {
  const QRectF b = image_bounds.normalized();
  const double w = placement_.width, h = placement_.height;
  constexpr double kMargin = 2;
  // Clamped, not left out beyond GDI's range: a text's later glyphs may lie
  // there while its first ones are drawn. Not a number: anywhere.
  const auto clamp = [](double v, double most) {
    return std::isnan(v) ? -1 : std::clamp(v, 0.0, most);
  };
  double x0 = clamp(std::floor(b.left() - kMargin), w),
         y0 = clamp(std::floor(b.top() - kMargin), h);
  double x1 = clamp(std::ceil(b.right() + kMargin), w),
         y1 = clamp(std::ceil(b.bottom() + kMargin), h);
  if (x0 < 0 || y0 < 0 || x1 < 0 || y1 < 0) x0 = y0 = 0, x1 = w, y1 = h;
  if (x1 <= x0 || y1 <= y0) return;
  drawn_ |= QRect(QPoint(static_cast<int>(x0), static_cast<int>(y0)),
                  QPoint(static_cast<int>(x1) - 1, static_cast<int>(y1) - 1));
}

bool Player::InRange(const QRectF& b) {
  constexpr double kLimit = 134217728.0;  // 2^27
  for (const double v : {b.left(), b.top(), b.right(), b.bottom()}) {
    if (!(std::abs(v) <= kLimit)) return false;
  }
  return true;
}

void Player::ChargeWork(double work) {
  work_ += work;
  if (!(work_ <= kMaxDrawingWork)) Refuse();
}

void Player::SetPixel(QPointF p, TColor color) {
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
  s.addPolygon(Transform().map(
      QPolygonF(QRectF(QPointF(box.left, box.top), QPointF(box.right, box.bottom)))));
  s.closeSubpath();
  Charge(4, s.controlPointRect());
  if (!Drawing()) return;
  if (RopIndex(rop) == 0xF0 || RopIndex(rop) == 0x5A) {
    brush = MakeBrush();
  } else if (RopIndex(rop) == 0x55) {
    brush = QBrush(Qt::black);
  }
  painter_->setBackgroundMode(dc_.bk_mode == kOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
  painter_->setBackground(ToQColor(dc_.bk_color));
  FillShape(s, brush, mode);
}

void Player::StretchDib(const QRectF& dest, const Dib& dib, const QRectF& source, bool from_bottom,
                        std::uint32_t rop) {
  if (!HasSource(rop)) {
    PatBlt(Box{dest.x(), dest.y(), dest.x() + dest.width(), dest.y() + dest.height()}, rop);
    return;
  }
  const auto mode = SourceRop(rop);
  if (!mode) return;
  double sx = source.x(), sy = source.y(), sw = source.width(), sh = source.height();
  double dx = dest.x(), dy = dest.y(), dw = dest.width(), dh = dest.height();
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return;
  bool mirror_x = false, mirror_y = false;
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
  if (from_bottom && !dib.TopDown()) sy = dib.Height() - sy - sh;

  // The part of the source inside the bitmap, and where it lands.
  const double x0 = std::max(std::floor(sx), 0.0), y0 = std::max(std::floor(sy), 0.0);
  const double x1 = std::min(std::ceil(sx + sw), static_cast<double>(dib.Width()));
  const double y1 = std::min(std::ceil(sy + sh), static_cast<double>(dib.Height()));
  if (x1 <= x0 || y1 <= y0) return;
  double fx0 = (x0 - sx) / sw, fx1 = (x1 - sx) / sw;
  double fy0 = (y0 - sy) / sh, fy1 = (y1 - sy) / sh;
  if (mirror_x) std::tie(fx0, fx1) = std::pair(1 - fx1, 1 - fx0);
  if (mirror_y) std::tie(fy0, fy1) = std::pair(1 - fy1, 1 - fy0);
  const QRectF part(dx + dw * fx0, dy + dh * fy0, dw * (fx1 - fx0), dh * (fy1 - fy0));
  const QTransform t = Transform();
  const QRectF bounds = t.mapRect(part);
  Charge(4, bounds);
  ChargeWork((x1 - x0) * (y1 - y0));
  if (!Drawing() || !InRange(bounds)) return;
  QImage image = dib.Decode(QRect(static_cast<int>(x0), static_cast<int>(y0),
                                  static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)));
  if (image.isNull()) return;
  if (mirror_x || mirror_y) image = image.mirrored(mirror_x, mirror_y);
  painter_->save();
  painter_->setTransform(t);
  painter_->setCompositionMode(*mode);
  painter_->drawImage(part, image);
  painter_->restore();
}

QString Player::AnsiText(const std::uint8_t* data, std::size_t n) const {
  if (const char* codec = CharsetCodec(dc_.font.charset)) {
    QStringDecoder decoder(codec);
    if (decoder.isValid()) {
      return decoder.decode(
          QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(n)));
    }
  }
  return Windows1252(data, n);
}

void Player::Text(const TextRun& run) {
  const QTransform t = Transform();
  // A turning mapping (a world transform's rotation or shear) turns the
  // rectangle with the text; an axis-aligned one gives it whole pixels.
  const bool turned = t.m12() != 0 || t.m21() != 0;
  const auto rect_shape = [&](const Box& box) {
    QPainterPath shape;
    if (turned) {
      shape.addPolygon(
          t.map(QPolygonF(QRectF(QPointF(box.left, box.top), QPointF(box.right, box.bottom)))));
      shape.closeSubpath();
    } else {
      const QRect r = PixelRect(box);
      if (!r.isEmpty()) shape.addRect(QRectF(r));
    }
    return shape;
  };
  if (run.rect && (run.options & kEtoOpaque) != 0) {
    const QPainterPath shape = rect_shape(*run.rect);
    Charge(4, turned ? shape.controlPointRect() : shape.boundingRect());
    if (Drawing() && !shape.isEmpty())
      FillShape(shape, QBrush(ToQColor(dc_.bk_color)), QPainter::CompositionMode_SourceOver);
  }
  if (run.text.isEmpty() || path_open_ || (run.options & kEtoGlyphIndex) != 0) return;

  // The font's size in image pixels.
  const double image_area = static_cast<double>(placement_.width) * placement_.height;
  const double most = std::min(4.0 * std::max(placement_.width, placement_.height) + 64, 32768.0);
  double px = dc_.font.height == 0
                  ? 16.0
                  : std::abs(static_cast<double>(dc_.font.height)) * std::hypot(t.m21(), t.m22());
  px = std::clamp(std::round(px), 1.0, most);
  ChargeWork(static_cast<double>(run.text.size()) * std::min(px * px, image_area) + 1);
  if (!fonts_) return;

  QFont font;
  if (!dc_.font.face.isEmpty()) font.setFamily(dc_.font.face);
  font.setPixelSize(static_cast<int>(px));
  if (dc_.font.height > 0) {
    // A cell height: the character height is what remains without the
    // internal leading.
    const QFontMetricsF m(font);
    const double cell = m.ascent() + m.descent();
    if (cell > 0) font.setPixelSize(std::max(1, static_cast<int>(std::round(px * px / cell))));
  }
  if (dc_.font.weight > 0)
    font.setWeight(static_cast<QFont::Weight>(std::clamp(dc_.font.weight, 100, 900)));
  font.setItalic(dc_.font.italic);
  font.setUnderline(dc_.font.underline);
  font.setStrikeOut(dc_.font.strike_out);
  font.setStyleStrategy(QFont::NoAntialias);
  const QFontMetricsF metrics(font);

  // The baseline's turn on the image (Qt's clockwise degrees): the
  // escapement's, counterclockwise, and when the world transform turns (a
  // rotation, upside down included), the mapping's, along which the logical
  // x axis runs. Page mappings alone keep text upright.
  const double angle = dc_.font.escapement / 10.0;
  const QTransform linear(t.m11(), t.m12(), t.m21(), t.m22(), 0, 0);
  double turn = -angle;
  const QTransform& world = dc_.world;
  if (world.m12() != 0 || world.m21() != 0 || (world.m11() < 0 && world.m22() < 0))
    turn += std::atan2(t.m12(), t.m11()) * 180 / M_PI;
  // Character positions along the baseline, in unturned image pixels.
  const QTransform unrotate = QTransform().rotate(-turn);
  std::vector<QPointF> positions;
  double width = 0;
  if (!run.advances.empty()) {
    QPointF p(0, 0);
    for (const QPointF& a : run.advances) {
      positions.push_back(p);
      p += unrotate.map(linear.map(a));
    }
    width = p.x();
  } else {
    width = metrics.horizontalAdvance(run.text);
  }

  const std::uint32_t align = dc_.text_align;
  const bool update_cp = (align & kTaUpdateCp) != 0;
  const bool centre = (align & kTaCenter) == kTaCenter;
  const bool right = !centre && (align & kTaRight) != 0;
  const QPointF reference = update_cp ? dc_.position : run.reference;
  if (update_cp && !centre) {
    bool invertible = false;
    const QTransform back = linear.inverted(&invertible);
    if (invertible) {
      const QPointF along = back.map(QTransform().rotate(turn).map(QPointF(width, 0)));
      dc_.position = right ? reference - along : reference + along;
    }
  }
  const QPointF origin = t.map(reference);
  if (!InRange(QRectF(origin, origin))) return;

  const double x0 = centre ? -width / 2 : right ? -width : 0;
  const double y0 = (align & kTaBaseline) == kTaBaseline ? 0
                    : (align & kTaBottom) != 0           ? -metrics.descent()
                                                         : metrics.ascent();
  // Every glyph lies within a font size of the text's cells.
  double low = std::min(x0, 0.0), high = std::max(x0 + width, 0.0);
  double top = 0, bottom = 0;
  for (const QPointF& at : positions) {
    low = std::min(low, x0 + at.x());
    high = std::max(high, x0 + at.x());
    top = std::min(top, at.y());
    bottom = std::max(bottom, at.y());
  }
  const QTransform frame = QTransform().translate(origin.x(), origin.y()).rotate(turn);
  MayDraw(frame.mapRect(QRectF(QPointF(low - 2 * px, y0 + top - metrics.ascent() - px),
                               QPointF(high + 2 * px, y0 + bottom + metrics.descent() + px))));
  if (!Drawing()) return;

  painter_->save();
  if (run.rect && (run.options & kEtoClipped) != 0) {
    if (turned)
      painter_->setClipPath(rect_shape(*run.rect), Qt::IntersectClip);
    else
      painter_->setClipRect(PixelRect(*run.rect), Qt::IntersectClip);
  }
  painter_->translate(origin);
  painter_->rotate(turn);
  if (dc_.bk_mode == kOpaque) {
    painter_->fillRect(
        QRectF(x0, y0 - metrics.ascent(), width, metrics.ascent() + metrics.descent()),
        ToQColor(dc_.bk_color));
  }
  painter_->setFont(font);
  painter_->setPen(ToQColor(dc_.text_color));
  // The opaque background is the cell filled above; Qt's own would be left
  // from the last hatched fill.
  painter_->setBackgroundMode(Qt::TransparentMode);
  if (positions.empty()) {
    painter_->drawText(QPointF(x0, y0), run.text);
  } else {
    const qsizetype n =
        std::min<qsizetype>(run.text.size(), static_cast<qsizetype>(positions.size()));
    for (qsizetype i = 0; i < n; ++i) {
      qsizetype len = 1;
      if (run.text[i].isHighSurrogate() && i + 1 < run.text.size() &&
          run.text[i + 1].isLowSurrogate())
        len = 2;
      const QPointF at = positions[static_cast<std::size_t>(i)];
      painter_->drawText(QPointF(x0 + at.x(), y0 + at.y()), run.text.mid(i, len));
      i += len - 1;
    }
  }
  painter_->restore();
}

// ---------------------------------------------------------------------------
// Clipping

QRect Player::PixelRect(const Box& box) const {
  const QRectF r = Transform().mapRect(
      QRectF(QPointF(box.left, box.top), QPointF(box.right, box.bottom)).normalized());
  return QRect(QPoint(Clamped(r.left()), Clamped(r.top())),
               QPoint(Clamped(r.right()) - 1, Clamped(r.bottom()) - 1));
}

QRegion Player::ClipBase() const {
  return dc_.clipped ? dc_.clip : QRegion(0, 0, placement_.width, placement_.height);
}

void Player::SetClip(QRegion region) {
  dc_.clip = std::move(region);
  dc_.clipped = true;
  ApplyClip();
}

void Player::ApplyClip() {
  if (!Drawing()) return;
  if (dc_.clipped) {
    painter_->setClipRegion(area_.isEmpty() ? dc_.clip : dc_.clip.intersected(area_));
  } else if (area_.isEmpty()) {
    painter_->setClipping(false);
  } else {
    painter_->setClipRect(area_);
  }
}

void Player::IntersectClipRect(const Box& box) {
  const QRegion base = ClipBase();
  ChargeWork(base.rectCount());
  SetClip(base.intersected(PixelRect(box)));
}

void Player::ExcludeClipRect(const Box& box) {
  const QRegion base = ClipBase();
  ChargeWork(base.rectCount());
  SetClip(base.subtracted(PixelRect(box)));
}

void Player::OffsetClip(double dx, double dy) {
  if (!dc_.clipped) return;
  const QTransform t = Transform();
  const QPointF d = t.map(QPointF(dx, dy)) - t.map(QPointF(0, 0));
  ChargeWork(dc_.clip.rectCount());
  SetClip(dc_.clip.translated(Clamped(d.x()), Clamped(d.y())));
}

void Player::SelectClipRects(const std::vector<Box>& device_rects, std::uint32_t mode) {
  if (mode < kRgnAnd || mode > kRgnCopy) return;
  if (mode == kRgnCopy && device_rects.empty()) {
    dc_.clipped = false;
    dc_.clip = QRegion();
    ApplyClip();
    return;
  }
  QRegion region;
  for (const Box& b : device_rects) {
    const QRectF r = placement_.device_to_image.mapRect(
        QRectF(QPointF(b.left, b.top), QPointF(b.right, b.bottom)).normalized());
    ChargeWork(region.rectCount() + 1);
    region += QRect(QPoint(Clamped(r.left()), Clamped(r.top())),
                    QPoint(Clamped(r.right()) - 1, Clamped(r.bottom()) - 1));
  }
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

void Player::FillPath() {
  if (!path_ready_) return;
  QPainterPath p = std::move(path_);
  AbortPath();
  Paint(std::move(p), true, false, 0);
}

void Player::StrokePath() {
  if (!path_ready_) return;
  QPainterPath p = std::move(path_);
  AbortPath();
  Paint(std::move(p), false, true, 0);
}

void Player::StrokeAndFillPath() {
  if (!path_ready_) return;
  QPainterPath p = std::move(path_);
  AbortPath();
  Paint(std::move(p), true, true, 0);
}

// ---------------------------------------------------------------------------

namespace {
std::atomic<bool> g_confined{true};
}  // namespace

void ConfineDrawingForTesting(bool confine) { g_confined = confine; }
bool DrawingConfined() { return g_confined; }

void PlayInto(WorkImage& target, const Placement& placement, std::uint64_t object_slots,
              const QRect& area, const std::function<void(Player&)>& play) {
  const QRect whole(0, 0, target.Width(), target.Height());
  const QRect part = area.intersected(whole);
  if (part.isEmpty()) return;
  const std::size_t width = static_cast<std::size_t>(target.Width());
  // Each row of the part, as `n` pixels from its left end.
  const auto rows = [&](auto&& each) {
    for (int y = part.top(); y <= part.bottom(); ++y)
      each(target.Row(y) + part.left(), static_cast<std::size_t>(part.width()));
  };
  try {
    // The records are played straight into the working image's memory, so
    // that the picture is held once: as Qt's 0xffRRGGBB words while playing,
    // then turned into the image's colours in place.
    QImage image(reinterpret_cast<uchar*>(target.Rows(part.top(), part.bottom() + 1)),
                 target.Width(), target.Height(), static_cast<qsizetype>(width * 4),
                 QImage::Format_RGB32);
    if (image.isNull()) throw std::bad_alloc();
    rows([](TColor* p, std::size_t n) { std::fill_n(p, n, TColor{0xFFFFFFFF}); });
    try {
      Player player(placement, object_slots, &image, part == whole ? QRect() : part);
      play(player);
    } catch (...) {
      // A failed play leaves the working image blank, as it was given.
      rows([](TColor* p, std::size_t n) { std::fill_n(p, n, kWhite); });
      throw;
    }
    rows([](TColor* p, std::size_t n) {
      for (std::size_t x = 0; x < n; ++x) {
        const QRgb in = p[x];
        p[x] = RgbColor(static_cast<unsigned>(qRed(in)), static_cast<unsigned>(qGreen(in)),
                        static_cast<unsigned>(qBlue(in)));
      }
    });
  } catch (const std::bad_alloc&) {
    ThrowOutOfResources();
  }
}

}  // namespace kelvarn::metafile
