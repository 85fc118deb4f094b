/*
 * Walks the marker segments at the start of a JPEG until one holds an EXIF block, then follows
 * that block's directories to the time the picture was taken. ScanExifTime finds the segment;
 * ParseExif reads the TIFF structure through TiffBlock and hands the texts of three tags to the
 * small parsers. Only the date and time are required: an unusable fraction or offset leaves 0 or
 * none. When ScanExifTime sets wanted, the caller has to call again with that many bytes from the
 * file's start, as the scan keeps no state and begins anew.
 */
#include "image/formats/exif_time.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace kelvarn {

namespace {

// This tag is looked up in the first directory, and its value is the offset of a second one, where
// the other three tags are looked up.
constexpr std::uint16_t kExifIfdTag = 0x8769;
constexpr std::uint16_t kDateTimeOriginalTag = 0x9003;
constexpr std::uint16_t kOffsetTimeOriginalTag = 0x9011;
constexpr std::uint16_t kSubSecTimeOriginalTag = 0x9291;
constexpr std::uint16_t kAsciiType = 2;

// The TIFF structure inside an EXIF segment, every read bounds-checked.
class TiffBlock {
 public:
  explicit TiffBlock(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Must succeed before any other read, because it sets the byte order that U16 and U32 use; even
  // the 42 below is read in that order.
  bool ReadHeader(std::uint32_t& first_ifd) {
    if (bytes_.size() < 8) return false;
    if (bytes_[0] == 'I' && bytes_[1] == 'I')
      little_ = true;
    else if (bytes_[0] == 'M' && bytes_[1] == 'M')
      little_ = false;
    else
      return false;
    std::uint16_t magic = 0;
    return U16(2, magic) && magic == 42 && U32(4, first_ifd);
  }

  // The entry of `tag` in the directory at `ifd`: its type, count and the
  // offset of its 4-byte value field.
  bool Find(std::uint32_t ifd, std::uint16_t tag, std::uint16_t& type, std::uint32_t& count,
            std::size_t& value_at) const {
    // A directory is a 2-byte count followed by 12-byte entries: tag, type, count and value field
    // at 0, 2, 4 and 8. For a directory at 8, entry 1 starts at 8 + 2 + 12 = 22. Entries passed on
    // the way overwrite type and count, so the outputs mean something only when the result is
    // true.
    std::uint16_t entries = 0;
    if (!U16(ifd, entries)) return false;
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::size_t at = std::size_t{ifd} + 2 + std::size_t{i} * 12;
      std::uint16_t t = 0;
      if (!U16(at, t) || !U16(at + 2, type) || !U32(at + 4, count)) return false;
      if (t == tag) {
        value_at = at + 8;
        return true;
      }
    }
    return false;
  }

  // An ASCII tag's text, up to its first NUL; empty when absent or damaged.
  std::string_view Ascii(std::uint32_t ifd, std::uint16_t tag) const {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::size_t value_at = 0;
    if (!Find(ifd, tag, type, count, value_at) || type != kAsciiType) return {};
    std::size_t at = value_at;
    // Up to 4 bytes are stored in the value field itself, more at the offset it holds. "123" with
    // its NUL is 4 bytes and stays in place; "+02:00" with its NUL is 7 and does not.
    if (count > 4) {
      std::uint32_t offset = 0;
      if (!U32(value_at, offset)) return {};
      at = offset;
    }
    // Comparing with the bytes left, rather than adding count to at, cannot overflow. The view
    // returned points into the caller's bytes and lives no longer than they do.
    if (at > bytes_.size() || count > bytes_.size() - at) return {};
    std::string_view text(reinterpret_cast<const char*>(bytes_.data() + at), count);
    return text.substr(0, text.find('\0'));
  }

