// The playing state shared by the Windows and enhanced metafile readers: a
// device context in the manner of GDI (mapping, objects, colours, current
// position, clipping, paths, saved states) that draws with QPainter onto an
// RGB32 image.
//
// Every metafile is played twice. When the file is read, a checking pass runs
// all its records against a player without an image: the state follows the
// records exactly as it does when drawing, so every damage that playing can
// meet is met there (a record that cannot be played is skipped in both
// passes alike; a limit passed, such as the save depth or the bounds on
// drawing work, refuses the file before anything changes). It also gathers the part
// of the image that drawing may touch (Drawn()), so that Draw plays the
// records again onto that part only: the rest of the image, however large
// the frame, is never filled, converted or cleared.
//
// Coordinates go logical -> (world transform) -> page -> (window and
// viewport mapping) -> device -> (placement) -> image pixels. Shapes are
// built in image pixels and drawn without antialiasing (GDI does not
// antialias); box shapes leave out their right and bottom edges as GDI's do.
// Arcs run counterclockwise on the image unless the arc direction says
// otherwise. As in GDI, whose device coordinates have 27 bits, a shape,
// bitmap or text that reaches beyond 2^27 pixels from the image is not
// drawn.
//
// Text needs the fonts of a QGuiApplication, and draws in the families of
// fonts.h whatever face the records name. Without one, text records draw
// nothing (their opaque rectangles are still filled).
//
// The player's parts: player.cpp (mapping, state, shapes, clipping, paths),
// raster.cpp (painting: pens, brushes and raster operations), text.cpp and
// work.cpp (the bounds on drawing work and the part of the image drawn).
#pragma once

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRegion>
#include <QString>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "image/color.h"
#include "image/metafile/bitmap.h"
#include "image/metafile/bytes.h"
#include "image/metafile/objects.h"

namespace kelvarn::metafile {

// GDI values shared by both formats.
enum : std::uint32_t {
  kMmText = 1,
  kMmLoMetric = 2,
  kMmHiMetric = 3,
  kMmLoEnglish = 4,
  kMmHiEnglish = 5,
  kMmTwips = 6,
  kMmIsotropic = 7,
  kMmAnisotropic = 8,
};
enum : std::uint32_t { kTransparent = 1, kOpaque = 2 };  // background modes
enum : std::uint32_t { kAlternate = 1, kWinding = 2 };   // polygon fill modes
enum : std::uint32_t { kCounterClockwise = 1, kClockwise = 2 };
enum : std::uint32_t {  // text alignment
  kTaUpdateCp = 1,
  kTaRight = 2,
  kTaCenter = 6,
  kTaBottom = 8,
  kTaBaseline = 24,
};
enum : std::uint32_t {  // text-out options
  kEtoOpaque = 0x2,
  kEtoClipped = 0x4,
  kEtoGlyphIndex = 0x10,
  kEtoPdy = 0x2000,
};
enum : std::uint32_t {  // region combination modes
  kRgnAnd = 1,
  kRgnOr = 2,
  kRgnXor = 3,
  kRgnDiff = 4,
  kRgnCopy = 5,
};

// Where the metafile's device space lands on the image.
struct Placement {
  std::int32_t width = 1;  // image pixels
  std::int32_t height = 1;
  QTransform device_to_image;
  // Device units per millimetre, for the fixed mapping modes.
  double device_per_mm_x = 96.0 / 25.4;
  double device_per_mm_y = 96.0 / 25.4;
};

// A rectangle as GDI gives it: two corners, in any order.
struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// A vertex of a gradient fill: a logical point and its colour.
struct GradientVertex {
  QPointF point;
  TColor color = 0;
};
enum : std::uint32_t {  // gradient fill modes
  kGradientRectH = 0,
  kGradientRectV = 1,
  kGradientTriangle = 2,
};

// One text-out record.
struct TextRun {
  QPointF reference;  // logical
  QString text;
  std::vector<QPointF> advances;  // logical, one per character; empty: the font's own
  std::uint32_t options = 0;      // kEto*
  std::optional<Box> rect;        // opaque or clipping rectangle, logical
};

struct TextLine;  // where the characters of a text run go (text.cpp)

class Player {
 public:
  // `target` null: the checking pass, which draws nothing. A non-empty
  // `area` (image pixels) confines drawing to it: nothing outside is read or
  // written, and the pixels inside come out as without it.
  Player(const Placement& placement, std::uint64_t object_slots, QImage* target,
         const QRect& area = QRect());
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  ObjectTable& Objects() { return objects_; }

  // Lowers the bound on drawing work (kMaxDrawingWork unless set) to
  // `most`, for a file that pays for less (DrawingWorkFor).
  void LimitWork(double most) { most_work_ = std::min(most, kMaxDrawingWork); }

  // A rectangle of the image (possibly empty) that holds every pixel the
  // records played so far may draw, text and pen widths included.
  const QRect& Drawn() const { return drawn_; }

