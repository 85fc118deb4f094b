// When a file of a run was made: the time its picture says it was taken
// (a JPEG's EXIF DateTimeOriginal), else the file's modification time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/directory.h"
#include "image/work_state.h"

namespace kelvarn {

struct FileTime {
  enum class Source { kModified, kExif };
  std::int64_t seconds = 0;      // since 1970-01-01T00:00:00Z
  std::int32_t nanoseconds = 0;  // 0 to 999,999,999
  // The offset from UTC of the wall clock the time is shown in, in seconds:
  // the EXIF block's own offset when it gives one, else the local time
  // zone's at that moment.
  std::int32_t utc_offset = 0;
  Source source = Source::kModified;

  // Seconds since the epoch, fractions included.
  double Seconds() const { return static_cast<double>(seconds) + nanoseconds * 1e-9; }
};

// The time of `name` in `in`: reads the markers at the start of the file (a
// few kilobytes; at most kExifMostBytes when its segments claim them) for an
// EXIF DateTimeOriginal, which a wall clock without an offset gives in the
// local time zone; else the file's modification time. Opening never waits
// (a FIFO, a device: only stat'ed). None when the file cannot be stat'ed.
std::optional<FileTime> TimeOfFile(const Directory& in, const std::string& name);

// The time of a file from what reading it whole gave: its bytes and
// modification time. The same as TimeOfFile of the file.
FileTime TimeOfFileBytes(std::span<const std::uint8_t> bytes, const FileModified& modified);

// Where a run takes its files' times from: the picture's EXIF time, else
// the file's modification time (the rule of TimeOfFile); the EXIF time
// only (a file without one has none); the modification time only; or none
// at all (the files are placed by their order in the run).
enum class TimeRule { kExifElseModified, kExif, kModified, kNone };

// The time of a file that `rule` gives from what reading it whole gave.
std::optional<FileTime> TimeOfFileBytes(std::span<const std::uint8_t> bytes,
                                        const FileModified& modified, TimeRule rule);

// The time as ISO 8601 with milliseconds and the offset:
// "2026-12-15T09:30:05.250+01:00" (the fraction cut, not rounded). The
// instant is always exact: the wall clock is printed for the offset as
// printed (PrintedUtcOffset), so an offset with seconds (local mean time,
// "<+1234>-12:34:56") prints the clock of its whole minutes, and an offset
// of a day or more prints UTC.
std::string IsoTime(const FileTime& time);

// The offset from UTC that times are printed with: `utc_offset` (seconds
// east) cut to whole minutes towards zero, or 0 when it is a day or more
// either way (ISO 8601 offsets have hours 00 to 23).
std::int32_t PrintedUtcOffset(std::int32_t utc_offset);
// That offset as "+HH:MM" or "-HH:MM".
std::string UtcOffsetText(std::int32_t utc_offset);

// The modification time of a file that fstat described, in the local zone.
FileTime ModificationTime(std::int64_t seconds, std::int32_t nanoseconds);

}  // namespace kelvarn
