// Text forms of numbers on the console and in the results file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarn {

// Fixed text of width 7 with 3 decimals: the value taken to 18 significant
// digits (to nearest), then cut to three decimals by the fourth decimal digit
// alone (5..9 away from zero, 0..4 toward zero), "-" for values below zero,
// "." as the point, right-aligned in 7 characters, never cut and never in
// exponent form. 0.0625 gives "  0.063", -40.0625 gives "-40.063".
std::string FixedText(double value);

// A whole number typed on the command line (an option's value, a pixel's
// coordinate): an optional "-", then decimal digits and nothing else, from
// `least` to `most`; nothing for any other text. (The radius field has rules
// of its own: base/radius.h.)
std::optional<std::int64_t> WholeNumberOf(std::string_view text, std::int64_t least,
                                          std::int64_t most);

}  // namespace kelvarn
