// ConsoleLog: the process's standard output as the program's console.
//
// The stream opens at the first line: it takes descriptor 1 and decides how
// it is buffered (a terminal or other character device gets every line at its
// end; a file or pipe gets 128-byte blocks and the rest at normal exit).
// When descriptor 1 is closed or unusable, opening fails with code 105 and is
// tried again at the next line. Lines end in LF. Text is converted from UTF-8
// into the locale's character set, unmappable characters replaced by "?".
#pragma once

#include <string>
#include <string_view>

#include "base/text_file.h"

namespace kelvarn {

class ConsoleLog : public TextFile {
 public:
  // fd: the descriptor to use (standard output by default).
  explicit ConsoleLog(int fd = 1);
  ~ConsoleLog() override;

  // Writes out what is buffered, as at normal exit. Never throws.
  void Close() noexcept;

  // The process-wide console on standard output.
  static ConsoleLog& Instance();

  // Call first thing at start-up, before anything opens a descriptor: each of
  // standard input, output and error that is closed is taken by /dev/null
  // (not passed on to child processes), so that no file or pipe opened later
  // lands on it. The console stays unusable (code 105) when standard output
  // was closed, as it should.
  static void ReserveStandardDescriptors();

 protected:
  bool EnsureOpen() override;
  std::string Convert(std::string_view text) override;

 private:
  int target_fd_;
  bool unusable_ = false;
  bool open_ = false;
  bool utf8_ = true;
  std::string charset_;
};

// Converts UTF-8 text into the character set `charset` (as nl_langinfo
// names it); characters it lacks become "?".
std::string ConvertToCharset(std::string_view utf8, const std::string& charset);

}  // namespace kelvarn
