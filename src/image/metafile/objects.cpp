/*
 * Keeps the objects that records create in slots found by index, and builds the font and pattern
 * brush objects from record data. The list of free slots is made by the first AddAtLowestFree;
 * from then on Put and Remove keep it in step with the slots, so a table filled through Put alone
 * never pays for it. Growth is checked against kMaxObjects before memory is taken, and removing an
 * object empties its slot without shrinking the table.
 */
#include "image/metafile/objects.h"

#include <string>

namespace kelvarn::metafile {

ObjectTable::ObjectTable(std::uint64_t size) {
  if (size > kMaxObjects) RefuseBeyondLimits();
  slots_.resize(static_cast<std::size_t>(size));
}

void ObjectTable::AddAtLowestFree(GdiObject object) {
  if (!free_known_) {
    for (std::uint64_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i]) free_.insert(free_.end(), i);
    }
    free_known_ = true;
  }
  // With slots 0 to 2 taken, slot 3 is appended and listed as free, so the code below finds it
  // like any other.
  if (free_.empty()) {
    if (slots_.size() >= kMaxObjects) RefuseBeyondLimits();
    free_.insert(slots_.size());
    slots_.emplace_back();
  }
  const std::uint64_t index = *free_.begin();
  free_.erase(free_.begin());
  slots_[index] = std::make_shared<const GdiObject>(std::move(object));
}

void ObjectTable::Put(std::uint64_t index, GdiObject object) {
  if (index == 0) Refuse();
  if (index >= kMaxObjects) RefuseBeyondLimits();
  if (index >= slots_.size()) {
    // Growth may skip slots, and those are free: index 5 put into a table of 3 lists slots 3 and
    // 4.
    if (free_known_) {
      for (std::uint64_t i = slots_.size(); i < index; ++i) free_.insert(free_.end(), i);
    }
    slots_.resize(static_cast<std::size_t>(index + 1));
  }
  slots_[index] = std::make_shared<const GdiObject>(std::move(object));
  if (free_known_) free_.erase(index);
}

const GdiObject* ObjectTable::At(std::uint64_t index) const {
  return index < slots_.size() ? slots_[index].get() : nullptr;
}

void ObjectTable::Remove(std::uint64_t index) {
  if (index >= slots_.size()) return;
  slots_[index].reset();
  if (free_known_) free_.insert(index);
}

GdiObject ReadFont(ByteReader& r, FontValues values) {
  const bool wide = values == FontValues::k32Bit;
  const auto size = [&]() -> std::int32_t { return wide ? r.I32() : r.I16(); };
  GdiObject o;
  o.kind = GdiObject::Kind::kFont;
  LogFont& f = o.font;
  f.height = size();
  // Unused values are still read, to bring the reader to the next field.
  size();  // width
  f.escapement = size();
  size();  // orientation
  f.weight = size();
  f.italic = r.U8() != 0;
  f.underline = r.U8() != 0;
  f.strike_out = r.U8() != 0;
  f.charset = r.U8();
  r.Skip(4);  // precision, quality, pitch and family
  if (wide) {
    std::u16string face;
    for (int i = 0; i < 32; ++i) {
      const char16_t c = r.U16();
      // The units after the NUL stay unread, so the reader does not end up behind the whole face
      // field.
      if (c == 0) break;
      face.push_back(c);
    }
    f.face = QString::fromStdU16String(face);
  } else {
    std::string face;
    while (r.Remaining() > 0 && face.size() < 32) {
      const char c = static_cast<char>(r.U8());
      if (c == '\0') break;
      face.push_back(c);
    }
    f.face = QString::fromLatin1(face);
  }
  return o;
}

LogBrush PatternBrushOf(std::optional<Dib> dib) {
  LogBrush brush;
  brush.style = kBsPattern;  // fills nothing unless the bitmap is played
  if (dib) {
    brush.style = kBsDibPatternPt;
    brush.pattern = std::make_shared<BrushPattern>(std::move(*dib));
  }
  return brush;
}

}  // namespace kelvarn::metafile
