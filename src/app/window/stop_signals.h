// SIGTERM and SIGHUP end the window program the way closing its window does:
// a batch run stops after the file it is measuring, the event loop ends, the
// console writes out its whole lines and the exit status is 0.
//
// The signal handler only sets a flag and writes a byte into a pipe; the
// event loop learns of the signal by watching the pipe's other end.
#pragma once

#include <functional>

namespace kelvarn {

class StopSignals {
 public:
  // Catches SIGTERM and SIGHUP from now on. Call once, early: a signal that
  // comes before Watch is kept for it.
  static void Catch();
  // True once a caught signal came. Safe to call anywhere.
  static bool Requested();
  // Runs `stop` from the event loop of the current application for every
  // caught signal (once right away in the loop when one came before).
  static void Watch(std::function<void()> stop);
};

}  // namespace kelvarn
