/*
 * Turns a caught SIGTERM or SIGHUP into a flag to poll and a pipe byte that wakes the event loop.
 * Catch makes the pipe before it installs the handler, and Watch hangs a notifier on the read end,
 * so Watch does nothing unless Catch succeeded earlier.
 */
#include "app/window/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace kelvarn {

namespace {

std::atomic<bool> g_requested{false};
// A handler may interrupt any instruction, so the flag must not depend on a lock.
static_assert(std::atomic<bool>::is_always_lock_free);
int g_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  const int saved = errno;
  g_requested.store(true);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);  // full pipe: one is enough
  errno = saved;
}

}  // namespace

void StopSignals::Catch() {
  if (g_pipe[0] >= 0) return;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep their default
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

bool StopSignals::Requested() { return g_requested.load(); }

void StopSignals::Watch(std::function<void()> stop) {
  if (g_pipe[0] < 0) return;
  auto* notifier =
      new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [stop = std::move(stop)] {
    char bytes[64];
    // Empties the non-blocking pipe, or the notifier would fire again at once. Signals that queued
    // up together give one call of stop.
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    stop();
  });
}

}  // namespace kelvarn
