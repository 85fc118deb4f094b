#include "report/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/errors.h"
#include "base/output_open.h"

namespace kelvarn::report {

int CreateFileBeside(const std::filesystem::path& target, std::string& path) {
  // As mkstemp, but created with 0666 so that the umask alone decides the
  // permissions (mkstemp's 0600 would have to be widened by hand, which
  // means asking for the umask by changing it).
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
      bits = static_cast<std::uint64_t>(::getpid()) * 1000003u + static_cast<unsigned>(attempt);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%012llx",
                  static_cast<unsigned long long>(bits & 0xFFFFFFFFFFFFull));
    const std::string candidate =
        (target.parent_path() / (".kelvarn-" + std::string(suffix))).string();
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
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
  if (::close(fd) != 0) throw IoErrorFromErrno(errno);
  if (::rename(path_.c_str(), target_.c_str()) != 0) throw IoErrorFromErrno(errno);
  path_.clear();
}

GrowingFile::GrowingFile(const std::string& target) {
  fd_ = OpenOutputAt(AT_FDCWD, target);
  if (::ftruncate(fd_, 0) != 0) {
    const int err = errno;
    ::close(fd_);
    throw IoErrorFromErrno(err);
  }
}

GrowingFile::~GrowingFile() { ::close(fd_); }

void GrowingFile::WriteRow(const std::string& row) {
  WriteWholeRow(fd_, written_, row);
  written_ += static_cast<long long>(row.size());
}

}  // namespace kelvarn::report
