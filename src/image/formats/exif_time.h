// The moment a JPEG file says its picture was taken: the EXIF
// DateTimeOriginal tag, with its SubSecTimeOriginal and OffsetTimeOriginal
// when present. Cameras and screenshot tools write it as a wall-clock time
// ("YYYY:MM:DD HH:MM:SS"), mostly without a time zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kelvarn {

struct ExifTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int32_t nanoseconds = 0;  // from SubSecTimeOriginal's digits, else 0
  // OffsetTimeOriginal ("+HH:MM"), in seconds east of UTC; none when absent.
  std::optional<std::int32_t> utc_offset;
};

// What the first bytes of a JPEG file give.
struct ExifScan {
  std::optional<ExifTime> time;
  // More bytes are needed to decide: the head ends inside a segment that
  // comes before the first scan. `wanted` is how many bytes (from the file's
  // start) would hold that segment whole. Zero when decided.
  std::size_t wanted = 0;
};

// Reads the markers of the JPEG whose first bytes are `head`, up to the first
// scan, and the first APP1 "Exif" segment among them. Never reads outside
// `head`; a file that is no JPEG, a damaged EXIF block, a time that is no
// calendar time ("0000:00:00 00:00:00", month 13, ...) give no time.
ExifScan ScanExifTime(std::span<const std::uint8_t> head);

// The most bytes ScanExifTime asks for: the segments before the first scan
// are at most 65,537 bytes each, and a file with more than this before its
// EXIF segment has none worth reading.
inline constexpr std::size_t kExifMostBytes = std::size_t{1} << 18;

}  // namespace kelvarn
