#include "report/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>

#include "base/errors.h"
#include "base/output_open.h"

namespace kelvarn::report {

namespace {

constexpr char kTemporaryLead[] = ".kelvarn-";

// Removes the files that earlier runs of this user left in `folder`, once
// per folder and process.
void RemoveLeftoversIn(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard lock(mutex);
    if (!swept.insert(folder.string()).second) return;
  }
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsLeftoverName(entry->d_name)) continue;
    struct stat st;
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid())
      ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

bool IsLeftoverName(const std::string& name) {
  const std::size_t lead = sizeof kTemporaryLead - 1;
  if (name.compare(0, lead, kTemporaryLead) != 0) return false;
  const std::size_t dash = name.find('-', lead);
  if (dash == std::string::npos || dash == lead || dash - lead > 10 || name.size() != dash + 1 + 12)
    return false;
  long long pid = 0;
  for (std::size_t i = lead; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    pid = pid * 10 + (name[i] - '0');
  }
  for (std::size_t i = dash + 1; i < name.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  if (pid <= 0 || pid > INT32_MAX || pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

int CreateFileBeside(const std::filesystem::path& target, std::string& path) {
  RemoveLeftoversIn(target.parent_path());
  // As mkstemp, but created with 0666 so that the umask alone decides the
  // permissions (mkstemp's 0600 would have to be widened by hand, which
  // means asking for the umask by changing it).
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
      bits = static_cast<std::uint64_t>(::getpid()) * 1000003u + static_cast<unsigned>(attempt);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%s%d-%012llx", kTemporaryLead,
                  static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(bits & 0xFFFFFFFFFFFFull));
    const std::string candidate = (target.parent_path() / suffix).string();
    const int fd =
        ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      path = candidate;
      return fd;
    }
    if (errno != EEXIST) throw IoErrorFromErrno(errno);
  }
  throw IoErrorFromErrno(EEXIST);
}

}  // namespace kelvarn::report

namespace kelvarn::report {

ReplacedFile::ReplacedFile(const std::filesystem::path& target) : target_(target) {
  CheckOutputPath(target_.string());
  // A target given through a link (ours) is replaced where the link points.
  target_ = ResolvedOutputPath(target_.string());
  fd_ = CreateFileBeside(target_, path_);
}

ReplacedFile::~ReplacedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

namespace {

// Writes `row` whole at `written`, the end of the whole rows of `fd`, or cuts
// it off again and throws the I/O failure.
void WriteWholeRow(int fd, long long written, const std::string& row) {
  for (std::size_t at = 0; at < row.size();) {
    const ssize_t n = ::write(fd, row.data() + at, row.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      if (::ftruncate(fd, written) == 0) ::lseek(fd, written, SEEK_SET);
      throw IoErrorFromErrno(err);
    }
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

void ReplacedFile::WriteRow(const std::string& row) {
  WriteWholeRow(fd_, written_, row);
  before_last_ = written_;
  written_ += static_cast<long long>(row.size());
}

void ReplacedFile::TakeBackLastRow() {
  if (written_ == before_last_) return;
  if (::ftruncate(fd_, before_last_) != 0) throw IoErrorFromErrno(errno);
  ::lseek(fd_, before_last_, SEEK_SET);
  written_ = before_last_;
}

void ReplacedFile::Commit() {
  const int fd = fd_;
  fd_ = -1;
  try {
    SyncOutput(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw IoErrorFromErrno(errno);
  if (::rename(path_.c_str(), target_.c_str()) != 0) throw IoErrorFromErrno(errno);
  path_.clear();
  SyncFolderOf(target_.string());
}

namespace {

// The bytes of `fd` from `at` on, at most `count` of them.
std::string ReadAt(int fd, long long at, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, bytes.data() + got, count - got, static_cast<off_t>(at) + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw IoErrorFromErrno(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// The end of the last whole row of the `size` bytes of `fd`.
long long EndOfWholeRows(int fd, long long size) {
  constexpr std::size_t kStep = 65536;
  for (long long end = size; end > 0;) {
    const long long from = end > static_cast<long long>(kStep) ? end - kStep : 0;
    const std::string bytes = ReadAt(fd, from, static_cast<std::size_t>(end - from));
    const std::size_t newline = bytes.rfind('\n');
    if (newline != std::string::npos) return from + static_cast<long long>(newline) + 1;
    end = from;
  }
  return 0;
}

}  // namespace

GrowingFile::GrowingFile(const std::string& target, const std::string& header_row) {
  fd_ = OpenOutputAt(AT_FDCWD, target);
  int reader = -1;
  try {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw IoErrorFromErrno(errno);
    if (st.st_size == 0) {
      WriteWholeRow(fd_, 0, header_row);
      written_ = static_cast<long long>(header_row.size());
      return;
    }
    // The file opened (not its path again) for reading.
    reader = ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0) throw IoErrorFromErrno(errno);
    if (ReadAt(reader, 0, header_row.size()) != header_row)
      throw EForeignReport("its first line is not the header of a Kelvarn CSV report");
    written_ = EndOfWholeRows(reader, st.st_size);
    ::close(reader);
    reader = -1;
    if (written_ != st.st_size && ::ftruncate(fd_, written_) != 0) throw IoErrorFromErrno(errno);
    if (::lseek(fd_, written_, SEEK_SET) < 0) throw IoErrorFromErrno(errno);
  } catch (...) {
    if (reader >= 0) ::close(reader);
    ::close(fd_);
    throw;
  }
}

GrowingFile::~GrowingFile() {
  // Every row was written out whole already; a sync that fails here has no
  // one left to tell.
  ::fsync(fd_);
  ::close(fd_);
}

void GrowingFile::WriteRow(const std::string& row) {
  WriteWholeRow(fd_, written_, row);
  written_ += static_cast<long long>(row.size());
}

}  // namespace kelvarn::report
