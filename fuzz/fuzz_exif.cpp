// libFuzzer harness of the EXIF time scan of a JPEG file's first bytes: it
// reads only within them, asks for more only past their end and within its
// limit, and gives only calendar times.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/formats/exif_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> head(data, size);
  const kelvarn::ExifScan scan = kelvarn::ScanExifTime(head);
  if (scan.wanted != 0 && (scan.wanted <= size || scan.wanted > kelvarn::kExifMostBytes))
    std::abort();
  if (scan.time) {
    const kelvarn::ExifTime& t = *scan.time;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
        t.second > 59 || t.nanoseconds < 0 || t.nanoseconds > 999999999)
      std::abort();
    if (scan.wanted != 0) std::abort();
  }
  return 0;
}
