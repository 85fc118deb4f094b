// kelvarn-cli watch: measures each screenshot as it lands in a directory.
#pragma once

#include <string>

#include "app/cli/options.h"

namespace kelvarn::cli {

// Runs the watch of `o.directory` (Linux inotify) until SIGINT, SIGTERM or
// SIGHUP (exit status 128 + the signal, after the files being measured) or
// the loss of the directory (its message on standard error, status 1):
// deleted, moved or replaced, a directory above it renamed too, as the
// kernel tells or a check four times a second that o.directory still names
// the directory opened finds. It must not be the place of a report whose
// name the watch would measure (the caller refuses that).
// Every *.jpg name (without regard to case) closed after writing or renamed
// into the directory, or appearing there as a symbolic link, a second hard
// link or a whole file linked in (one that stays unwritten for a moment
// after it appeared), is measured once, as a batch measures it (by the same scheduler, with
// its memory budget), in arrival order: its line on standard output at once,
// "<name> <X> <Y> <R> <flags>" (X, Y and R as the results file writes them,
// flags as the CSV writes them, "-" when none applies; the name with its
// control characters escaped, so a reader takes the last four fields as the
// numbers and flags), its row in the CSV report
// (o.report) at once. A file deleted or replaced before it was read gets a
// line on standard error and is skipped; a file that cannot be measured gets
// its failure line there and the CSV row "unreadable", and the watch goes
// on. When the kernel's queue of events overflowed, the directory is listed
// again (said on standard error) and each file not given to be measured
// yet is. With o.existing the *.jpg entries present at the start come
// first, in listing order. Failures of the watch itself (the directory, the CSV,
// standard output) throw, with `subject` naming what failed.
int RunWatchCommand(const Options& o, std::string& subject);

}  // namespace kelvarn::cli
