/*
 * Turns text such as "3.45um" into a kind and a value in that kind's base unit. The text is split
 * at its first byte that is neither a digit nor a point, the front is checked and converted, and
 * the rest is looked up in the unit table. Whatever fails a step gives no quantity.
 */
#include "base/quantity.h"

#include <charconv>
#include <cmath>
#include <string>

namespace kelvarn {

namespace {

struct Unit {
  const char* name;
  QuantityKind kind;
  double scale;  // to pixels, metres or radians
};

// U+00B5 MICRO SIGN and U+03BC GREEK SMALL LETTER MU, as UTF-8.
constexpr Unit kUnits[] = {
    {"", QuantityKind::kPixels, 1},
    {"px", QuantityKind::kPixels, 1},
    {"nm", QuantityKind::kLength, 1e-9},
    {"um", QuantityKind::kLength, 1e-6},
    {"\xC2\xB5m", QuantityKind::kLength, 1e-6},
    {"\xCE\xBCm", QuantityKind::kLength, 1e-6},
    {"mm", QuantityKind::kLength, 1e-3},
    {"cm", QuantityKind::kLength, 1e-2},
    {"m", QuantityKind::kLength, 1},
    {"urad", QuantityKind::kAngle, 1e-6},
    {"\xC2\xB5rad", QuantityKind::kAngle, 1e-6},
    {"\xCE\xBCrad", QuantityKind::kAngle, 1e-6},
    {"mrad", QuantityKind::kAngle, 1e-3},
    {"rad", QuantityKind::kAngle, 1},
};

}  // namespace

std::optional<Quantity> QuantityOf(std::string_view text) {
  // For text of digits and points alone this is npos, so the whole text is the number and the
  // empty unit selects pixels.
  const std::size_t digits = text.find_first_not_of("0123456789.");
  const std::string_view number = text.substr(0, digits);
  const std::string_view unit = digits == std::string_view::npos ? "" : text.substr(digits);
  // Refuses "mm", "1.2.3", ".5" and "5." before the conversion, which alone would be more lenient.
  if (number.empty() || number.find_first_of("0123456789") == std::string_view::npos ||
      number.find('.') != number.rfind('.') || number.front() == '.' || number.back() == '.')
    return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                            std::chars_format::fixed);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  for (const Unit& u : kUnits) {
    // The unit must match exactly, case and blanks included: "3 mm" and "3MM" find no entry.
    if (unit != u.name) continue;
    const double scaled = value * u.scale;
    if (!std::isfinite(scaled)) return std::nullopt;
    return Quantity{u.kind, scaled};
  }
  return std::nullopt;
}

}  // namespace kelvarn
