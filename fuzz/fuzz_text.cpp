// libFuzzer harness of the text rules: the radius field's integer rules and
// the fixed text of measurements.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "base/number_text.h"
#include "base/radius.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The radius rules: a value, or the exact refusal.
  try {
    const std::int32_t value = kelvarn::ParseRadiusText(text);
    // A plain decimal of the value is read back to the same value.
    if (kelvarn::ParseRadiusText(std::to_string(value)) != value) std::abort();
  } catch (const kelvarn::EConvertError& e) {
    if (e.Message() != "''" + text + "'' is not a valid integer value") std::abort();
  }
  // The fixed text of any double: at least 7 characters, no exponent, three
  // decimals after the one point.
  if (size >= sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    if (std::isfinite(value)) {
      const std::string fixed = kelvarn::FixedText(value);
      const std::size_t point = fixed.find('.');
      if (fixed.size() < 7 || point == std::string::npos || fixed.size() - point != 4 ||
          fixed.find_first_of("eE") != std::string::npos)
        std::abort();
    }
  }
  return 0;
}
