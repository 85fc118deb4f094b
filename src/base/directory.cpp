/*
 * Holds a directory open as a descriptor for the *at() calls and builds full names for messages
 * from the path read once at opening. Current() is the exception: its stored path stays empty, so
 * PathOf asks for the working directory at each call.
 */
#include "base/directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/errors.h"

namespace kelvarn {

const Directory& Directory::Current() {
  static const Directory* current = [] {
    // Never deleted, so it stays usable while other static objects are destroyed.
    auto* d = new Directory();
    d->fd_ = AT_FDCWD;
    return d;
  }();
  return *current;
}

Directory::Directory(const std::string& path) {
  // O_PATH needs no read permission (as changing into it needs none); the
  // search permission that changing into it does need is asked for at once.
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw IoErrorFromErrno(errno);
  if (::faccessat(fd, ".", X_OK, 0) != 0) {
    // Saved first because close may change errno. The descriptor is closed by hand, as a
    // constructor that throws runs no destructor.
    const int err = errno;
    ::close(fd);
    throw IoErrorFromErrno(err);
  }
  fd_ = fd;
  std::error_code ec;
  full_path_ = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
  if (ec || full_path_.empty() || full_path_[0] != '/')
    full_path_ = std::filesystem::absolute(path, ec).lexically_normal().string();
}

Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Directory::PathOf(const std::string& name) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (full_path_.empty()) {
    const fs::path full = fs::absolute(name, ec);
    return ec ? name : full.lexically_normal().string();
  }
  if (!name.empty() && name[0] == '/') return fs::path(name).lexically_normal().string();
  return (fs::path(full_path_) / name).lexically_normal().string();
}

}  // namespace kelvarn
