/*
 * Reads a directory's entry names, keeps those that a caller's test accepts and returns them
 * sorted. Both public listings go through one template, which differs between them only in the
 * test and the comparison. The comparisons build on each other: the natural one falls back to the
 * plain one for names it finds equal, and the plain one falls back to raw bytes, so only identical
 * names tie and the result does not depend on the order the system returns entries in.
 */
#include "batch/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/ascii.h"

namespace kelvarn {

bool EndsInJpg(const char* name) {
  const std::size_t n = std::strlen(name);
  if (n < 4) return false;
  const char* e = name + n - 4;
  return e[0] == '.' && AsciiUpper(e[1]) == 'J' && AsciiUpper(e[2]) == 'P' &&
         AsciiUpper(e[3]) == 'G';
}

bool ListingOrder(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, so that bytes above 127 sort after ASCII whether or not plain char is signed.
    const unsigned char x = static_cast<unsigned char>(AsciiUpper(a[i]));
    const unsigned char y = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Reached only by names that differ at most in case: "A.jpg" goes before "a.jpg".
  return a < b;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number that the digits of `s` from `i` on write, compared with the
// one of `t` from `j` on: negative, 0 or positive; both moved past them.
int CompareDigitRuns(const std::string& s, std::size_t& i, const std::string& t, std::size_t& j) {
  while (i < s.size() && s[i] == '0' && i + 1 < s.size() && IsDigit(s[i + 1])) ++i;
  while (j < t.size() && t[j] == '0' && j + 1 < t.size() && IsDigit(t[j + 1])) ++j;
  std::size_t ei = i, ej = j;
  while (ei < s.size() && IsDigit(s[ei])) ++ei;
  while (ej < t.size() && IsDigit(t[ej])) ++ej;
  // With leading zeros skipped, the longer run is the larger number, and equal lengths compare
  // digit by digit. Nothing is converted, so no run can overflow: 2 against 10 is length 1 against
  // 2, giving -1.
  int result = ei - i < ej - j ? -1 : (ei - i > ej - j ? 1 : s.compare(i, ei - i, t, j, ej - j));
  i = ei;
  j = ej;
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

}  // namespace

bool NaturalOrder(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      if (const int c = CompareDigitRuns(a, i, b, j); c != 0) return c < 0;
      continue;
    }
    const unsigned char x = static_cast<unsigned char>(AsciiUpper(a[i++]));
    const unsigned char y = static_cast<unsigned char>(AsciiUpper(b[j++]));
    if (x != y) return x < y;
  }
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  // Names such as "a1" and "a01" get here; the plain order puts "a01" first.
  return ListingOrder(a, b);
}

namespace {

template <typename Wanted>
std::vector<std::string> ListEntries(const Directory& directory, Wanted wanted,
                                     NameOrder order = NameOrder::kName) {
  std::vector<std::string> names;
  // A descriptor of its own, since closedir closes it and the caller's must stay open.
  const int fd = ::openat(directory.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    // "." and ".." are the folder and its parent, whatever the pattern.
    const bool self = std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0;
    if (!self && wanted(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), order == NameOrder::kNatural ? NaturalOrder : ListingOrder);
  return names;
}

}  // namespace

std::vector<std::string> ListJpegEntries(const Directory& directory) {
  return ListEntries(directory, [](const char* name) { return EndsInJpg(name); });
}

std::vector<std::string> ListMatchingEntries(const Directory& directory,
                                             const std::vector<std::string>& patterns,
                                             NameOrder order) {
  return ListEntries(
      directory, [&patterns](const char* name) { return MatchesAnyPattern(patterns, name); },
      order);
}

}  // namespace kelvarn
