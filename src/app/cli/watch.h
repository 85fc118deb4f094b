// kelvarn-cli watch: measures each screenshot as it lands in a directory.
#pragma once

#include <string>

#include "app/cli/options.h"

namespace kelvarn::cli {

// Runs the watch of `o.directory` until SIGINT, SIGTERM or SIGHUP (exit
// status 128 + the signal, after the files being measured) or the loss of
// the directory (its message on standard error, status 1): deleted, moved
// or replaced, a directory above it renamed too, as the kernel tells or a
// check four times a second that o.directory still names the directory
// opened finds. It must not be the place of a report whose name the watch
// would measure (the caller refuses that).
// The directory is followed through Linux inotify, or listed (names and
// attributes only) every o.poll_ms, and every kDefaultPollMs by itself,
// with a line on standard error, on a file system where inotify misses
// files written by other computers (SharedFileSystemOf); a listing takes
// each file new or changed since it was dealt with, and not the files there
// at the start (without o.existing).
// A name of o.NamePatterns() closed after writing or renamed into the
// directory, appearing there as a symbolic link or a second hard link, or
// found by a listing, is measured once it has stayed unchanged (size,
// modification time, inode; asked of the file system itself) for
// o.settle_ms (at once when 0); a file of one link that appears without a
// write (linked in whole), or found by a listing, waits at least 0.2 s
// unwritten. An empty file waits for bytes. With a settle time a file
// closed again unchanged is not measured again. A file changed after it
// was measured is, and its record is `remeasured`.
// Each is measured as a batch measures it (by the same scheduler, with its
// memory budget), in the order it settled: its line on standard output at
// once, "<name> <X> <Y> <R> <flags>" (X, Y and R as the results file writes
// them, flags as the CSV writes them then "remeasured" for a re-measure,
// joined by ";", "-" when none applies; the name with its control
// characters escaped, so a reader takes the last four fields as the
// numbers and flags), its row in the CSV report (o.report) at once. A file
// deleted or replaced after it settled but before it was read gets a line
// on standard error and is skipped (one gone while it settles is
// forgotten); a file that cannot be measured gets its failure line there
// and the CSV row "unreadable", and the watch goes on. When the kernel's
// queue of events overflowed, the directory is listed again (said on
// standard error). With o.existing the matching entries present at the
// start come first, in listing order. Failures of the watch itself (the
// directory, the CSV, standard output) throw, with `subject` naming what
// failed.
int RunWatchCommand(const Options& o, std::string& subject);

}  // namespace kelvarn::cli
