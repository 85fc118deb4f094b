#include "image/work_image.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "shell/errors.h"

namespace kelvarn {

void CheckPictureSize(std::int64_t w, std::int64_t h) {
  if (w < 0 || h < 0 || w > kMaxPicturePixels || h > kMaxPicturePixels || w * h > kMaxPicturePixels)
    ThrowOutOfResources();
}

WorkImage::WorkImage(std::int32_t w, std::int32_t h) : width_(w), height_(h) {
  CheckPictureSize(w, h);
  pixels_ = PixelVector(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), kWhite);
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