  // Mapping. Extents are taken only in the isotropic and anisotropic modes
  // and never with a zero component, as GDI does.
  void SetMapMode(std::uint32_t mode);
  void SetWindowOrg(double x, double y);
  void SetWindowExt(double x, double y);
  void SetViewportOrg(double x, double y);
  void SetViewportExt(double x, double y);
  void OffsetWindowOrg(double dx, double dy);
  void OffsetViewportOrg(double dx, double dy);
  void ScaleWindowExt(double x_num, double x_denom, double y_num, double y_denom);
  void ScaleViewportExt(double x_num, double x_denom, double y_num, double y_denom);
  // Non-finite values leave the record unplayed; a singular transform is
  // ignored.
  void SetWorldTransform(const QTransform& t);
  void ModifyWorldTransform(const QTransform& t, std::uint32_t mode);

  // Attributes.
  void SetTextColor(TColor c);
  void SetBkColor(TColor c);
  void SetBkMode(std::uint32_t mode);
  void SetPolyFillMode(std::uint32_t mode);
  void SetTextAlign(std::uint32_t align);
  void SetRop2(std::uint32_t rop2);
  void SetArcDirection(std::uint32_t direction);

  // Objects: selecting copies the object's description into the state.
  void Select(const GdiObject& object);
  void SelectStock(std::uint32_t index);  // the index without its high bit

  // Saving more than kMaxSaveDepth states refuses the file. Restoring
  // takes a level (> 0) or a count back from the last (< 0); other values
  // are ignored.
  void SaveDc();
  void RestoreDc(std::int32_t which);

  // Drawing, in logical coordinates.
  void MoveTo(QPointF p);
  void LineTo(QPointF p);
  void Polyline(const QPolygonF& points);
  void PolylineTo(const QPolygonF& points);
  void PolyBezier(const QPolygonF& points);
  void PolyBezierTo(const QPolygonF& points);
  void Polygon(const QPolygonF& points);
  void PolyPolygon(const std::vector<QPolygonF>& polygons);
  void PolyPolyline(const std::vector<QPolygonF>& polylines);
  void Rectangle(const Box& box);
  void RoundRect(const Box& box, double corner_width, double corner_height);
  void Ellipse(const Box& box);
  enum class ArcKind { kArc, kArcTo, kChord, kPie };
  void Arc(ArcKind kind, const Box& box, QPointF start, QPointF end);
  void SetPixel(QPointF p, TColor color);
  // A block fill by a raster operation without source (PATCOPY, BLACKNESS,
  // WHITENESS, DSTINVERT, PATINVERT); others are ignored.
  void PatBlt(const Box& box, std::uint32_t rop);
  // Copies `source` (x, y, width, height of the bitmap; negative sizes
  // mirror) onto `dest` (logical x, y, width, height). `from_bottom`: y of
  // the source counts from the bottom row of a bottom-up bitmap, as in
  // StretchDIBits. Source raster operations other than the copy, paint,
  // and, invert and erase families are ignored. With a `key` colour, the
  // bitmap's pixels of that colour are left out (TransparentBlt).
  void StretchDib(const QRectF& dest, const Dib& dib, const QRectF& source, bool from_bottom,
                  std::uint32_t rop, std::optional<TColor> key = std::nullopt);
  // Fills rectangles (`meshes` give two vertex indices each, upper left and
  // lower right, the colour running across in kGradientRectH and down in
  // kGradientRectV) or triangles (three indices, the colour blended between
  // the corners). The indices are within `vertices`.
  void GradientFill(const std::vector<GradientVertex>& vertices,
                    const std::vector<std::array<std::uint32_t, 3>>& meshes, std::uint32_t mode);
  void Text(const TextRun& run);
  // 8-bit text in the code page of the selected font's character set.
  QString AnsiText(const std::uint8_t* data, std::size_t n) const;

  // Clipping: rectangles in logical units (under a turning mapping, the
  // turned rectangle), regions in device units.
  void IntersectClipRect(const Box& box);
  void ExcludeClipRect(const Box& box);
  void OffsetClip(double dx, double dy);
  // Combines the union of `device_rects` with the clip region by `mode`;
  // kRgnCopy with no rectangles removes clipping.
  void SelectClipRects(const std::vector<Box>& device_rects, std::uint32_t mode);
  // Combines the area of the finished path (filled by the polygon fill
  // mode) with the clip region by `mode`; the path is then gone. Without a
  // finished path, nothing happens.
  void SelectClipPath(std::uint32_t mode);

  // Paths.
  void BeginPath();
  void EndPath();
  void CloseFigure();
  void AbortPath();
  void FillPath();
  void StrokePath();
  void StrokeAndFillPath();

