#include "report/visible_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace kelvarn::report {

namespace {

// The marks, embeddings, overrides and isolates of bidirectional text.
bool IsBidiControl(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

std::string Hex(unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  return buf;
}

VisibleUnit EscapedByte(unsigned char c) {
  std::string text;
  switch (c) {
    case '\n':
      text = "\\n";
      break;
    case '\r':
      text = "\\r";
      break;
    case '\t':
      text = "\\t";
      break;
    default:
      text = Hex(c);
  }
  return {text, text.size()};
}

// The length of the valid UTF-8 sequence at `s` and its code point; 0 when
// the bytes there are no valid UTF-8.
std::size_t Utf8Sequence(std::string_view s, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

}  // namespace

std::vector<VisibleUnit> VisibleUnits(std::string_view text, bool utf8) {
  std::vector<VisibleUnit> units;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      units.push_back(EscapedByte(c));
      ++i;
      continue;
    }
    if (c == '\\') {  // written out itself, so that no escape can be read from a name
      units.push_back({"\\\\", 2});
      ++i;
      continue;
    }
    if (c < 0x80) {
      units.push_back({std::string(1, static_cast<char>(c)), 1});
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = utf8 ? Utf8Sequence(text.substr(i), cp) : 0;
    if (n == 0 || cp < 0xA0) {  // no valid UTF-8, or a C1 control
      for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k)
        units.push_back(EscapedByte(static_cast<unsigned char>(text[i + k])));
      i += n == 0 ? 1 : n;
      continue;
    }
    if (IsBidiControl(cp)) {  // would reorder the text around it
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
      units.push_back({escape, std::strlen(escape)});
      i += n;
      continue;
    }
    const int w = ::wcwidth(static_cast<wchar_t>(cp));
    units.push_back({std::string(text.substr(i, n)), w < 0 ? 1u : static_cast<std::size_t>(w)});
    i += n;
  }
  return units;
}

std::string EscapeControls(std::string_view text, bool utf8) {
  // Printable ASCII but the backslash only (most names): nothing to write
  // out.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; }))
    return std::string(text);
  std::string out;
  for (const VisibleUnit& u : VisibleUnits(text, utf8)) out += u.text;
  return out;
}

}  // namespace kelvarn::report
