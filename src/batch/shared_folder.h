// Folders whose changes the kernel's inotify does not fully report: network
// and cluster file systems, and FUSE, where a file written by another
// computer (or beside the mount, as on a share served by a daemon) arrives
// without an event. A watch of such a folder lists it instead.
#pragma once

#include <cstdint>

namespace kelvarn {

// The name of the file system whose statfs f_type is `type` ("NFS",
// "SMB", "FUSE", ...) when inotify on it reports only what this computer
// writes through the mount; nullptr for one that reports every change (a
// local disk, tmpfs) or that is not known.
const char* SharedFileSystemName(std::uint64_t type);

// The same for the file system of the open directory `fd`; nullptr also
// when statfs fails.
const char* SharedFileSystemOf(int fd);

}  // namespace kelvarn
