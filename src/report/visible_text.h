// Text as a terminal or a page may show it without acting on it: control
// characters and bytes that are no valid UTF-8 written out as escapes. Shared
// by the command line's messages and status line and by the reports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarn::report {

// One thing a terminal shows: a character or an escape, with its width in
// columns.
struct VisibleUnit {
  std::string text;
  std::size_t width;
};

// `text` as the units a terminal shows, in order (see EscapeControls).
std::vector<VisibleUnit> VisibleUnits(std::string_view text, bool utf8);

// `text` with every character that a terminal would act on written out:
// CR, LF and tab as \r, \n and \t, other control characters (C0, DEL and,
// in UTF-8, C1) as \xHH. With `utf8` false every byte from 0x80 up is
// written out too; with it true, bytes that are no valid UTF-8, and the
// controls of bidirectional text (U+202E and the like) as \uHHHH. The
// backslash itself is written \\, so that two texts never look the same
// (a name holding ESC shows as a\x1b.jpg, one holding the four characters
// \x1b as a\\x1b.jpg).
std::string EscapeControls(std::string_view text, bool utf8);

}  // namespace kelvarn::report
