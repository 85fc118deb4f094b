/*
 * Turns names, counts, exceptions and folder contents into the text the command line shows, and
 * keeps one erasable status line on a terminal. Most functions here only return strings;
 * StatusLine alone writes, straight to its descriptor. ProgressText shares out the columns and
 * leaves the name's part to FitName, while FailureLine frames what FailureText words. StatusLine
 * remembers its last text across Clear, so other output goes between a Clear and a Redraw.
 */
#include "app/cli/output.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/errors.h"
#include "base/messages.h"
#include "batch/file_time.h"
#include "batch/listing.h"
#include "image/kinds/module_kinds.h"
#include "image/picture.h"
#include "report/visible_text.h"

namespace kelvarn::cli {

namespace {

std::size_t WidthOf(const std::vector<report::VisibleUnit>& units) {
  std::size_t w = 0;
  for (const report::VisibleUnit& u : units) w += u.width;
  return w;
}

}  // namespace

// Gives head and tail whole units while they fit. With one-column characters, "exposure_0001.jpg"
// in 12 columns leaves room 9, split 4 and 5, and becomes "expo...1.jpg".
std::string FitName(std::string_view name, std::size_t columns, bool utf8) {
  const std::vector<report::VisibleUnit> units = report::VisibleUnits(name, utf8);
  if (WidthOf(units) <= columns) return report::EscapeControls(name, utf8);
  const std::string dots = "...";
  // Too narrow for any of the name: 2 columns give "..", 0 give an empty string.
  if (columns <= dots.size()) return dots.substr(0, columns);
  // The end of a name (its number, its extension) tells files apart more
  // often than its start, so the end gets the odd column.
  const std::size_t room = columns - dots.size();
  std::size_t head_room = room / 2, tail_room = room - head_room;
  std::string head, tail;
  // Stops at the first unit that does not fit, even if a later one is narrower, so the head stays
  // an unbroken start of the name.
  for (std::size_t i = 0; i < units.size() && units[i].width <= head_room; ++i) {
    head += units[i].text;
    head_room -= units[i].width;
  }
  tail_room += head_room;  // what the head could not use
  // The tail cannot run into the head: together they take at most `room` columns, and the whole
  // name is wider than that.
  for (std::size_t i = units.size(); i-- > 0 && units[i].width <= tail_room;) {
    tail.insert(0, units[i].text);
    tail_room -= units[i].width;
  }
  return head + dots + tail;
}

std::string ProgressText(std::size_t done, std::size_t total, std::string_view name,
                         double files_per_second, double seconds_left, std::size_t columns,
                         bool utf8) {
  // The test keeps the unsigned subtraction from wrapping at 0 columns; with 0 or 1 column the
  // result is empty.
  const std::size_t room = columns > 1 ? columns - 1 : 0;
  const std::string count = std::to_string(done) + "/" + std::to_string(total) + " ";
  char rate[96];
  std::snprintf(rate, sizeof rate, "  %.1f files/s  %.0f s left", files_per_second, seconds_left);
  // The rate stays only if 8 columns are left for the name. "12/340 " (7) and "  3.5 files/s  94 s
  // left" (24) need 39, so the rate appears from 40 columns on.
  constexpr std::size_t kLeastName = 8;
  std::string suffix = rate;
  if (count.size() + kLeastName + suffix.size() > room) suffix.clear();
  if (count.size() >= room) return count.substr(0, room);
  // The suffix is already empty here, because this condition implies the one that cleared it, so
  // the name gets all that remains.
  if (count.size() + kLeastName > room) return count + FitName(name, room - count.size(), utf8);
  return count + FitName(name, room - count.size() - suffix.size(), utf8) + suffix;
}

std::size_t TerminalColumns(int fd) {
  winsize ws{};
  // The call can succeed and still report zero columns, which counts as unknown too.
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

bool LocaleIsUtf8() {
  // This reads the locale in force, so setlocale must have run first; until then a program is in
  // the "C" locale.
  const std::string cs = nl_langinfo(CODESET);
  return cs == "UTF-8" || cs == "utf8" || cs == "UTF8";
}

void StatusLine::Write(const std::string& bytes) const {
  // The status line is a courtesy: a terminal that refuses it changes
  // nothing else.
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
    // An interrupted write is tried again and a partial one goes on from `at`; any other failure
    // drops the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

void StatusLine::Show(std::string text) {
  if (fd_ < 0) return;
  text_ = std::move(text);
  // The carriage return goes to the first column and the escape sequence erases to the line's end,
  // so a shorter text leaves nothing of a longer one behind.
  Write("\r\033[K" + text_);
  shown_ = true;
}

void StatusLine::Clear() {
  if (fd_ < 0 || !shown_) return;
  Write("\r\033[K");
  // text_ is kept, since Redraw needs it.
  shown_ = false;
}

void StatusLine::Redraw() {
  if (fd_ < 0 || shown_ || text_.empty()) return;
  Write("\r\033[K" + text_);
  shown_ = true;
}

std::string FailureLine(std::string_view subject, const std::exception& failure) {
  return "kelvarn-cli: " + FailureText(subject, failure) + "\n";
}

std::string FailureText(std::string_view subject, const std::exception& failure) {
  std::string message;
  // The first matching type decides the wording, so the order of these tests matters.
  if (const auto* io = dynamic_cast<const EInOutError*>(&failure)) {
    message = BoxMessage(io->Message());
    // The insertion point is the length of the bare message, which puts the reason before whatever
    // BoxMessage appends: after "I/O error 28" that is index 12. It needs BoxMessage to keep the
    // message unchanged at the front.
    if (!io->OwnCode && io->Numbered)
      message.insert(io->Message().size(), " (" + SystemErrorText(io->ErrorCode) + ")");
  } else if (dynamic_cast<const RefusedAllocation*>(&failure) != nullptr) {
    // A decoder's own name for memory it was refused: one failure, as any
    // other reader's.
    message = BoxMessage(EOutOfResources().Message());
  } else if (const auto* e = dynamic_cast<const Exception*>(&failure)) {
    message = BoxMessage(e->Message());
  } else {
    message = BoxMessage(failure.what());
  }
  std::string text;
  if (!subject.empty()) text = std::string(subject) + ": ";
  // Subject and message are escaped together, so a line break in a file name cannot split the
  // line. UTF-8 is assumed here whatever the locale.
  return report::EscapeControls(text + message, true);
}

// The local time now, e.g. "2025-03-01 14:05:09 +0100": the clock and offset
// of IsoTime, so that the instant is exact in every zone.
std::string LocalTimeNow() {
  // The slices below depend on this fixed layout: 0-9 the date, 11-18 the time, 23-25 the offset's
  // sign and hours, 27-28 its minutes.
  const std::string iso = IsoTime(ModificationTime(std::time(nullptr), 0));
  // "2025-03-01T14:05:09.000+01:00"
  return iso.substr(0, 10) + " " + iso.substr(11, 8) + " " + iso.substr(23, 3) + iso.substr(27, 2);
}

const char* SignalName(int signal) {
  // Any other value comes out as "SIGHUP", so callers must pass one of the three.
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

std::string PatternsText(const std::vector<std::string>& patterns) {
  std::string text;
  for (const std::string& pattern : patterns) text += (text.empty() ? "" : " or ") + pattern;
  return text;
}

std::string OtherPicturesLine(const Directory& folder, const std::string& directory,
                              const std::vector<std::string>& patterns) {
  const std::vector<std::string> names = ListMatchingEntries(folder, {"*"});
  std::map<std::string, std::size_t> counts;  // by extension in lower case
  for (const std::string& name : names) {
    // One match is enough to drop the counts gathered so far.
    if (MatchesAnyPattern(patterns, name)) return "";
    const std::string extension = AsciiLower(FileExtension(name));
    if (!extension.empty() && KindsWithMetafileModule().Find(extension) != nullptr)
      ++counts[extension];
  }
  // max_element returns the first of equal maxima and the map is sorted, which settles ties: bmp
  // and png with 4 files each give bmp.
  const auto most =
      std::max_element(counts.begin(), counts.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  if (most == counts.end()) return "";
  const std::string pattern = "*." + most->first;
  const std::string text = "no " + PatternsText(patterns) + " in " + directory + "; " +
                           std::to_string(most->second) + " " + pattern + " file" +
                           (most->second == 1 ? "" : "s") + ": --glob '" + pattern + "'";
  return "kelvarn-cli: warning: " + report::EscapeControls(text, LocaleIsUtf8()) + "\n";
}

}  // namespace kelvarn::cli
