// When a file of a run was made: the EXIF DateTimeOriginal found among a
// JPEG's first markers (and nothing read past them), else the file's
// modification time, written as ISO 8601 with its offset.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "batch/file_time.h"
#include "image/formats/exif_time.h"
#include "image/work_state.h"
#include "support/exif_writer.h"
#include "support/jpeg_writer.h"

namespace kelvarn {
namespace {

namespace fs = std::filesystem;
using test_support::ExifFields;
using test_support::ExifSegment;
using test_support::WithSegment;

std::vector<std::uint8_t> SmallJpeg() {
  WorkImage picture(16, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) picture.SetPixel(x, y, RgbColor(x * 16, y * 32, 90));
  return test_support::EncodeJpeg(picture);
}

// A segment of `marker` with `payload`.
std::vector<std::uint8_t> Segment(std::uint8_t marker, const std::string& payload) {
  std::vector<std::uint8_t> s(4 + payload.size());
  s[0] = 0xFF;
  s[1] = marker;
  s[2] = static_cast<std::uint8_t>((payload.size() + 2) >> 8);
  s[3] = static_cast<std::uint8_t>(payload.size() + 2);
  std::copy(payload.begin(), payload.end(), s.begin() + 4);
  return s;
}

TEST(ExifTime, TheDateTimeOriginalOfTheFirstExifSegment) {
  const std::vector<std::uint8_t> jpeg = SmallJpeg();
  const auto exif = [](std::string date_time, std::string sub = "", std::string offset = "",
                       bool big = false) {
    ExifFields f;
    f.date_time = std::move(date_time);
    f.sub_seconds = std::move(sub);
    f.offset = std::move(offset);
    f.big_endian = big;
    return ExifSegment(f);
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    bool found;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int32_t nanoseconds = 0;
    std::optional<std::int32_t> offset = std::nullopt;
  } cases[] = {
      {"little-endian", WithSegment(jpeg, exif("2026:03:01 09:05:07")), true, 2026, 3, 1, 9, 5, 7},
      {"big-endian, with fraction and offset",
       WithSegment(jpeg, exif("2024:02:29 23:59:59", "25", "-03:30", true)), true, 2024, 2, 29, 23,
       59, 59, 250000000, -(3 * 3600 + 30 * 60)},
      {"a short fraction held in the entry itself",
       WithSegment(jpeg, exif("2026:03:01 09:05:07", "5", "+01:00")), true, 2026, 3, 1, 9, 5, 7,
       500000000, 3600},
      {"after an XMP segment and fill bytes",
       WithSegment(WithSegment(jpeg, exif("2025:12:31 00:00:00")),
                   Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34))),
       true, 2025, 12, 31, 0, 0, 0},
      {"no EXIF", jpeg, false},
      {"a zero date", WithSegment(jpeg, exif("0000:00:00 00:00:00")), false},
      {"February 30", WithSegment(jpeg, exif("2026:02:30 10:00:00")), false},
      {"no date at all", WithSegment(jpeg, exif("")), false},
      {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a'}, false},
  };
  for (const Case& c : cases) {
    const ExifScan scan = ScanExifTime(c.file);
    EXPECT_EQ(scan.wanted, 0u) << c.what;
    ASSERT_EQ(scan.time.has_value(), c.found) << c.what;
    if (!c.found) continue;
    const ExifTime& t = *scan.time;
    EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
              (std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second}))
        << c.what;
    EXPECT_EQ(t.nanoseconds, c.nanoseconds) << c.what;
    EXPECT_EQ(t.utc_offset, c.offset) << c.what;
  }
}

TEST(ExifTime, AHeadCutShortAsksForTheSegmentAndDamageReadsNothingOutside) {
  ExifFields f;
  f.date_time = "2026:03:01 09:05:07";
  const std::vector<std::uint8_t> segment = ExifSegment(f);
  const std::vector<std::uint8_t> file = WithSegment(SmallJpeg(), segment);
  // Cut inside the EXIF segment: it asks for the segment's end.
  const ExifScan cut = ScanExifTime(std::span(file).first(20));
  EXPECT_FALSE(cut.time);
  EXPECT_EQ(cut.wanted, 2 + segment.size());
  EXPECT_TRUE(ScanExifTime(std::span(file).first(2 + segment.size())).time);
  // Every offset of the TIFF block pointing past it, and every byte of the
  // segment changed in turn: never a read outside (the sanitizer builds
  // would see it), and no time from a pointer gone wrong.
  for (std::size_t at = 10; at < segment.size(); ++at) {
    for (std::uint8_t value : {0x00, 0x7F, 0xFF}) {
      std::vector<std::uint8_t> damaged = segment;
      damaged[at] = value;
      // Exactly as long as the segment: nothing after it to read by mistake.
      std::vector<std::uint8_t> head = {0xFF, 0xD8};
      head.insert(head.end(), damaged.begin(), damaged.end());
      const ExifScan scan = ScanExifTime(head);
      if (scan.time) {
        EXPECT_GE(scan.time->month, 1);
        EXPECT_LE(scan.time->month, 12);
      }
    }
  }
}

