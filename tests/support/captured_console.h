// A console whose output the test can read back: the program's ConsoleLog
// over an in-memory file.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "base/console_log.h"

namespace kelvarn::testing_support {

class CapturedConsole {
 public:
  CapturedConsole() : fd_(::memfd_create("console", 0)), log_(fd_) {}
  ~CapturedConsole() {
    log_.Close();
    ::close(fd_);
  }
  ConsoleLog& log() { return log_; }
  operator TextFile&() { return log_; }
  // Everything written so far (the buffer is written out first).
  std::string Text() {
    log_.Flush();
    std::string out;
    char buf[4096];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(fd_, buf, sizeof buf, at)) > 0; at += n)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fd_;
  ConsoleLog log_;
};

}  // namespace kelvarn::testing_support
