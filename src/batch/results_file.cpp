#include "batch/results_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"
#include "base/number_text.h"
#include "base/output_open.h"

namespace kelvarn {

EResultsFileHeld::EResultsFileHeld() : EInOutError(IoErrorFromErrno(EAGAIN)) {}

ResultsFile::ResultsFile(const Directory& in, const std::string& name) {
  const int fd = OpenOutputAt(in.fd(), name);
  // Held for writing by this run alone until it is closed: the lock (on the
  // open file description, so per run, not per process) is taken before the
  // file is emptied, so a second run on the same directory fails here and
  // leaves the first one's lines as they are. Readers are not kept out.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EAGAIN || err == EACCES) throw EResultsFileHeld();
    throw IoErrorFromErrno(err);
  }
  struct stat st;
  if (::ftruncate(fd, 0) != 0 || ::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw IoErrorFromErrno(err);
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  fd_ = fd;
  Attach(fd_, "\r\n", false);
}

ResultsFile::~ResultsFile() {
  if (fd_ < 0) return;
  try {
    Close();
  } catch (...) {
  }
}

bool ResultsFile::IsFile(unsigned long device, unsigned long inode) const {
  return fd_ >= 0 && device == device_ && inode == inode_;
}

void ResultsFile::WriteLine(std::string_view text) {
  if (!whole_lines_) {
    TextFile::WriteLine(text);
    return;
  }
  try {
    TextFile::WriteLine(text);
    Flush();
  } catch (...) {
    // Part of the line may have reached the file: cut it off.
    if (::ftruncate(fd_, written_) == 0) ::lseek(fd_, written_, SEEK_SET);
    throw;
  }
  before_last_ = written_;
  written_ += static_cast<long long>(text.size()) + 2;
}

void ResultsFile::TakeBackLastLine() {
  if (!whole_lines_ || fd_ < 0 || written_ == before_last_) return;
  if (::ftruncate(fd_, before_last_) != 0) throw IoErrorFromErrno(errno);
  ::lseek(fd_, before_last_, SEEK_SET);
  written_ = before_last_;
}

void ResultsFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  try {
    Flush();
    // The command line's file is durable once closed (the window's is
    // closed as it always was).
    if (whole_lines_) SyncOutput(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw IoErrorFromErrno(errno);
}

std::string ResultsLine(const SpotResult& r, CentroidRule rule) {
  const SpotNumbers n = ChosenNumbers(r, rule);
  return FixedText(n.x) + " " + FixedText(n.y) + " " + FixedText(n.max_radius) + " ";
}

std::string UnreadableResultsLine() { return "    nan     nan     nan "; }

}  // namespace kelvarn
