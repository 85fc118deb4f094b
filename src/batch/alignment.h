// The scale, reference and tolerance of an alignment at the bench: offsets
// of the spot from a reference point, in pixels and, given the pixel size
// (and the focal length), in micrometres on the sensor (and microradians of
// the beam), and whether a frame lies within the tolerance.
#pragma once

#include <optional>
#include <string>

#include "base/quantity.h"
#include "spot/find_spot.h"

namespace kelvarn {

// The unit of offsets on the watch's line and of a tolerance.
enum class OffsetUnit { kPixel, kMicrometre, kMicroradian };

struct Alignment {
  std::optional<double> pixel_size;    // metres per pixel on the sensor
  std::optional<double> focal_length;  // metres; only with a pixel size
  // The point offsets are taken from, in pixels right and up from the image
  // centre (as SpotX and SpotY).
  double reference_x = 0, reference_y = 0;
  bool reference = false;             // a reference was given
  std::optional<Quantity> tolerance;  // pixels, a length or an angle

  // Whether any of the above was given: then the watch's line and find
  // show the offset, and the page its part of the alignment.
  bool Given() const;
  // The tolerance's unit when it has one; else microradians with a focal
  // length, micrometres with a pixel size, pixels without.
  OffsetUnit Unit() const;
};

// An offset from the reference, in pixels: right and up, and its length.
struct Offset {
  double x = 0, y = 0, r = 0;
};

// The offset of the spot that `rule` gives from the reference; none when
// the rule gives no spot.
std::optional<Offset> OffsetOf(const SpotResult& result, CentroidRule rule, const Alignment& a);

// A distance of `pixels` from the reference (or a width) in `unit`:
// pixels; the pixel size times it in micrometres; the angle it subtends
// at the focal length, atan(pixels * pixel size / focal length), in
// microradians. Nothing when the alignment lacks that scale.
std::optional<double> InUnit(const Alignment& a, double pixels, OffsetUnit unit);

// The scale of `unit` near the reference: units per pixel (1 for pixels;
// micrometres per pixel; microradians per pixel by the small angle, pixel
// size / focal length), for spreads such as the positional stability.
// Nothing when the alignment lacks that scale.
std::optional<double> UnitsPerPixel(const Alignment& a, OffsetUnit unit);

// The tolerance as a distance in pixels from the reference (the circle of
// the square plot); nothing without a tolerance.
std::optional<double> ToleranceInPixels(const Alignment& a);

// The tolerance in the unit of its own kind: pixels, micrometres or
// microradians.
double ToleranceInUnit(const Quantity& tolerance);

// Whether `offset` lies beyond the tolerance (its length in the
// tolerance's unit greater than the tolerance); false without a tolerance.
bool OffTarget(const Alignment& a, const Offset& offset);

// The unit's name: "px", "um" or "urad"; with `utf8`, "µm" and "µrad".
const char* UnitName(OffsetUnit unit, bool utf8 = false);

}  // namespace kelvarn
