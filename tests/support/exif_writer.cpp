/*
 * Builds a small TIFF block in memory, wraps it in an APP1 segment and splices that into a JPEG.
 * Offsets within the block count from its byte-order mark, so they are worked out before the
 * segment head is put in front.
 */
#include "support/exif_writer.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kelvarn::test_support {

std::vector<std::uint8_t> ExifSegment(const ExifFields& f) {
  std::vector<std::uint8_t> tiff;
  const auto u16 = [&](std::uint32_t v) {
    if (f.big_endian) {
      tiff.push_back(static_cast<std::uint8_t>(v >> 8));
      tiff.push_back(static_cast<std::uint8_t>(v));
    } else {
      tiff.push_back(static_cast<std::uint8_t>(v));
      tiff.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  };
  const auto u32 = [&](std::uint32_t v) {
    if (f.big_endian) {
      u16(v >> 16);
      u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF);
      u16(v >> 16);
    }
  };
  // The ASCII tags of the Exif IFD, each with its NUL.
  std::vector<std::pair<std::uint16_t, std::string>> tags;
  // TIFF wants the entries of an IFD in ascending tag order, so these lines must stay sorted by
  // tag.
  if (!f.date_time.empty()) tags.emplace_back(0x9003, f.date_time);
  if (!f.offset.empty()) tags.emplace_back(0x9011, f.offset);
  if (!f.sub_seconds.empty()) tags.emplace_back(0x9291, f.sub_seconds);

  tiff.push_back(f.big_endian ? 'M' : 'I');
  tiff.push_back(f.big_endian ? 'M' : 'I');
  u16(42);
  u32(8);  // IFD0 right after the header
  // IFD0: one entry, the Exif IFD pointer; no next IFD.
  const std::uint32_t exif_ifd = 8 + 2 + 12 + 4;
  u16(1);
  u16(0x8769);
  u16(4);  // LONG
  u32(1);
  u32(exif_ifd);
  u32(0);
  // The Exif IFD, its values after it.
  std::uint32_t value_at = exif_ifd + 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;
  u16(static_cast<std::uint32_t>(tags.size()));
  std::string values;
  for (const auto& [tag, text] : tags) {
    const std::uint32_t count = static_cast<std::uint32_t>(text.size() + 1);
    u16(tag);
    u16(2);  // ASCII
    u32(count);
    // A value of up to four bytes sits in the entry itself, padded with NULs: "50" counts 3 and is
    // stored as '5', '0', 0, 0. Longer text leaves its offset here and is appended after the IFD.
    if (count <= 4) {
      std::string inline_value = text;
      inline_value.resize(4, '\0');
      for (char c : inline_value) tiff.push_back(static_cast<std::uint8_t>(c));
    } else {
      u32(value_at + static_cast<std::uint32_t>(values.size()));
      values += text;
      values += '\0';
    }
  }
  u32(0);
  tiff.insert(tiff.end(), values.begin(), values.end());

  static constexpr std::uint8_t kHead[] = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  std::vector<std::uint8_t> segment(sizeof kHead + tiff.size());
  std::copy(std::begin(kHead), std::end(kHead), segment.begin());
  std::copy(tiff.begin(), tiff.end(), segment.begin() + sizeof kHead);
  // The length counts itself but not the FF E1 marker. It has 16 bits, so the texts must keep it
  // at 65535 or less. A lone 19-character date gives 10 + 44 + 20 = 74 bytes and a length of 72.
  const std::size_t length = segment.size() - 2;
  segment[2] = static_cast<std::uint8_t>(length >> 8);
  segment[3] = static_cast<std::uint8_t>(length);
  return segment;
}

std::vector<std::uint8_t> WithSegment(std::vector<std::uint8_t> jpeg,
                                      const std::vector<std::uint8_t>& segment) {
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

}  // namespace kelvarn::test_support
