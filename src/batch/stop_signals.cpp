/*
 * Turns a stop signal into a pipe byte that can wake a poll, and keeps its number in an atomic for
 * ordinary code to read.
 */
#include "batch/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/errors.h"

namespace kelvarn {
namespace {

std::atomic<int> g_stop_signal{0};
int g_wake_read = -1, g_wake_write = -1;

void OnStopSignal(int signal) {
  // The write below may change errno under the code the signal interrupted.
  const int saved = errno;
  int none = 0;
  // Succeeds only from 0: SIGINT, then SIGTERM, leaves SIGINT.
  g_stop_signal.compare_exchange_strong(none, signal);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_wake_write, &byte, 1);
  errno = saved;
}

}  // namespace

void CatchStopSignals() {
  if (g_wake_read < 0) {
    int wake[2];
    // Non-blocking, so a full pipe cannot stall the handler.
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) throw IoErrorFromErrno(errno);
    g_wake_read = wake[0];
    g_wake_write = wake[1];
  }
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &sa, nullptr);
}

int StopSignal() { return g_stop_signal; }

int WakeFd() { return g_wake_read; }

void DrainWakeFd() {
  char buf[256];
  // An empty pipe gives -1 instead of waiting, which ends the loop.
  while (g_wake_read >= 0 && ::read(g_wake_read, buf, sizeof buf) > 0) {
  }
}

}  // namespace kelvarn
