#include "batch/results_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "shell/errors.h"
#include "shell/number_text.h"

namespace kelvarn {

ResultsFile::ResultsFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw IoErrorFromErrno(errno);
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

std::string ResultsLine(const SpotResult& r) {
  return FixedText(r.SpotX) + " " + FixedText(r.SpotY) + " " + FixedText(r.SpotMaxRadius) + " ";
}

}  // namespace kelvarn
