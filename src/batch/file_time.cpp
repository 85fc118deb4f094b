#include "batch/file_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/civil_time.h"
#include "image/formats/exif_time.h"

namespace kelvarn {

namespace {

// The first bytes of an open file: as many as `wanted` asks for, fewer at
// its end.
bool ReadUpTo(int fd, std::vector<std::uint8_t>& head, std::size_t wanted) {
  const std::size_t had = head.size();
  head.resize(wanted);
  std::size_t used = had;
  while (used < wanted) {
    const ssize_t n = ::pread(fd, head.data() + used, wanted - used, static_cast<off_t>(used));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  head.resize(used);
  return used == wanted;
}

CivilTime CivilOf(const std::tm& tm) {
  return {
      tm.tm_year + std::int64_t{1900}, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// How far the local wall clock `local` of the instant `at` is from UTC, in
// seconds east. Not tm_gmtoff: in a zone that counts leap seconds
// (right/UTC) the wall clock runs behind UTC by them while tm_gmtoff says 0.
std::int32_t WallOffset(const std::tm& local, std::time_t at) {
  return static_cast<std::int32_t>(SecondsOfCivil(CivilOf(local)) - at);
}

// The time an EXIF block gives: with its offset, or as a wall clock in the
// local time zone; none when mktime refuses it.
std::optional<FileTime> FromExif(const ExifTime& e) {
  std::tm tm{};
  tm.tm_year = e.year - 1900;
  tm.tm_mon = e.month - 1;
  tm.tm_mday = e.day;
  tm.tm_hour = e.hour;
  tm.tm_min = e.minute;
  tm.tm_sec = e.second;
  FileTime t;
  t.source = FileTime::Source::kExif;
  t.nanoseconds = e.nanoseconds;
  if (e.utc_offset) {
    t.seconds = SecondsOfCivil(CivilOf(tm)) - *e.utc_offset;
    t.utc_offset = *e.utc_offset;
  } else {
    tm.tm_isdst = -1;
    // -1 is also a valid time (1969-12-31T23:59:59Z): mktime sets the day
    // of the week only when it succeeds.
    tm.tm_wday = -1;
    const std::time_t local = std::mktime(&tm);
    if (local == static_cast<std::time_t>(-1) && tm.tm_wday < 0) return std::nullopt;
    // The wall clock less the zone's offset for it, not mktime's count: in
    // a zone that counts leap seconds (right/UTC) that count has them.
    t.seconds = SecondsOfCivil(CivilOf(tm)) - tm.tm_gmtoff;
    t.utc_offset = static_cast<std::int32_t>(tm.tm_gmtoff);
  }
  return t;
}

std::optional<FileTime> ExifTimeOf(int fd) {
  std::vector<std::uint8_t> head;
  std::size_t wanted = 4096;
  while (true) {
    const bool whole = ReadUpTo(fd, head, wanted);
    const ExifScan scan = ScanExifTime(head);
    if (scan.time) return FromExif(*scan.time);
    // More bytes only while the file has them and the scan asks for more.
    if (scan.wanted <= head.size() || !whole) return std::nullopt;
    wanted = scan.wanted;
  }
}

struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

FileTime ModificationTime(std::int64_t seconds, std::int32_t nanoseconds) {
  FileTime t;
  t.seconds = seconds;
  t.nanoseconds = nanoseconds;
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::localtime_r(&at, &tm) != nullptr) t.utc_offset = WallOffset(tm, at);
  return t;
}

std::optional<FileTime> TimeOfFile(const Directory& in, const std::string& name) {
  const Closer file{::openat(in.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  struct stat st;
  if (file.fd >= 0 ? ::fstat(file.fd, &st) != 0 : ::fstatat(in.fd(), name.c_str(), &st, 0) != 0)
    return std::nullopt;
  if (file.fd >= 0 && S_ISREG(st.st_mode))
    if (const std::optional<FileTime> exif = ExifTimeOf(file.fd)) return exif;
  return ModificationTime(st.st_mtim.tv_sec, static_cast<std::int32_t>(st.st_mtim.tv_nsec));
}

FileTime TimeOfFileBytes(std::span<const std::uint8_t> bytes, const FileModified& modified) {
  // The scan never asks for more than kExifMostBytes, nor for bytes past
  // the file's end: what it decides on these is what it decides reading the
  // file piece by piece.
  const ExifScan scan = ScanExifTime(bytes.first(std::min(bytes.size(), kExifMostBytes)));
  if (scan.time)
    if (const std::optional<FileTime> exif = FromExif(*scan.time)) return *exif;
  return ModificationTime(modified.seconds, modified.nanoseconds);
}

std::optional<FileTime> TimeOfFileBytes(std::span<const std::uint8_t> bytes,
                                        const FileModified& modified, TimeRule rule) {
  switch (rule) {
    case TimeRule::kExifElseModified:
      return TimeOfFileBytes(bytes, modified);
    case TimeRule::kExif: {
      const ExifScan scan = ScanExifTime(bytes.first(std::min(bytes.size(), kExifMostBytes)));
      return scan.time ? FromExif(*scan.time) : std::nullopt;
    }
    case TimeRule::kModified:
      return ModificationTime(modified.seconds, modified.nanoseconds);
    case TimeRule::kNone:
      break;
  }
  return std::nullopt;
}

std::int32_t PrintedUtcOffset(std::int32_t utc_offset) {
  constexpr std::int32_t kDay = 24 * 3600;
  if (utc_offset <= -kDay || utc_offset >= kDay) return 0;
  return utc_offset / 60 * 60;
}

std::string UtcOffsetText(std::int32_t utc_offset) {
  const std::int32_t printed = PrintedUtcOffset(utc_offset);
  const std::int32_t magnitude = printed < 0 ? -printed : printed;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d:%02d", printed < 0 ? '-' : '+',
                static_cast<int>(magnitude / 3600), static_cast<int>(magnitude / 60 % 60));
  return text;
}

std::string IsoTime(const FileTime& t) {
  const std::int32_t offset = PrintedUtcOffset(t.utc_offset);
  const CivilTime wall = CivilOfSeconds(t.seconds + offset);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d",
                static_cast<long long>(wall.year), wall.month, wall.day, wall.hour, wall.minute,
                wall.second, static_cast<int>(t.nanoseconds / 1000000));
  return text + UtcOffsetText(offset);
}

}  // namespace kelvarn
