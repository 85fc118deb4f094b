/*
 * Checks when ConsoleLog passes lines to its descriptor and how it reports failure: a pipe gets
 * them in full buffers, a terminal one by one, and a descriptor that takes nothing leads to
 * EInOutError. Each log test opens its own descriptor, then reads the other end or catches the
 * error. The last test covers character set conversion by itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "base/console_log.h"
#include "base/errors.h"

namespace kelvarn {
namespace {

// Everything readable from fd right now, without waiting.
std::string Available(int fd) {
  std::string out;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Polling comes first because read would block on an empty pipe whose write end is still open.
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Owns both ends; a closed end becomes -1, so the destructor cannot close a number that has since
// been handed out again.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void CloseRead() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void CloseWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(ConsoleLog, OnAPipeLinesWaitForAFullBufferOrTheEnd) {
  Pipe pipe;
  {
    ConsoleLog log(pipe.write_end());
    log.WriteLine("1920x1080");
    EXPECT_EQ(Available(pipe.read_end()), "") << "a pipe gets no line before 128 bytes";
    // 10 bytes so far; 12 lines of 10 bytes fill the buffer at 128.
    for (int i = 0; i < 12; ++i) log.WriteLine("123456789");
    const std::string first = Available(pipe.read_end());
    EXPECT_EQ(first.size(), 128u);
    EXPECT_EQ(first.substr(0, 10), "1920x1080\n");
    // In all 10 + 12 * 10 = 130 bytes were written, so the last two stay behind until Close.
    log.Close();
    EXPECT_EQ(Available(pipe.read_end()).size(), 130u - 128u);
  }
}

TEST(ConsoleLog, OnATerminalEveryLineArrivesAtItsEnd) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  {
    ConsoleLog log(slave);
    log.WriteLine("Spot is not found!");
    // The terminal turns LF into CR LF on its way out.
    EXPECT_EQ(Available(master), "Spot is not found!\r\n");
    log.WriteLine("");
    EXPECT_EQ(Available(master), "\r\n");
  }
  ::close(slave);
  ::close(master);
}

TEST(ConsoleLog, WithoutAUsableOutputEveryLineFailsWithCode105) {
  Pipe pipe;
  const int fd = pipe.write_end();
  pipe.CloseWrite();  // fd is now a closed descriptor
  ConsoleLog log(fd);
  // The second round shows that the failure returns for each line and is not used up by the first
  // report.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      log.WriteLine("1920x1080");
      FAIL() << "the line was taken";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, 105);
      EXPECT_EQ(e.Message(), "I/O error 105");
    }
  }
}

TEST(ConsoleLog, ADeviceThatIsFullFailsAtTheFirstLine) {
  // Unlike a pipe, this device must get each line at once: held in the buffer, these 8 bytes would
  // show no failure.
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ConsoleLog log(full);
  try {
    log.WriteLine("X=5 Y=5");
    FAIL() << "the line was taken";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, ENOSPC);
    EXPECT_EQ(e.Message(), "I/O error 28");
  }
  // The failure was cleared: the next line is tried afresh and fails again.
  EXPECT_THROW(log.WriteLine("again"), EInOutError);
  ::close(full);
}

TEST(ConsoleLog, AClosedPipeRaisesTheFailureInsteadOfEndingTheProcess) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  pipe.CloseRead();
  ConsoleLog log(pipe.write_end());
  int failures = 0;
  // Twenty lines of 10 bytes make 200, enough to overfill a 128-byte buffer and force a write to
  // the pipe without a reader.
  for (int i = 0; i < 20; ++i) {
    try {
      log.WriteLine("123456789");
    } catch (const EInOutError& e) {
      ++failures;
      EXPECT_EQ(e.ErrorCode, EPIPE);
      EXPECT_EQ(e.Message(), "I/O error 32");
    }
  }
  EXPECT_GE(failures, 1);
}

// One question mark replaces a whole character, not each UTF-8 byte: E2 82 AC becomes a single
// one.
TEST(ConvertToCharset, ReplacesWhatTheCharacterSetLacks) {
  EXPECT_EQ(ConvertToCharset("1920x1080", "ANSI_X3.4-1968"), "1920x1080");
  EXPECT_EQ(ConvertToCharset("caf\xc3\xa9", "ANSI_X3.4-1968"), "caf?");
  EXPECT_EQ(ConvertToCharset("caf\xc3\xa9", "ISO-8859-1"), "caf\xe9");
  EXPECT_EQ(ConvertToCharset("\xe2\x82\xac!", "ISO-8859-1"), "?!");
}

}  // namespace
}  // namespace kelvarn
