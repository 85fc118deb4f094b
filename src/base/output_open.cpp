#include "base/output_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace kelvarn {

namespace {

// A link may be followed when it is ours or root's.
void CheckLinkOwner(int dir_fd, const std::string& name) {
  struct stat link;
  // A name that cannot be examined, such as one not there yet, passes; the open that follows
  // reports any real failure.
  if (::fstatat(dir_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISLNK(link.st_mode) && link.st_uid != ::geteuid() && link.st_uid != 0)
    throw EForeignLink(name);
}

std::string PathOfDescriptor(int fd, const std::string& fallback) {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? fallback : path.string();
}

}  // namespace

int OpenOutputAt(int dir_fd, const std::string& name) {
  CheckLinkOwner(dir_fd, name);
  // There is no O_TRUNC, so existing contents survive when a later check refuses the file.
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd =
      ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    // A FIFO without a reader: refused at once, as any FIFO is.
    if (errno == ENXIO) throw ENotRegularFile(name, name);
    throw IoErrorFromErrno(errno);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw IoErrorFromErrno(err);
  }
  // A FIFO that has a reader, or a device, can open without error and is caught here.
  if (!S_ISREG(st.st_mode)) {
    struct stat link;
    const bool linked =
        ::fstatat(dir_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
    // Must come before the close, as the /proc entry exists only while the descriptor is open.
    const std::string reached = linked ? PathOfDescriptor(fd, name) : name;
    ::close(fd);
    throw ENotRegularFile(name, reached);
  }
  // Writes may block again (a regular file never makes them wait anyway).
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string ResolvedOutputPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  // The limit of 40 ends a loop of links.
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    // A relative target counts from the link's own directory: /a/l pointing to b/f gives /a/b/f.
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  const fs::path resolved = fs::weakly_canonical(p, ec);
  return (ec ? p.lexically_normal() : resolved).string();
}

void CheckOutputPath(const std::string& path) {
  CheckLinkOwner(AT_FDCWD, path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;  // made new (or the failure comes later)
  if (S_ISDIR(st.st_mode)) throw IoErrorFromErrno(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    std::error_code ec;
    const bool linked = std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
    const auto target = std::filesystem::canonical(path, ec);
    throw ENotRegularFile(path, linked && !ec ? target.string() : path);
  }
}

void SyncOutput(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // A file system that syncs nothing it is asked to (EINVAL) is none of
    // the output's fault.
    if (errno == EINVAL || errno == EROFS) return;
    throw IoErrorFromErrno(errno);
  }
}

void SyncFolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  // A folder that may be written but not read (-wx) cannot be opened to be
  // synced: its entries are then left to the file system.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  try {
    SyncOutput(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

}  // namespace kelvarn
