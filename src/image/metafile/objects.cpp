#include "image/metafile/objects.h"

#include "image/metafile/bytes.h"

namespace kelvarn::metafile {

ObjectTable::ObjectTable(std::uint64_t size) {
  if (size > kMaxObjects) Refuse();
  slots_.resize(static_cast<std::size_t>(size));
}

void ObjectTable::AddAtLowestFree(GdiObject object) {
  if (!free_known_) {
    for (std::uint64_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i]) free_.insert(free_.end(), i);
    }
    free_known_ = true;
  }
  if (free_.empty()) Refuse();
  const std::uint64_t index = *free_.begin();
  free_.erase(free_.begin());
  slots_[index] = std::make_shared<const GdiObject>(std::move(object));
}

void ObjectTable::Put(std::uint64_t index, GdiObject object) {
  if (index == 0 || index >= slots_.size()) Refuse();
  slots_[index] = std::make_shared<const GdiObject>(std::move(object));
  if (free_known_) free_.erase(index);
}

const GdiObject* ObjectTable::At(std::uint64_t index) const {
  if (index >= slots_.size()) Refuse();
  return slots_[index].get();
}

void ObjectTable::Remove(std::uint64_t index) {
  if (index >= slots_.size()) Refuse();
  slots_[index].reset();
  if (free_known_) free_.insert(index);
}

}  // namespace kelvarn::metafile