class FileTimeTest : public testing::Test {
 protected:
  FileTimeTest() {
    dir_ = fs::temp_directory_path() / ("kelvarn-time-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) saved_tz_ = tz;
    had_tz_ = tz != nullptr;
    // Half an hour off the hour, east of UTC, without any zone database.
    ::setenv("TZ", "IST-5:30", 1);
    ::tzset();
  }
  ~FileTimeTest() override {
    if (had_tz_)
      ::setenv("TZ", saved_tz_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    fs::remove_all(dir_);
  }
  void Write(const std::string& name, const std::vector<std::uint8_t>& bytes, std::int64_t mtime) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const timespec times[2] = {{static_cast<time_t>(mtime), 250000000},
                               {static_cast<time_t>(mtime), 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / name).c_str(), times, 0), 0);
  }
  fs::path dir_;
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(FileTimeTest, ExifFirstThenTheModificationTime) {
  constexpr std::int64_t kMtime = 1772355600;  // 2026-03-01T09:00:00Z
  ExifFields with_offset, local;
  with_offset.date_time = local.date_time = "2026:03:01 10:00:00";
  with_offset.offset = "+01:00";
  Write("offset.jpg", WithSegment(SmallJpeg(), ExifSegment(with_offset)), kMtime + 999);
  Write("local.jpg", WithSegment(SmallJpeg(), ExifSegment(local)), kMtime + 999);
  Write("plain.jpg", SmallJpeg(), kMtime);
  Write("empty.jpg", {}, kMtime);
  // The EXIF segment behind 60 KB of another: read in a second piece.
  Write("late.jpg",
        WithSegment(WithSegment(SmallJpeg(), ExifSegment(with_offset)),
                    Segment(0xE2, std::string(60000, 'x'))),
        kMtime + 999);
  ASSERT_EQ(::mkfifo((dir_ / "fifo.jpg").c_str(), 0600), 0);
  const Directory dir(dir_.string());
  struct Case {
    const char* name;
    std::int64_t seconds;
    FileTime::Source source;
    const char* iso;
  } cases[] = {
      // The EXIF offset gives the moment and the wall clock shown.
      {"offset.jpg", kMtime, FileTime::Source::kExif, "2026-03-01T10:00:00.000+01:00"},
      // Without one, the wall clock is the local zone's.
      {"local.jpg", kMtime - 4 * 3600 - 1800, FileTime::Source::kExif,
       "2026-03-01T10:00:00.000+05:30"},
      {"plain.jpg", kMtime, FileTime::Source::kModified, "2026-03-01T14:30:00.250+05:30"},
      {"empty.jpg", kMtime, FileTime::Source::kModified, "2026-03-01T14:30:00.250+05:30"},
      {"late.jpg", kMtime, FileTime::Source::kExif, "2026-03-01T10:00:00.000+01:00"},
  };
  for (const Case& c : cases) {
    const std::optional<FileTime> t = TimeOfFile(dir, c.name);
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(t->seconds, c.seconds) << c.name;
    EXPECT_EQ(t->source, c.source) << c.name;
    EXPECT_EQ(IsoTime(*t), c.iso) << c.name;
    // A batch takes the same time from the bytes it read.
    FileModified modified;
    const std::vector<std::uint8_t> bytes = ReadWholeFile(dir, c.name, modified);
    const FileTime from_bytes = TimeOfFileBytes(bytes, modified);
    EXPECT_EQ(from_bytes.source, c.source) << c.name;
    EXPECT_EQ(IsoTime(from_bytes), c.iso) << c.name;
  }
  // A FIFO without a writer: no wait, its modification time.
  const std::optional<FileTime> fifo = TimeOfFile(dir, "fifo.jpg");
  ASSERT_TRUE(fifo);
  EXPECT_EQ(fifo->source, FileTime::Source::kModified);
  EXPECT_FALSE(TimeOfFile(dir, "missing.jpg"));
}

TEST(IsoTime, OffsetsWestAndEastAndTheFractionCut) {
  struct Case {
    FileTime time;
    const char* iso;
  } cases[] = {
      {{0, 0, 0, FileTime::Source::kModified}, "1970-01-01T00:00:00.000+00:00"},
      {{1772355600, 999999999, -(9 * 3600 + 30 * 60), FileTime::Source::kExif},
       "2026-02-28T23:30:00.999-09:30"},
      {{1772355600, 1000000, 14 * 3600, FileTime::Source::kExif}, "2026-03-01T23:00:00.001+14:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(IsoTime(c.time), c.iso);
}

// The time zone of the process set to `tz` while it lives.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (had_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// Every printed time names its instant exactly: the wall clock goes with the
// offset as printed, which has whole minutes and fewer than 24 hours.
TEST(IsoTime, TheInstantIsExactInEveryZone) {
  constexpr std::int64_t k2026 = 1772355600;   // 2026-03-01T09:00:00Z
  constexpr std::int64_t k1900 = -2208988800;  // 1900-01-01T00:00:00Z
  struct Case {
    const char* tz;
    std::int64_t seconds;
    const char* iso;
  } cases[] = {
      {"UTC0", k2026, "2026-03-01T09:00:00.250+00:00"},
      {"IST-5:30", k2026, "2026-03-01T14:30:00.250+05:30"},
      // An offset with seconds: the clock of its whole minutes.
      {"<+1234>-12:34:56", k2026, "2026-03-01T21:34:00.250+12:34"},
      {"<-1234>12:34:56", k2026, "2026-02-28T20:26:00.250-12:34"},
      // An offset of a day or more: UTC.
      {"<-2459>24:59", k2026, "2026-03-01T09:00:00.250+00:00"},
      {"<+2459>-24:59", k2026, "2026-03-01T09:00:00.250+00:00"},
      // Local mean time, +00:19:32.
      {"Europe/Amsterdam", k1900, "1900-01-01T00:19:00.250+00:19"},
      // Leap seconds counted: the wall clock runs 27 s behind, under a
      // minute, so UTC itself.
      {"right/UTC", k2026, "2026-03-01T09:00:00.250+00:00"},
  };
  for (const Case& c : cases) {
    // The zones of the database (tzdata) are files; the others are rules.
    if (std::string(c.tz).find('/') != std::string::npos &&
        !fs::exists(fs::path("/usr/share/zoneinfo") / c.tz)) {
      ADD_FAILURE() << c.tz << ": the zone database lacks it";
      continue;
    }
    const ScopedTimeZone zone(c.tz);
    const FileTime t = ModificationTime(c.seconds, 250000000);
    EXPECT_EQ(IsoTime(t), c.iso) << c.tz;
  }
}

// An EXIF wall clock without an offset is read in the local zone: the second
// before 1970 (mktime's -1) is a time like any other, in UTC and east of it,
// and in a zone that counts leap seconds the clock is UTC's.
TEST(ExifTime, AWallClockWithoutAnOffsetIsReadInTheLocalZone) {
  const FileModified modified{1772355600, 0};
  const struct {
    const char* tz;
    const char* date_time;
    std::int64_t seconds;
    const char* iso;
  } cases[] = {
      {"UTC0", "1969:12:31 23:59:59", -1, "1969-12-31T23:59:59.000+00:00"},
      {"<+01>-1", "1969:12:31 23:59:59", -3601, "1969-12-31T23:59:59.000+01:00"},
      {"right/UTC", "2026:03:01 09:00:00", 1772355600, "2026-03-01T09:00:00.000+00:00"},
  };
  for (const auto& c : cases) {
    ExifFields f;
    f.date_time = c.date_time;
    const std::vector<std::uint8_t> bytes = WithSegment(SmallJpeg(), ExifSegment(f));
    const ScopedTimeZone zone(c.tz);
    const FileTime t = TimeOfFileBytes(bytes, modified);
    EXPECT_EQ(t.source, FileTime::Source::kExif) << c.tz;
    EXPECT_EQ(t.seconds, c.seconds) << c.tz;
    EXPECT_EQ(IsoTime(t), c.iso) << c.tz;
  }
}

}  // namespace
}  // namespace kelvarn
