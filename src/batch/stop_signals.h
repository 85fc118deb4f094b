// The stop signals of a command-line run (SIGINT, SIGTERM, SIGHUP), caught
// in one place for the batch and the watch.
#pragma once

namespace kelvarn {

// Catches the stop signals from now on: the first that arrives is kept
// (StopSignal) and each wakes a poll on WakeFd. Call once, before any
// thread starts; the handler stays for the life of the process. The I/O
// failure when the wake-up pipe cannot be made.
void CatchStopSignals();

// The first stop signal that arrived, or 0.
int StopSignal();

// A descriptor that becomes readable when a stop signal arrives (after
// CatchStopSignals; -1 before). DrainWakeFd reads what it holds.
int WakeFd();
void DrainWakeFd();

}  // namespace kelvarn
