// Case folding of ASCII letters only, whatever the locale: extensions and
// name patterns are compared this way (in a Turkish locale the C library's
// tolower takes "I" to no "i").
#pragma once

#include <string>
#include <string_view>

namespace kelvarn {

// 'A'..'Z' to 'a'..'z'; every other byte as it is.
constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// 'a'..'z' to 'A'..'Z'; every other byte as it is.
constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` with its ASCII letters in lower case.
inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

}  // namespace kelvarn
