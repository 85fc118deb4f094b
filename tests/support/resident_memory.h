// The resident memory of the calling process, for tests that bound what a
// decoding holds (run in a child process, whose peak is its own).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvarn::test_support {

// In bytes, as /proc/self/status gives it: "VmRSS:" now, "VmHWM:" at its
// peak; -1 when it cannot be read.
inline std::int64_t ResidentBytes(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, std::strlen(field)) == 0)
      kb = std::atol(line + std::strlen(field));
  std::fclose(f);
  return kb < 0 ? -1 : std::int64_t{kb} * 1024;
}

}  // namespace kelvarn::test_support
