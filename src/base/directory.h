// A directory that files are opened in, held open for as long as it is used:
// a batch names its directory once and opens every file relative to it, so
// nothing depends on (or changes) the process's current directory.
#pragma once

#include <string>

namespace kelvarn {

class Directory {
 public:
  // The process's current directory, whatever it is when a file is opened.
  static const Directory& Current();

  // Opens `path` for use as a directory. Fails with the I/O failure of the
  // system's code, as changing into it would: ENOENT, ENOTDIR, EACCES (no
  // search permission), ELOOP, ...
  explicit Directory(const std::string& path);
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  // The descriptor for the *at() calls (AT_FDCWD for Current()).
  int fd() const { return fd_; }

  // The full path of `name` taken relative to this directory, for messages:
  // the directory's physical path (as getcwd would give it after changing
  // into it) joined with `name`, lexically normal. A name that starts with
  // "/" is already full.
  std::string PathOf(const std::string& name) const;

 private:
  Directory() = default;

  int fd_ = -1;
  std::string full_path_;  // empty for Current()
};

}  // namespace kelvarn
