/*
 * Opens the console on its descriptor when it is first needed, converts its text to the locale's
 * character set and writes out the rest on closing. ReserveStandardDescriptors must run before
 * that first use, because the flag it sets decides whether standard output counts as open.
 */
#include "base/console_log.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/errors.h"

namespace kelvarn {

namespace {
bool g_stdout_reserved = false;
}

void ConsoleLog::ReserveStandardDescriptors() {
  // In order, so that /dev/null lands on the lowest closed one.
  for (int target : {0, 1, 2}) {
    if (::fcntl(target, F_GETFD) != -1) continue;
    const int fd = ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (fd < 0) continue;
    // open may already have returned the target itself; closing it then would undo the
    // reservation.
    if (fd != target) {
      ::dup3(fd, target, O_CLOEXEC);
      ::close(fd);
    }
    // /dev/null would pass the fstat test in EnsureOpen, so this flag is what still makes opening
    // fail.
    if (target == 1) g_stdout_reserved = true;
  }
}

ConsoleLog::ConsoleLog(int fd) : target_fd_(fd) {}

ConsoleLog::~ConsoleLog() { Close(); }

ConsoleLog& ConsoleLog::Instance() {
  static ConsoleLog log(1);
  return log;
}

bool ConsoleLog::EnsureOpen() {
  if (open_) return true;
  struct stat st;
  if ((target_fd_ == 1 && g_stdout_reserved) || ::fstat(target_fd_, &st) != 0) {
    RecordOwnError(kFileNotOpenForOutput);
    return false;
  }
  const char* cs = nl_langinfo(CODESET);
  charset_ = cs ? cs : "ANSI_X3.4-1968";
  utf8_ = charset_ == "UTF-8" || charset_ == "utf8" || charset_ == "UTF8";
  Attach(target_fd_, "\n", S_ISCHR(st.st_mode));
  open_ = true;
  return true;
}

std::string ConsoleLog::Convert(std::string_view text) {
  if (utf8_) return std::string(text);
  return ConvertToCharset(text, charset_);
}

// open_ stays set, so a later call flushes again. Exceptions stop here because one leaving a
// noexcept function would end the process.
void ConsoleLog::Close() noexcept {
  if (!open_) return;
  try {
    Flush();
  } catch (...) {
  }
}

std::string ConvertToCharset(std::string_view utf8, const std::string& charset) {
  bool ascii = true;
  for (unsigned char c : utf8)
    if (c >= 0x80) ascii = false;
  if (ascii) return std::string(utf8);
  iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::string out;
    // Continuation bytes are dropped and a lead byte gives the "?", so the two bytes C3 A9 become
    // one mark.
    for (unsigned char c : utf8)
      if (c < 0x80)
        out += static_cast<char>(c);
      else if ((c & 0xC0) != 0x80)
        out += '?';
    return out;
  }
  std::string out;
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char buf[256];
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r == static_cast<size_t>(-1)) {
      // A full buffer is no fault: iconv has moved in past what it converted, and the next round
      // goes on from there.
      if (errno == E2BIG) continue;
      // Unmappable or invalid: replace one character and skip its bytes.
      out += '?';
      do {
        ++in;
        --in_left;
      } while (in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace kelvarn
