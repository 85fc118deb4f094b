// EXIF blocks for tests: an APP1 "Exif" segment holding a DateTimeOriginal
// (and, when given, SubSecTimeOriginal and OffsetTimeOriginal), put into a
// JPEG file right after its SOI marker.
//
//   ExifFields f;
//   f.date_time = "2026:03:01 09:00:00";
//   f.offset = "+01:00";
//   bytes = WithSegment(EncodeJpeg(picture), ExifSegment(f));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvarn::test_support {

struct ExifFields {
  std::string date_time;    // DateTimeOriginal's text; none when empty
  std::string sub_seconds;  // SubSecTimeOriginal; none when empty
  std::string offset;       // OffsetTimeOriginal; none when empty
  bool big_endian = false;  // "MM" instead of "II"
};

// The whole segment: FF E1, its length, "Exif\0\0" and a TIFF block with
// IFD0 (one entry: the Exif IFD's offset) and the Exif IFD.
std::vector<std::uint8_t> ExifSegment(const ExifFields& fields);

// `jpeg` with `segment` inserted after its first two bytes (SOI).
std::vector<std::uint8_t> WithSegment(std::vector<std::uint8_t> jpeg,
                                      const std::vector<std::uint8_t>& segment);

}  // namespace kelvarn::test_support
