// Text: the 8-bit text of the font's character set, the font in image
// pixels, the baseline's turn and alignment, and the characters painted.
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>

#include "image/metafile/fonts.h"
#include "image/metafile/player.h"
#include "image/metafile/raster.h"

namespace kelvarn::metafile {

// Where the characters of a run go: the baseline's turn on the image (Qt's
// clockwise degrees) and, in unturned image pixels, each character's
// position along it (none: the font's own advances) and the run's width.
struct TextLine {
  double turn = 0;
  std::vector<QPointF> positions;
  double width = 0;
  double ascent = 0, descent = 0;  // the font's, image pixels
};

namespace {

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

// The font's size in image pixels, within what any glyph of the image can
// use.
double FontPixels(const LogFont& f, const QTransform& t, const Placement& placement) {
  const double most = std::min(4.0 * std::max(placement.width, placement.height) + 64, 32768.0);
  double px =
      f.height == 0 ? 16.0 : std::abs(static_cast<double>(f.height)) * std::hypot(t.m21(), t.m22());
  return std::clamp(std::round(px), 1.0, most);
}

QFont MakeFont(const LogFont& f, double px) {
  QFont font(FixedFace(f.face));
  font.setPixelSize(static_cast<int>(px));
  if (f.height > 0) {
    // A cell height: the character height is what remains without the
    // internal leading.
    const QFontMetricsF m(font);
    const double cell = m.ascent() + m.descent();
    if (cell > 0) font.setPixelSize(std::max(1, static_cast<int>(std::round(px * px / cell))));
  }
  if (f.weight > 0) font.setWeight(static_cast<QFont::Weight>(std::clamp(f.weight, 100, 900)));
  font.setItalic(f.italic);
  // Underline and strike-out are drawn by PaintText.
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

// The mapping's linear part (logical sizes to image pixels).
QTransform Linear(const QTransform& t) {
  return QTransform(t.m11(), t.m12(), t.m21(), t.m22(), 0, 0);
}

}  // namespace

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

QPainterPath Player::TextRectShape(const Box& box, const QTransform& t, bool turned) const {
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
}

void Player::FillTextRect(const Box& box, const QTransform& t, bool turned) {
  const QPainterPath shape = TextRectShape(box, t, turned);
  Charge(4, turned ? shape.controlPointRect() : shape.boundingRect());
  if (Drawing() && !shape.isEmpty())
    FillShape(shape, QBrush(ToQColor(dc_.bk_color)), QPainter::CompositionMode_SourceOver);
}

namespace {

// The baseline's turn: the escapement's, counterclockwise, and when the
// world transform turns (a rotation, upside down included), the mapping's,
// along which the logical x axis runs. Page mappings alone keep text
// upright. Then the characters' positions from the run's advances, which
// run along the baseline: the escapement turns them with it.
TextLine LayOut(const TextRun& run, const QTransform& t, const QTransform& world,
                std::int32_t escapement, const QFontMetricsF& metrics) {
  TextLine line;
  line.ascent = metrics.ascent();
  line.descent = metrics.descent();
  double mapping_turn = 0;
  if (world.m12() != 0 || world.m21() != 0 || (world.m11() < 0 && world.m22() < 0))
    mapping_turn = std::atan2(t.m12(), t.m11()) * 180 / M_PI;
  line.turn = mapping_turn - escapement / 10.0;
  // Advances in image pixels, taken into the baseline's frame: the
  // mapping's turn is taken out, the escapement's stays with the frame.
  const QTransform unrotate = QTransform().rotate(-mapping_turn);
  const QTransform linear = Linear(t);
  if (!run.advances.empty()) {
    QPointF p(0, 0);
    for (const QPointF& a : run.advances) {
      line.positions.push_back(p);
      p += unrotate.map(linear.map(a));
    }
    line.width = p.x();
  } else {
    line.width = metrics.horizontalAdvance(run.text);
  }
  return line;
}

// The image pixels the run's glyphs may reach: every glyph lies within a
// font size of the text's cells.
QRectF TextBounds(const TextLine& line, QPointF origin, QPointF start, double px) {
  const double x0 = start.x(), y0 = start.y();
  double low = std::min(x0, 0.0), high = std::max(x0 + line.width, 0.0);
  double top = 0, bottom = 0;
  for (const QPointF& at : line.positions) {
    low = std::min(low, x0 + at.x());
    high = std::max(high, x0 + at.x());
    top = std::min(top, at.y());
    bottom = std::max(bottom, at.y());
  }
  const QTransform frame = QTransform().translate(origin.x(), origin.y()).rotate(line.turn);
  return frame.mapRect(QRectF(QPointF(low - 2 * px, y0 + top - line.ascent - px),
                              QPointF(high + 2 * px, y0 + bottom + line.descent + px)));
}

}  // namespace

void Player::Text(const TextRun& run) {
  const QTransform t = Transform();
  // A turning mapping (a world transform's rotation or shear) turns the
  // rectangle with the text; an axis-aligned one gives it whole pixels.
  const bool turned = t.m12() != 0 || t.m21() != 0;
  if (run.rect && (run.options & kEtoOpaque) != 0) FillTextRect(*run.rect, t, turned);
  if (run.text.isEmpty() || path_open_ || (run.options & kEtoGlyphIndex) != 0) return;

  const double px = FontPixels(dc_.font, t, placement_);
  const double image_area = static_cast<double>(placement_.width) * placement_.height;
  ChargeWork(static_cast<double>(run.text.size()) * std::min(px * px, image_area) + 1);
  if (!fonts_) return;
  const QFont font = MakeFont(dc_.font, px);
  const QFontMetricsF metrics(font);
  const TextLine line = LayOut(run, t, dc_.world, dc_.font.escapement, metrics);

  const std::uint32_t align = dc_.text_align;
  const bool update_cp = (align & kTaUpdateCp) != 0;
  const bool centre = (align & kTaCenter) == kTaCenter;
  const bool right = !centre && (align & kTaRight) != 0;
  const QPointF reference = update_cp ? dc_.position : run.reference;
  if (update_cp && !centre) {
    bool invertible = false;
    const QTransform back = Linear(t).inverted(&invertible);
    if (invertible) {
      const QPointF along = back.map(QTransform().rotate(line.turn).map(QPointF(line.width, 0)));
      dc_.position = right ? reference - along : reference + along;
    }
  }
  const QPointF origin = t.map(reference);
  if (!InRange(QRectF(origin, origin))) return;

  const double x0 = centre ? -line.width / 2 : right ? -line.width : 0;
  const double y0 = (align & kTaBaseline) == kTaBaseline ? 0
                    : (align & kTaBottom) != 0           ? -metrics.descent()
                                                         : metrics.ascent();
  MayDraw(TextBounds(line, origin, QPointF(x0, y0), px));
  if (!Drawing()) return;
  PaintText(run, line, font, origin, QPointF(x0, y0), t, turned);
}

void Player::PaintText(const TextRun& run, const TextLine& line, const QFont& font, QPointF origin,
                       QPointF start, const QTransform& t, bool turned) {
  painter_->save();
  if (run.rect && (run.options & kEtoClipped) != 0) {
    if (turned)
      painter_->setClipPath(TextRectShape(*run.rect, t, turned), Qt::IntersectClip);
    else
      painter_->setClipRect(PixelRect(*run.rect), Qt::IntersectClip);
  }
  painter_->translate(origin);
  painter_->rotate(line.turn);
  const double x0 = start.x(), y0 = start.y();
  if (dc_.bk_mode == kOpaque) {
    painter_->fillRect(QRectF(x0, y0 - line.ascent, line.width, line.ascent + line.descent),
                       ToQColor(dc_.bk_color));
  }
  painter_->setFont(font);
  painter_->setPen(ToQColor(dc_.text_color));
  // The opaque background is the cell filled above; Qt's own would be left
  // from the last hatched fill.
  painter_->setBackgroundMode(Qt::TransparentMode);
  if (line.positions.empty()) {
    painter_->drawText(QPointF(x0, y0), run.text);
  } else {
    const qsizetype n =
        std::min<qsizetype>(run.text.size(), static_cast<qsizetype>(line.positions.size()));
    for (qsizetype i = 0; i < n; ++i) {
      qsizetype len = 1;
      if (run.text[i].isHighSurrogate() && i + 1 < run.text.size() &&
          run.text[i + 1].isLowSurrogate())
        len = 2;
      const QPointF at = line.positions[static_cast<std::size_t>(i)];
      painter_->drawText(QPointF(x0 + at.x(), y0 + at.y()), run.text.mid(i, len));
      i += len - 1;
    }
  }
  // Underline and strike-out as plain fills along the run: Qt's own lines
  // are antialiased on a turned baseline, so their pixels would depend on
  // the part of the image drawn.
  const QFontMetricsF metrics(font);
  const double thickness = std::max(1.0, metrics.lineWidth());
  if (dc_.font.underline)
    painter_->fillRect(QRectF(x0, y0 + metrics.underlinePos(), line.width, thickness),
                       ToQColor(dc_.text_color));
  if (dc_.font.strike_out)
    painter_->fillRect(QRectF(x0, y0 - metrics.strikeOutPos(), line.width, thickness),
                       ToQColor(dc_.text_color));
  painter_->restore();
}

}  // namespace kelvarn::metafile
