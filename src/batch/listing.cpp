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
    const unsigned char x = static_cast<unsigned char>(AsciiUpper(a[i]));
    const unsigned char y = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

namespace {

template <typename Wanted>
std::vector<std::string> ListEntries(const Directory& directory, Wanted wanted) {
  std::vector<std::string> names;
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
  std::sort(names.begin(), names.end(), ListingOrder);
  return names;
}

}  // namespace

std::vector<std::string> ListJpegEntries(const Directory& directory) {
  return ListEntries(directory, [](const char* name) { return EndsInJpg(name); });
}

std::vector<std::string> ListMatchingEntries(const Directory& directory,
                                             const std::vector<std::string>& patterns) {
  return ListEntries(directory,
                     [&patterns](const char* name) { return MatchesAnyPattern(patterns, name); });
}

}  // namespace kelvarn
