/*
 * Measures how far a spot lies from the reference point and judges that distance against the
 * tolerance. Offsets are taken in pixels and converted only on request, through the pixel size and
 * focal length held in metres. A conversion whose scale is absent yields nothing instead of a
 * guess, and callers must test for that.
 */
#include "batch/alignment.h"

#include <cmath>

namespace kelvarn {

bool Alignment::Given() const {
  // The focal length isn't tested, since it comes only with a pixel size.
  return pixel_size.has_value() || reference || tolerance.has_value();
}

OffsetUnit Alignment::Unit() const {
  // The tolerance decides first, so a 5um tolerance gives micrometres even when a focal length is
  // set.
  if (tolerance) {
    if (tolerance->kind == QuantityKind::kLength) return OffsetUnit::kMicrometre;
    if (tolerance->kind == QuantityKind::kAngle) return OffsetUnit::kMicroradian;
    return OffsetUnit::kPixel;
  }
  if (focal_length) return OffsetUnit::kMicroradian;
  return pixel_size ? OffsetUnit::kMicrometre : OffsetUnit::kPixel;
}

std::optional<Offset> OffsetOf(const SpotResult& r, CentroidRule rule, const Alignment& a) {
  // The kFirst100 and kAll rules need only a nonzero count; the others also need the main spot to
  // have been found.
  const bool main_rule = rule != CentroidRule::kFirst100 && rule != CentroidRule::kAll;
  if (r.count == 0 || (main_rule && !r.main.found)) return std::nullopt;
  const SpotNumbers n = ChosenNumbers(r, rule);
  Offset o;
  o.x = n.x - a.reference_x;
  o.y = n.y - a.reference_y;
  o.r = std::hypot(o.x, o.y);
  return o;
}

std::optional<double> InUnit(const Alignment& a, double pixels, OffsetUnit unit) {
  switch (unit) {
    case OffsetUnit::kPixel:
      return pixels;
    case OffsetUnit::kMicrometre:
      if (!a.pixel_size) return std::nullopt;
      return pixels * *a.pixel_size * 1e6;
    case OffsetUnit::kMicroradian:
      if (!a.pixel_size || !a.focal_length) return std::nullopt;
      // With 3.45 um pixels and a 200 mm focal length, 2 pixels give atan(6.9e-6 / 0.2), about
      // 34.5 microradians.
      return std::atan(pixels * *a.pixel_size / *a.focal_length) * 1e6;
  }
  return std::nullopt;
}

std::optional<double> UnitsPerPixel(const Alignment& a, OffsetUnit unit) {
  switch (unit) {
    case OffsetUnit::kPixel:
      return 1.0;
    case OffsetUnit::kMicrometre:
      if (a.pixel_size) return *a.pixel_size * 1e6;
      break;
    case OffsetUnit::kMicroradian:
      // The slope of the arctangent at zero, so it departs from InUnit as distances grow.
      if (a.pixel_size && a.focal_length) return *a.pixel_size / *a.focal_length * 1e6;
      break;
  }
  return std::nullopt;
}

std::optional<double> ToleranceInPixels(const Alignment& a) {
  if (!a.tolerance) return std::nullopt;
  const double t = a.tolerance->value;
  switch (a.tolerance->kind) {
    case QuantityKind::kPixels:
      return t;
    case QuantityKind::kLength:
      if (a.pixel_size) return t / *a.pixel_size;
      break;
    case QuantityKind::kAngle:
      // The tangent undoes the arctangent of InUnit, so the circle drawn and the verdict of
      // OffTarget agree.
      if (a.pixel_size && a.focal_length) return std::tan(t) * *a.focal_length / *a.pixel_size;
      break;
  }
  return std::nullopt;
}

double ToleranceInUnit(const Quantity& t) {
  // One factor serves both kinds, metres to micrometres and radians to microradians.
  return t.kind == QuantityKind::kPixels ? t.value : t.value * 1e6;
}

bool OffTarget(const Alignment& a, const Offset& offset) {
  if (!a.tolerance) return false;
  const std::optional<double> length = InUnit(a, offset.r, a.Unit());
  // An offset exactly at the tolerance is still within it, and one that can't be converted is not
  // reported as off target.
  return length && *length > ToleranceInUnit(*a.tolerance);
}

const char* UnitName(OffsetUnit unit, bool utf8) {
  switch (unit) {
    case OffsetUnit::kMicrometre:
      return utf8 ? "\xC2\xB5m" : "um";
    case OffsetUnit::kMicroradian:
      return utf8 ? "\xC2\xB5rad" : "urad";
    case OffsetUnit::kPixel:
      break;
  }
  return "px";
}

}  // namespace kelvarn
