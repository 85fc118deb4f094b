// The search radius typed into the window, read as a 32-bit signed integer.
//
// ParseRadiusText applies the integer rules: leading blanks (U+0020 only),
// one optional sign, then either a hexadecimal number after "$", "x", "X",
// "0x" or "0X" (at most eight significant digits, read as a 32-bit pattern,
// negated with wrap-around after "-") or a decimal number within the 32-bit
// range; nothing may follow the last digit. Any other text raises
// EConvertError "''<text>'' is not a valid integer value" with the whole text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarn {

std::int32_t ParseRadiusText(std::string_view text);

// The radius a text gives, or nothing when ParseRadiusText would refuse it
// (for a caller that leaves the failure to the search that reads it).
std::optional<std::int32_t> RadiusOfText(std::string_view text);

// Where the radius text comes from (the edit field, or a fixed text).
class RadiusSource {
 public:
  virtual ~RadiusSource() = default;
  virtual std::string RadiusText() const = 0;
};

// A radius source holding a fixed text.
class FixedRadiusText : public RadiusSource {
 public:
  explicit FixedRadiusText(std::string text) : text_(std::move(text)) {}
  std::string RadiusText() const override { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }

 private:
  std::string text_;
};

// Reads the source afresh and converts its text by the rules above.
inline std::int32_t ReadSearchRadius(const RadiusSource& source) {
  return ParseRadiusText(source.RadiusText());
}

}  // namespace kelvarn
