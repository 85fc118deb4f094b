/*
 * Prepares text for a terminal and keeps a one-line status display. Units splits a text into
 * characters and escapes with their column widths; EscapeControls joins them again, and FitName
 * drops whole units from the middle until a name fits. ProgressText builds the status text from
 * such a name, and StatusLine draws, clears and redraws it on a descriptor. FailureText passes its
 * result through the same escaping. Character widths come from wcwidth, so the program's locale
 * has to be set beforehand.
 */
#include "cli/output.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "shell/errors.h"
#include "shell/messages.h"

namespace kelvarn::cli {

namespace {

// One thing a terminal shows: a character or an escape, with its width.
struct Unit {
  std::string text;
  // In terminal columns, not bytes: 0 for a combining mark, 2 for a wide character, the text
  // length for an escape.
  std::size_t width;
};

// Takes an unsigned char so that bytes from 0x80 up are not sign-extended; the result is always
// four characters, such as "\x1b".
std::string Hex(unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  return buf;
}

Unit EscapedByte(unsigned char c) {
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
  // Reads s[0] unchecked, so `s` must not be empty.
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n;
  // 0xC0 and 0xC1 could only begin overlong forms and bytes from 0xF5 up only values past
  // U+10FFFF, so they are refused as lead bytes.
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
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

std::vector<Unit> Units(std::string_view text, bool utf8) {
  std::vector<Unit> units;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      units.push_back(EscapedByte(c));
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
      // An invalid byte is escaped alone and reading resumes at the next one, so the valid
      // characters after it survive. A C1 control has all its bytes escaped: U+0085 becomes
      // "\xc2\x85".
      for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k)
        units.push_back(EscapedByte(static_cast<unsigned char>(text[i + k])));
      i += n == 0 ? 1 : n;
      continue;
    }
    const int w = ::wcwidth(static_cast<wchar_t>(cp));
    // wcwidth gives -1 for a character the locale cannot print; it is counted as one column.
    units.push_back({std::string(text.substr(i, n)), w < 0 ? 1u : static_cast<std::size_t>(w)});
    i += n;
  }
  return units;
}

std::size_t WidthOf(const std::vector<Unit>& units) {
  std::size_t w = 0;
  for (const Unit& u : units) w += u.width;
  return w;
}

}  // namespace

std::string EscapeControls(std::string_view text, bool utf8) {
  std::string out;
  for (const Unit& u : Units(text, utf8)) out += u.text;
  return out;
}

std::string FitName(std::string_view name, std::size_t columns, bool utf8) {
  const std::vector<Unit> units = Units(name, utf8);
  if (WidthOf(units) <= columns) return EscapeControls(name, utf8);
  const std::string dots = "...";
  // No room for any part of the name: 2 columns give "..".
  if (columns <= dots.size()) return dots.substr(0, columns);
  // The end of a name (its number, its extension) tells files apart more
  // often than its start, so the end gets the odd column.
  const std::size_t room = columns - dots.size();
  // With 20 columns, 17 remain beside the dots: 8 for the head and 9 for the tail.
  std::size_t head_room = room / 2, tail_room = room - head_room;
  std::string head, tail;
  // Stops at the first unit that does not fit, so no escape or wide character is ever split.
  for (std::size_t i = 0; i < units.size() && units[i].width <= head_room; ++i) {
    head += units[i].text;
    head_room -= units[i].width;
  }
  tail_room += head_room;  // what the head could not use
  // Walks backwards from the end. Head and tail cannot overlap, because together they are narrower
  // than the whole name.
  for (std::size_t i = units.size(); i-- > 0 && units[i].width <= tail_room;) {
    tail.insert(0, units[i].text);
    tail_room -= units[i].width;
  }
  return head + dots + tail;
}

std::string ProgressText(std::size_t done, std::size_t total, std::string_view name,
                         double files_per_second, double seconds_left, std::size_t columns,
                         bool utf8) {
  // One column stays free, so that the cursor does not wrap to the next line.
  const std::size_t room = columns > 1 ? columns - 1 : 0;
  const std::string count = std::to_string(done) + "/" + std::to_string(total) + " ";
  char rate[96];
  std::snprintf(rate, sizeof rate, "  %.1f files/s  %.0f s left", files_per_second, seconds_left);
  constexpr std::size_t kLeastName = 8;
  std::string suffix = rate;
  // The rate is the first thing dropped. "12/340 " takes 7 columns and "  5.0 files/s  66 s left"
  // 24, so with a room of 79 the name gets 48; below 39 the rate goes.
  if (count.size() + kLeastName + suffix.size() > room) suffix.clear();
  if (count.size() >= room) return count.substr(0, room);
  if (count.size() + kLeastName > room) return count + FitName(name, room - count.size(), utf8);
  return count + FitName(name, room - count.size() - suffix.size(), utf8) + suffix;
}

std::size_t TerminalColumns(int fd) {
  winsize ws{};
  // A width of 0 means the size is not known, and 80 is used as for a failed call.
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

bool LocaleIsUtf8() {
  const std::string cs = nl_langinfo(CODESET);
  return cs == "UTF-8" || cs == "utf8" || cs == "UTF8";
}

void StatusLine::Write(const std::string& bytes) const {
  // The status line is a courtesy: a terminal that refuses it changes
  // nothing else.
  for (std::size_t at = 0; at < bytes.size();) {
    // write may take only part of the bytes, so the loop continues from where it stopped; an
    // interrupted call is repeated.
    const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

void StatusLine::Show(std::string text) {
  if (fd_ < 0) return;
  // Kept after Clear, so that Redraw can bring the same text back once other output has been
  // written.
  text_ = std::move(text);
  Write("\r\033[K" + text_);
  shown_ = true;
}

void StatusLine::Clear() {
  if (fd_ < 0 || !shown_) return;
  Write("\r\033[K");
  shown_ = false;
}

void StatusLine::Redraw() {
  // Does nothing while the line is still shown or before any text was set.
  if (fd_ < 0 || shown_ || text_.empty()) return;
  Write("\r\033[K" + text_);
  shown_ = true;
}

std::string FailureLine(std::string_view subject, const std::exception& failure) {
  return "kelvarn-cli: " + FailureText(subject, failure) + "\n";
}

std::string FailureText(std::string_view subject, const std::exception& failure) {
  std::string message;
  // The most specific type is tested first.
  if (const auto* io = dynamic_cast<const EInOutError*>(&failure)) {
    message = BoxMessage(io->Message());
    const std::string numbered = "I/O error " + std::to_string(io->ErrorCode);
    // The system's wording is added only when the message is nothing but the number; any other
    // text stays as it is. The insertion relies on BoxMessage leaving that text at the start.
    if (!io->OwnCode && io->Message() == numbered)
      message.insert(numbered.size(), " (" + SystemErrorText(io->ErrorCode) + ")");
  } else if (const auto* e = dynamic_cast<const Exception*>(&failure)) {
    message = BoxMessage(e->Message());
  } else {
    message = BoxMessage(failure.what());
  }
  std::string text;
  if (!subject.empty()) text = std::string(subject) + ": ";
  // Subject and message are escaped together, so a line break in a file name shows as "\n" and the
  // failure stays on one line; FailureLine adds the real line end afterwards.
  return EscapeControls(text + message, true);
}

}  // namespace kelvarn::cli
