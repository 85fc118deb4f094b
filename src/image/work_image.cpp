#include "image/work_image.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/errors.h"

namespace kelvarn {

void CheckPictureSize(std::int64_t w, std::int64_t h) {
  if (w < 0 || h < 0 || w > kMaxPicturePixels || h > kMaxPicturePixels || w * h > kMaxPicturePixels)
    ThrowOutOfResources();
}

WorkImage::WorkImage(std::int32_t w, std::int32_t h) : width_(w), height_(h) {
  CheckPictureSize(w, h);
  pixels_ = PixelVector(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), kWhite);
}

WorkImage::WorkImage(std::int32_t w, std::int32_t h, WhiteOnDemand) : width_(w), height_(h) {
  CheckPictureSize(w, h);
  pixels_ = PixelVector::Uninitialized(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  try {
    pending_.assign(static_cast<std::size_t>(h), 1);
  } catch (const std::bad_alloc&) {
    ThrowOutOfResources();
  }
}

void WorkImage::MakeRowWhite(std::int32_t y) const {
  TColor* row = pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
  std::uint8_t& state = pending_[static_cast<std::size_t>(y)];
  if (state == kPart || state == kRepeated) {
    std::fill(row, row + part_left_, kWhite);
    std::fill(row + part_right_, row + width_, kWhite);
    if (state == kRepeated) {
      const TColor* from =
          repeat_.data() + static_cast<std::size_t>(y & 1) * static_cast<std::size_t>(width_);
      std::copy(from + part_left_, from + part_right_, row + part_left_);
    }
  } else {
    std::fill_n(row, width_, kWhite);
  }
  state = kReady;
}

TColor* WorkImage::RowsInColumns(std::int32_t top, std::int32_t bottom, std::int32_t left,
                                 std::int32_t right) {
  left = std::clamp(left, 0, width_);
  right = std::clamp(right, left, width_);
  const bool fits =
      left < right && (part_left_ == part_right_ || (left == part_left_ && right == part_right_));
  if (fits) {
    part_left_ = left;
    part_right_ = right;
  }
  for (std::int32_t y = std::max(top, 0); y < std::min(bottom, height_); ++y) {
    if (pending_.empty() || pending_[static_cast<std::size_t>(y)] != kUntouched) continue;
    if (fits)
      pending_[static_cast<std::size_t>(y)] = kPart;
    else
      MakeRowWhite(y);
  }
  return pixels_.data();
}

void WorkImage::RepeatRows(std::int32_t top, std::int32_t bottom, std::int32_t left,
                           std::int32_t right, std::vector<TColor> rows) {
  if (rows.size() != 2 * static_cast<std::size_t>(width_))
    throw std::invalid_argument("WorkImage: the rows to repeat are not two rows");
  left = std::clamp(left, 0, width_);
  right = std::clamp(right, left, width_);
  const bool kept = left == part_left_ && right == part_right_;
  for (std::int32_t y = std::max(top, 0); y < std::min(bottom, height_); ++y) {
    if (kept && !pending_.empty() && pending_[static_cast<std::size_t>(y)] == kPart) {
      pending_[static_cast<std::size_t>(y)] = kRepeated;
      continue;
    }
    const TColor* from = rows.data() + static_cast<std::size_t>(y & 1) * rows.size() / 2;
    std::copy(from + left, from + right, Row(y) + left);
  }
  if (kept) repeat_ = std::move(rows);
}

bool operator==(const WorkImage& a, const WorkImage& b) {
  if (a.width_ != b.width_ || a.height_ != b.height_) return false;
  for (std::int32_t y = 0; y < a.height_; ++y)
    if (!std::equal(a.Row(y), a.Row(y) + a.width_, b.Row(y))) return false;
  return true;
}

WorkImage::WorkImage(std::int32_t w, std::int32_t h, PixelVector pixels)
    : width_(w), height_(h), pixels_(std::move(pixels)) {
  CheckPictureSize(w, h);
  if (pixels_.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
    throw std::invalid_argument("WorkImage: pixel count does not match the size");
}

PixelVector::PixelVector(std::size_t count) {
  if (count == 0) return;
  data_.reset(static_cast<TColor*>(std::calloc(count, sizeof(TColor))));
  if (!data_) ThrowOutOfResources();
  size_ = count;
}

namespace {

// The buffer of Uninitialized pixels a thread let go last, kept for the
// thread, freed when the thread ends. A buffer let go after that (by an
// object that outlives the thread's own) is freed at once.
thread_local bool spare_ended = false;
struct Spare {
  TColor* data = nullptr;
  std::size_t count = 0;
  ~Spare() {
    Drop();
    spare_ended = true;
  }
  void Drop() {
    std::free(data);
    data = nullptr;
    count = 0;
  }
};
thread_local Spare spare;

// A buffer the size of a screenshot (several megabytes) is written row by
// row, a page of each row; where the system maps memory in large pages on
// request (2 MiB on x86-64), a few faults then take what costs hundreds of
// small pages, each fault dearer than the decoding of its rows. Larger
// pictures keep small pages, so that a picture read in part costs the pages
// of that part alone.
void AskForLargePages(void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kPage = 4096;
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a page boundary inside the block
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace

void PixelVector::Free::operator()(TColor* p) const {
  if (spare == 0 || spare_ended) {
    std::free(p);
    return;
  }
  kelvarn::spare.Drop();
  kelvarn::spare.data = p;
  kelvarn::spare.count = spare;
}

PixelVector PixelVector::Uninitialized(std::size_t count) {
  PixelVector pixels;
  if (count == 0) return pixels;
  const std::size_t kept = count <= kSparePixels ? count : 0;
  if (spare.data != nullptr && spare.count >= count && kept != 0) {
    // Kept again as the larger size it has.
    pixels.data_ = std::unique_ptr<TColor[], Free>(spare.data, Free{spare.count});
    spare.data = nullptr;
    spare.count = 0;
    pixels.size_ = count;
    return pixels;
  }
  // A spare too small (or a picture too large to keep) gives its memory
  // back first.
  spare.Drop();
  TColor* const data = static_cast<TColor*>(std::malloc(count * sizeof(TColor)));
  if (data == nullptr) ThrowOutOfResources();
  if (kept != 0) AskForLargePages(data, count * sizeof(TColor));
  pixels.data_ = std::unique_ptr<TColor[], Free>(data, Free{kept});
  pixels.size_ = count;
  return pixels;
}

PixelVector::PixelVector(std::size_t count, TColor fill) : PixelVector(count) {
  if (fill != 0) std::fill(begin(), end(), fill);
}

PixelVector::PixelVector(const PixelVector& other) : PixelVector(other.size_) {
  std::copy(other.begin(), other.end(), begin());
}

PixelVector& PixelVector::operator=(const PixelVector& other) {
  if (this != &other) *this = PixelVector(other);
  return *this;
}

bool operator==(const PixelVector& a, const PixelVector& b) {
  return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace kelvarn
