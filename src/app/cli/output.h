// What kelvarn-cli writes to a terminal besides the console lines: the
// progress status line and the failure messages on standard error.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/directory.h"

namespace kelvarn::cli {

// A usage error found after the options were read: its one line (exit
// status 2).
struct UsageError {
  std::string text;
};

// `name` escaped as report::EscapeControls does and, when it is wider than `columns`, cut in the
// middle with "..." so that it fits (never splitting an escape or a
// character).
std::string FitName(std::string_view name, std::size_t columns, bool utf8);

// The progress text "<done>/<total> <name>  <rate> files/s  <left> s left",
// its name fitted so that the text is at most columns - 1 wide (the last
// column is never written, so the terminal never wraps); on a very narrow
// terminal the rate goes first, then the text is cut.
std::string ProgressText(std::size_t done, std::size_t total, std::string_view name,
                         double files_per_second, double seconds_left, std::size_t columns,
                         bool utf8);

// The columns of the terminal on `fd` (TIOCGWINSZ), 80 when it cannot say.
std::size_t TerminalColumns(int fd);

// True when the locale's character set is UTF-8.
bool LocaleIsUtf8();

// One line on a terminal that other output may interrupt: Clear() erases it
// before anything else is written there, Redraw() puts it back. With a
// negative descriptor it does nothing.
class StatusLine {
 public:
  explicit StatusLine(int fd) : fd_(fd) {}
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;
  ~StatusLine() { Clear(); }

  bool Enabled() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Shows `text` (at most one line narrower than the terminal).
  void Show(std::string text);
  void Clear();
  void Redraw();

 private:
  void Write(const std::string& bytes) const;

  int fd_;
  std::string text_;
  bool shown_ = false;
};

// The failure line for standard error, with its line end:
// "kelvarn-cli: <subject>: <message>", the message as the error box shows
// it; a numbered I/O failure of the system gets the system's reason after
// its number ("I/O error 28 (No space left on device)."). Without a subject
// only "kelvarn-cli: <message>". Control characters are escaped, so it is
// always one line.
std::string FailureLine(std::string_view subject, const std::exception& failure);

// The same without "kelvarn-cli: " and the line end: "<subject>: <message>".
std::string FailureText(std::string_view subject, const std::exception& failure);

// The local time now, e.g. "2025-03-01 14:05:09 +0100"; empty when the
// clock cannot be read.
std::string LocalTimeNow();

// "SIGINT", "SIGTERM" or "SIGHUP".
const char* SignalName(int signal);

// File name patterns as the messages name them: "*.jpg", "*.jpg or *.png".
std::string PatternsText(const std::vector<std::string>& patterns);

// When no entry of the folder `directory` (opened as `folder`) matches
// `patterns` but it holds pictures of another kind the command line reads,
// the line that says so and names the most common of their extensions (the
// first in byte order of equally common ones), e.g.
// "kelvarn-cli: warning: no *.jpg in DIR; 300 *.png files: --glob '*.png'";
// else "".
std::string OtherPicturesLine(const Directory& folder, const std::string& directory,
                              const std::vector<std::string>& patterns);

}  // namespace kelvarn::cli
