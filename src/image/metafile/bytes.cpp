/*
 * Each read, move or sub-range is checked against the bytes left before anything is touched, so a
 * refusal leaves the position where it was. Readers made here point into the caller's bytes, which
 * must outlive them.
 */
#include "image/metafile/bytes.h"

#include <cstring>

#include "base/errors.h"
#include "image/formats/dib.h"

namespace kelvarn::metafile {

void Refuse() { throw EMetafileInvalid(); }

void RefuseBeyondLimits() { throw EMetafileBeyondLimits(); }

void ByteReader::Need(std::uint64_t length) const {
  if (length > Remaining()) Refuse();
}

ByteReader ByteReader::Slice(std::uint64_t offset, std::uint64_t length) const {
  // Testing the offset first keeps size_ - offset from wrapping: with size_ 10, offset 8 and
  // length 3, 3 > 2 refuses, and no overflowing sum is formed.
  if (offset > size_ || length > size_ - offset) Refuse();
  return ByteReader(data_ + offset, static_cast<std::size_t>(length));
}

ByteReader ByteReader::Take(std::uint64_t length) {
  Need(length);
  ByteReader part(data_ + pos_, static_cast<std::size_t>(length));
  pos_ += static_cast<std::size_t>(length);
  return part;
}

void ByteReader::Skip(std::uint64_t length) {
  Need(length);
  pos_ += static_cast<std::size_t>(length);
}

void ByteReader::Seek(std::uint64_t position) {
  // The end itself is allowed; pos_ <= size_ keeps Remaining from wrapping.
  if (position > size_) Refuse();
  pos_ = static_cast<std::size_t>(position);
}

std::uint8_t ByteReader::U8() {
  Need(1);
  return data_[pos_++];
}

std::uint16_t ByteReader::U16() {
  Need(2);
  const std::uint16_t v = static_cast<std::uint16_t>(dib::Le16(dib::Bytes(data_, size_), pos_));
  pos_ += 2;
  return v;
}

std::uint32_t ByteReader::U32() {
  Need(4);
  const std::uint32_t v = dib::Le32(dib::Bytes(data_, size_), pos_);
  pos_ += 4;
  return v;
}

float ByteReader::F32() {
  const std::uint32_t bits = U32();
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace kelvarn::metafile
