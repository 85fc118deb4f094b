// Opening a file for output the careful way: never waiting, never through a
// link that someone else could have planted, and only a regular file.
#pragma once

#include <string>

#include "base/errors.h"

namespace kelvarn {

// "Not a regular file": an output that names a FIFO, a device or a socket;
// "Not a regular file (<what it is>)" when it was reached through a link.
class ENotRegularFile : public Exception {
 public:
  ENotRegularFile(const std::string& given, const std::string& reached)
      : Exception(given == reached ? "Not a regular file"
                                   : "Not a regular file (" + reached + ")") {}
};

// "<name> is a link that another user owns: not followed": the standard
// safe form of the kernel's protected_symlinks, for every directory: a link
// is followed only when it belongs to the user who runs the program, or to
// root.
class EForeignLink : public Exception {
 public:
  explicit EForeignLink(const std::string& name)
      : Exception(name + " is a link that another user owns: not followed") {}
};

// Opens `name` relative to the directory descriptor `dir_fd` (AT_FDCWD for
// the current directory) for writing, creating it (0666 less the umask) when
// it does not exist, without emptying it. Opening never blocks (a FIFO
// without a reader fails at once). Fails with EForeignLink for a link owned
// by another user, ENotRegularFile for anything but a regular file, or the
// I/O failure of the system's code.
int OpenOutputAt(int dir_fd, const std::string& name);

// The absolute path that writing to `path` would reach: its links followed,
// a dangling one too (where it points is where a new file would appear).
std::string ResolvedOutputPath(const std::string& path);

// The same check without opening: throws as above when `path` (relative to
// the current directory) is a foreign link or exists as something other than
// a regular file; a directory is EISDIR's I/O failure.
void CheckOutputPath(const std::string& path);

// Makes what was written to the file of `fd` durable (fsync), so that a
// power cut after it leaves the file whole: the I/O failure when it cannot.
void SyncOutput(int fd);

// Makes the entries of the folder holding `path` durable (a file renamed
// or created in it): the I/O failure when the folder cannot be synced
// (nothing when it cannot be opened for reading).
void SyncFolderOf(const std::string& path);

}  // namespace kelvarn