 private:
  struct State {
    std::uint32_t map_mode = kMmText;
    QPointF window_org{0, 0};
    QPointF window_ext{1, 1};
    QPointF viewport_org{0, 0};
    QPointF viewport_ext{1, 1};
    QTransform world;
    LogPen pen;
    LogBrush brush;
    LogFont font;
    TColor text_color = 0;
    TColor bk_color = kWhite;
    std::uint32_t bk_mode = kOpaque;
    std::uint32_t poly_fill = kAlternate;
    std::uint32_t text_align = 0;
    std::uint32_t rop2 = 13;  // R2_COPYPEN
    std::uint32_t arc_direction = kCounterClockwise;
    QPointF position;  // logical
    bool clipped = false;
    QRegion clip;  // image pixels, when clipped
  };
  enum class Figure { kOpen, kContinued, kClosed };

  bool Drawing() const { return painter_ != nullptr; }
  bool Anisotropic() const;
  QTransform PageTransform() const;
  QTransform Transform() const;  // logical -> image
  QPointF ToImage(QPointF p) const { return Transform().map(p); }
  // The path through `points` (from the current position first when
  // `from_position`), as lines or, with `curves`, as Bézier curves of three
  // points each.
  QPainterPath PolyPath(const QPolygonF& points, bool from_position, bool close,
                        bool curves = false) const;
  // Polygons (`close`) or polylines of two points or more, as one shape.
  void PolyPoly(const std::vector<QPolygonF>& polys, bool close);
  // A box shape in image pixels. `build(rect, map, sx, sy)` makes the
  // outline from a normalised rectangle; `map` takes a logical point into
  // the rectangle's space, sx and sy scale logical sizes into it. An
  // axis-aligned mapping builds in image pixels with GDI's box (right and
  // bottom edge left out); a rotating one builds in logical units and maps
  // the outline.
  template <class Build>
  QPainterPath BoxShape(const Box& box, Build build) const;
  // A closed box shape (rectangle, ellipse, rounded rectangle). With a
  // one-pixel solid pen on an axis-aligned mapping the outline is the ring
  // between the shape one pixel larger and the shape one pixel smaller, so
  // it stays symmetric as GDI's does.
  template <class Build>
  void BoxFigure(const Box& box, Build build);
  // Paints a box figure of a thin solid pen: `inner` with the brush, the
  // ring between `outer` and `inner` with the pen's colour.
  void PaintFigure(const QPainterPath& outer, const QPainterPath& inner);
  QRect PixelRect(const Box& box) const;  // logical box -> image pixel rectangle
  double PenWidthInPixels() const;
  QPen MakePen() const;
  bool HasBrush() const;
  QBrush MakeBrush() const;  // decodes a pattern on first use
  // Adds the shape to the open path, or paints it.
  void Emit(const QPainterPath& shape, Figure figure, std::uint64_t points);
  void Paint(QPainterPath shape, bool fill, bool stroke, std::uint64_t points);
  void FillShape(const QPainterPath& shape, const QBrush& brush, QPainter::CompositionMode mode);
  // Paints the finished path, which is then gone.
  void FinishPath(bool fill, bool stroke);
  // Text (text.cpp).
  // A text rectangle (logical) on the image: turned with a turning mapping,
  // else whole pixels.
  QPainterPath TextRectShape(const Box& box, const QTransform& t, bool turned) const;
  void FillTextRect(const Box& box, const QTransform& t, bool turned);
  // Paints the run's background cell and characters, the baseline starting
  // at `start` (unturned pixels from `origin`).
  void PaintText(const TextRun& run, const TextLine& line, const QFont& font, QPointF origin,
                 QPointF start, const QTransform& t, bool turned);
  // Counts drawing work: points, and the image area that `image_bounds`
  // covers. Beyond the limits the file is refused.
  void Charge(std::uint64_t points, const QRectF& image_bounds);
  // Adds image pixels that a drawing may touch to Drawn(), with a margin for
  // rounding.
  void MayDraw(const QRectF& image_bounds);
  // Within GDI's 27-bit device range.
  static bool InRange(const QRectF& image_bounds);
  void ChargeWork(double work);
  QRegion ClipBase() const;  // the clip region, or the whole image
  void SetClip(QRegion region);
  // Combines `region` with the clip region by `mode` (kRgnAnd .. kRgnCopy).
  void CombineClip(const QRegion& region, std::uint32_t mode);
  // The pixels of the image that `shape` (image pixels) fills, as painting
  // fills them.
  QRegion RegionOf(const QPainterPath& shape);
  // A logical box as a region: whole pixels, or the turned rectangle's.
  QRegion BoxRegion(const Box& box);
  void ApplyClip();

  Placement placement_;
  ObjectTable objects_;
  std::unique_ptr<QPainter> painter_;
  QRect area_;          // drawing is confined to it when not empty
  QRect drawn_;         // see Drawn()
  bool fonts_ = false;  // a QGuiApplication exists
  State dc_;
  std::vector<State> saved_;
  bool path_open_ = false;
  bool path_ready_ = false;
  bool figure_open_ = false;
  QPainterPath path_;  // image pixels
  std::uint64_t points_ = 0;
  double work_ = 0;
  double most_work_ = kMaxDrawingWork;
};

}  // namespace kelvarn::metafile
