// Quantities typed on the command line with their units: a pixel size or
// a focal length ("3.45um", "0.00345mm", "200mm"), a tolerance in pixels,
// as a length on the sensor or as an angle ("2px", "5um", "20urad").
#pragma once

#include <optional>
#include <string_view>

namespace kelvarn {

// What a quantity measures once its unit is known.
enum class QuantityKind { kPixels, kLength, kAngle };

struct Quantity {
  QuantityKind kind = QuantityKind::kPixels;
  // Pixels, metres or radians.
  double value = 0;
};

// A number (decimal digits with an optional point and fraction, no sign,
// no exponent) followed at once by its unit: "px" or none for pixels; "nm",
// "um", "µm" (micro sign or Greek mu), "mm", "cm" or "m" for a length;
// "urad", "µrad", "mrad" or "rad" for an angle. Nothing for any other text,
// and for a value that is not finite.
std::optional<Quantity> QuantityOf(std::string_view text);

}  // namespace kelvarn
