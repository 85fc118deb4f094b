// Runs a piece of a test in a child process whose address space is limited
// to what the process held at the fork and `extra` bytes more: a reader that
// allocates more than that fails there as it would on a full machine.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace kelvarn::test_support {

// The child's exit status: `body`'s result (0 to 125), 126 when the limit
// could not be set, 127 when the child did not exit by itself.
inline int WithinAddressSpace(rlim_t extra, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return 127;
  if (child == 0) {
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const rlim_t limit =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extra;
    const rlimit r{limit, limit};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(126);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 127;
  return WEXITSTATUS(status);
}

}  // namespace kelvarn::test_support
