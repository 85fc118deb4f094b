// The resident memory of the calling process, for tests that bound what a
// decoding holds (run in a child process, whose peak is its own).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARN_ASAN 1
#endif
#endif

namespace kelvarn::test_support {

// Whether a process's resident memory is its own: not under
// AddressSanitizer, whose bookkeeping of large arrays (a shadow byte for
// every 8) is resident memory too.
#if defined(__SANITIZE_ADDRESS__) || defined(KELVARN_ASAN)
inline constexpr bool kResidentMemoryIsOwn = false;
#else
inline constexpr bool kResidentMemoryIsOwn = true;
#endif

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
