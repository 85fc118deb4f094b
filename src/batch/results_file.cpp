#include "batch/results_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"
#include "base/number_text.h"

namespace kelvarn {

ResultsFile::ResultsFile(const Directory& in, const std::string& name) {
  const int fd = ::openat(in.fd(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) throw IoErrorFromErrno(errno);
  // Held for writing by this run alone until it is closed: the lock (on the
  // open file description, so per run, not per process) is taken before the
  // file is emptied, so a second run on the same directory fails here and
  // leaves the first one's lines as they are. Readers are not kept out.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0 || ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    throw IoErrorFromErrno(err);
  }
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

void ResultsFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  try {
    Flush();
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
