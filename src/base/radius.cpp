/*
 * Converts text to a 32-bit integer in one left-to-right scan. The index passes blanks, sign and
 * prefix, then the hex or decimal branch must consume all that remains. Failures travel as
 * EConvertError, which RadiusOfText turns into an empty optional.
 */
#include "base/radius.h"

#include "base/errors.h"

namespace kelvarn {

namespace {

[[noreturn]] void Refuse(std::string_view text) {
  throw EConvertError("''" + std::string(text) + "'' is not a valid integer value");
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::int32_t ParseRadiusText(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (hex) {
    if (i >= n || HexDigit(text[i]) < 0) Refuse(text);
    std::uint32_t value = 0;
    bool first = true;
    for (; i < n; ++i) {
      int d = HexDigit(text[i]);
      if (d < 0) Refuse(text);
      // Another shift would lose the top digit; leading zeros keep value at 0 and so do not count.
      if (!first && value > 0x0FFFFFFFu) Refuse(text);
      value = (value << 4) | static_cast<std::uint32_t>(d);
      first = false;
    }
    // Unsigned subtraction wraps, so "-$1" gives 0xFFFFFFFF, which is -1.
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
  }
  if (i >= n) Refuse(text);
  std::int64_t value = 0;
  for (; i < n; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') Refuse(text);
    // Bounds value to 2147483649, well inside 64 bits. The exact range test waits for the sign, as
    // 2147483648 fits only when negated.
    if (value > 214748364) Refuse(text);
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) Refuse(text);
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> RadiusOfText(std::string_view text) {
  try {
    return ParseRadiusText(text);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

}  // namespace kelvarn
