#include "report/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/errors.h"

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
