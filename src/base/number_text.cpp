#include "base/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kelvarn {

std::string FixedText(double value) {
  std::string text;
  if (std::isnan(value)) {
    text = "NAN";
  } else if (std::isinf(value)) {
    text = value < 0 ? "-INF" : "INF";
  } else {
    // 18 significant digits, correctly rounded to nearest.
    // (to_chars: exact, and never touched by the locale's decimal point.)
    char buf[64];
    const auto end =
        std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 17)
            .ptr;
    *end = '\0';
    std::string digits;
    digits += buf[0];
    digits.append(buf + 2, 17);
    // NOLINTNEXTLINE(cert-err34-c): the exponent's digits, as snprintf wrote them
    int exponent = std::atoi(buf + 20);  // after "d.ddddddddddddddddde"
    if (value == 0) exponent = 0;
    auto digit_at = [&](long index) -> int {
      if (index < 0 || index >= static_cast<long>(digits.size())) return 0;
      return digits[static_cast<std::size_t>(index)] - '0';
    };
    // The integer part and three decimals as one digit string, then the
    // fourth decimal decides alone.
    std::string whole;
    for (long i = 0; i <= exponent; ++i) whole += static_cast<char>('0' + digit_at(i));
    if (whole.empty()) whole = "0";
    std::string number = whole;
    // Positions before the first digit read as 0. For 0.0625 the exponent is -2, so the decimals
    // are 0, 6, 2 and the fourth is 5: "0062" is rounded to "0063", shown as 0.063.
    for (int k = 1; k <= 3; ++k) number += static_cast<char>('0' + digit_at(exponent + k));
    if (digit_at(exponent + 4) >= 5) {
      long i = static_cast<long>(number.size()) - 1;
      while (i >= 0 && number[static_cast<std::size_t>(i)] == '9') {
        number[static_cast<std::size_t>(i)] = '0';
        --i;
      }
      if (i >= 0)
        ++number[static_cast<std::size_t>(i)];
      else
        number.insert(number.begin(), '1');
    }
    std::size_t lead = 0;
    while (lead + 4 < number.size() && number[lead] == '0') ++lead;
    number.erase(0, lead);
    // The sign follows the value, not the rounded digits, so -0.0001 gives " -0.000".
    if (value < 0) text = "-";
    text += number.substr(0, number.size() - 3);
    text += '.';
    text += number.substr(number.size() - 3);
  }
  if (text.size() < 7) text.insert(0, 7 - text.size(), ' ');
  return text;
}

std::optional<std::int64_t> WholeNumberOf(std::string_view text, std::int64_t least,
                                          std::int64_t most) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Past 2^62 every value is out of any range a caller gives; stop there.
  constexpr std::int64_t kLimit = std::int64_t{1} << 62;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying, so value stays at or below 2^62 and neither the next step nor the
    // negation can overflow.
    if (value > (kLimit - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < least || value > most) return std::nullopt;
  return value;
}

}  // namespace kelvarn