  bool U16(std::size_t at, std::uint16_t& v) const {
    // The first test keeps the subtraction in the second from wrapping.
    if (at > bytes_.size() || bytes_.size() - at < 2) return false;
    v = little_ ? static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8)
                : static_cast<std::uint16_t>(bytes_[at] << 8 | bytes_[at + 1]);
    return true;
  }
  bool U32(std::size_t at, std::uint32_t& v) const {
    std::uint16_t a = 0, b = 0;
    if (!U16(at, a) || !U16(at + 2, b)) return false;
    // The halves are in file order, so byte order decides which is the high one: 12 34 56 78 in
    // little-endian gives a = 0x3412, b = 0x7856 and 0x78563412.
    v = little_ ? (std::uint32_t{b} << 16 | a) : (std::uint32_t{a} << 16 | b);
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  bool little_ = true;
};

// The number of `n` digits at `text[at]`, or -1.
int Digits(std::string_view text, std::size_t at, std::size_t n) {
  if (at + n > text.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "YYYY:MM:DD HH:MM:SS" (also with "-" in the date and "T" between date and
// time, as some tools write it), a real calendar time.
std::optional<ExifTime> ParseDateTime(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // The exact length makes all the fixed positions below valid to index.
  if (text.size() != 19) return std::nullopt;
  const auto sep = [&](std::size_t at, std::string_view allowed) {
    return allowed.find(text[at]) != std::string_view::npos;
  };
  // Both date separators must be the same, so "2024-05:01" is refused.
  if (!sep(4, ":-") || text[7] != text[4] || !sep(10, " T") || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  ExifTime t;
  t.year = Digits(text, 0, 4);
  t.month = Digits(text, 5, 2);
  t.day = Digits(text, 8, 2);
  t.hour = Digits(text, 11, 2);
  t.minute = Digits(text, 14, 2);
  t.second = Digits(text, 17, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The -1 that Digits returns for a non-digit falls below every lower bound here. The month has
  // to pass before it indexes kDays.
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.hour < 0 || t.hour > 23 ||
      t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59)
    return std::nullopt;
  if (t.day > kDays[t.month - 1] + (t.month == 2 && LeapYear(t.year) ? 1 : 0)) return std::nullopt;
  return t;
}

// "+HH:MM" / "-HH:MM", in seconds east of UTC.
std::optional<std::int32_t> ParseOffset(std::string_view text) {
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return std::nullopt;
  const int hours = Digits(text, 1, 2), minutes = Digits(text, 4, 2);
  if (hours < 0 || hours > 14 || minutes < 0 || minutes > 59) return std::nullopt;
  // "-05:30" gives (5 * 60 + 30) * 60 = 19800, returned as -19800.
  const std::int32_t seconds = (hours * 60 + minutes) * 60;
  return text[0] == '-' ? -seconds : seconds;
}

// The fraction of a second that SubSecTimeOriginal's digits give.
std::int32_t ParseSubSeconds(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Nine digits at most keep the result within 999,999,999, which fits 32 bits.
  if (text.empty() || text.size() > 9) return 0;
  std::int32_t ns = 0;
  // Missing digits count as zeros on the right, since the text is a fraction: "25" becomes
  // 250,000,000 ns.
  for (std::size_t i = 0; i < 9; ++i) {
    if (i < text.size() && (text[i] < '0' || text[i] > '9')) return 0;
    ns = ns * 10 + (i < text.size() ? text[i] - '0' : 0);
  }
  return ns;
}

std::optional<ExifTime> ParseExif(std::span<const std::uint8_t> tiff) {
  TiffBlock block(tiff);
  std::uint32_t ifd0 = 0, exif_ifd = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::size_t value_at = 0;
  if (!block.ReadHeader(ifd0) || !block.Find(ifd0, kExifIfdTag, type, count, value_at) ||
      !block.U32(value_at, exif_ifd))
    return std::nullopt;
  std::optional<ExifTime> t = ParseDateTime(block.Ascii(exif_ifd, kDateTimeOriginalTag));
  if (!t) return std::nullopt;
  t->nanoseconds = ParseSubSeconds(block.Ascii(exif_ifd, kSubSecTimeOriginalTag));
  t->utc_offset = ParseOffset(block.Ascii(exif_ifd, kOffsetTimeOriginalTag));
  return t;
}

}  // namespace

ExifScan ScanExifTime(std::span<const std::uint8_t> head) {
  ExifScan scan;
  // Beyond kExifMostBytes wanted stays 0, so the caller sees a decided scan without a time instead
  // of reading on.
  const auto want = [&](std::size_t bytes) {
    if (bytes <= kExifMostBytes) scan.wanted = bytes;
    return scan;
  };
  if (head.size() < 2) return want(2);
  if (head[0] != 0xFF || head[1] != 0xD8) return scan;
  std::size_t at = 2;
  while (true) {
    // Asks for the length field along with the marker, which saves the caller another round.
    if (at + 2 > head.size()) return want(at + 4);
    if (head[at] != 0xFF) return scan;  // damaged: no marker where one belongs
    if (head[at + 1] == 0xFF) {         // a fill byte
      // Moves by one byte only, as the second 0xFF may itself begin the marker.
      ++at;
      continue;
    }
    const std::uint8_t marker = head[at + 1];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9 || marker == 0xD8) return scan;  // the data begins
    if (at + 4 > head.size()) return want(at + 4);
    // Segment lengths are big-endian whatever order the TIFF block uses, and include their own 2
    // bytes. With at = 2 and length 16, the payload is the 14 bytes from 6 on and the next marker
    // is at 20.
    const std::size_t length = std::size_t{head[at + 2]} << 8 | head[at + 3];
    if (length < 2) return scan;
    const std::size_t end = at + 2 + length;
    if (marker == 0xE1) {
      // Only this kind of segment has to be at hand whole; others are skipped by length, even past
      // the end of head, where the next round asks for more.
      if (end > head.size()) return want(end);
      const std::span<const std::uint8_t> payload = head.subspan(at + 4, length - 2);
      static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
      if (payload.size() >= sizeof kExif &&
          std::equal(std::begin(kExif), std::end(kExif), payload.begin())) {
        // Offsets inside the block count from just after the 6-byte signature. The first such
        // segment settles the scan even when it yields no time.
        scan.time = ParseExif(payload.subspan(sizeof kExif));
        return scan;
      }
    }
    at = end;
  }
}

}  // namespace kelvarn
