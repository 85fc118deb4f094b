// The metafile readers' common ground: the one failure message, the limits
// that keep a damaged or hostile file from costing unbounded time or memory,
// and a bounds-checked little-endian byte reader.
//
// Damage inside one record (a count or offset that runs past the record, a
// value the record cannot be played with) is met while the record is played
// and leaves that record unplayed, as the platform's player skips a record
// it cannot play. The file is refused only when its record structure is
// broken (headers, record sizes running past the file, no end record) or
// when it goes beyond one of the limits below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/errors.h"

namespace kelvarn::metafile {

// "Metafile is not valid": the readers' one refusal, typed so that a part
// that may be skipped (a record's bitmap) can be told from other failures.
class EMetafileInvalid : public Exception {
 public:
  EMetafileInvalid() : Exception("Metafile is not valid") {}
};

// A file beyond one of the limits below: refused whole, wherever it is met.
class EMetafileBeyondLimits : public EMetafileInvalid {};

// Throws EMetafileInvalid: damage, of the record being played or, outside
// the records, of the file.
[[noreturn]] void Refuse();
// Throws EMetafileBeyondLimits.
[[noreturn]] void RefuseBeyondLimits();

// Limits. A file beyond any of them is refused as damaged, record by record
// included.
constexpr std::uint64_t kMaxRecords = 1'000'000;
constexpr std::uint64_t kMaxObjects = 65'535;                       // object table slots, grown
constexpr std::size_t kMaxSaveDepth = 1'000;                        // nested SaveDC
constexpr std::uint64_t kMaxPolyPoints = std::uint64_t{1} << 22;    // points of one record
constexpr std::uint64_t kMaxTotalPoints = std::uint64_t{1} << 24;   // points of the whole file
constexpr std::uint64_t kMaxBitmapPixels = std::uint64_t{1} << 28;  // pixels of one bitmap
// Drawing work: the image pixels each drawing record may touch (its device
// bounds clipped to the image), the pixels of clip regions built, bitmap
// pixels decoded, glyph areas, summed over one pass of the file. A file pays
// for what its data backs: its picture's pixels once, a base, and a share
// per byte of the file (DrawingWorkFor), never more than kMaxDrawingWork.
constexpr double kMaxDrawingWork = 4294967296.0;  // 2^32
constexpr double kBaseDrawingWork = 16777216.0;   // 2^24
constexpr double kDrawingWorkPerByte = 16384.0;   // 2^14
// The drawing work a file of `file_bytes` bytes whose picture has
// `picture_pixels` pixels may cause in one pass.
constexpr double DrawingWorkFor(std::uint64_t file_bytes, std::int64_t picture_pixels) {
  const double work = kBaseDrawingWork + static_cast<double>(picture_pixels) +
                      kDrawingWorkPerByte * static_cast<double>(file_bytes);
  return work < kMaxDrawingWork ? work : kMaxDrawingWork;
}

// Reads little-endian values (through dib::Le16 and dib::Le32) from a byte
// range; any read past its end refuses the file. All sizes and offsets are
// taken in 64 bits.
class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t Size() const { return size_; }
  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return size_ - pos_; }
  const std::uint8_t* Data() const { return data_; }

  // A reader over `length` bytes at `offset` from the start of this range.
  ByteReader Slice(std::uint64_t offset, std::uint64_t length) const;
  // A reader over the next `length` bytes; this reader moves past them.
  ByteReader Take(std::uint64_t length);
  // The rest of the range from the current position, as a reader.
  ByteReader Rest() const { return ByteReader(data_ + pos_, size_ - pos_); }
  void Skip(std::uint64_t length);
  void Seek(std::uint64_t position);

  std::uint8_t U8();
  std::uint16_t U16();
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  std::uint32_t U32();
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  float F32();

 private:
  void Need(std::uint64_t length) const;

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
};

}  // namespace kelvarn::metafile
