// The working image: W x H pixels of 8-bit red, green and blue that the spot
// analysis reads. A new image is all white. Pixel reads outside the image
// give 0xFFFFFFFF.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "image/color.h"

namespace kelvarn {

// Pictures with more pixels than this are refused ("Out of system
// resources") before anything of their size is allocated.
constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 28;

// Throws Exception("Out of system resources") when a picture of w x h
// pixels cannot be held (negative sizes or more than kMaxPicturePixels).
void CheckPictureSize(std::int64_t w, std::int64_t h);

// An allocator whose fresh memory reads as zero without being written: it
// comes from calloc, and a value-initialised element is left as it is. A
// large buffer (the C library maps those) therefore costs only the pages a
// decoder writes. Grow such vectors only from empty: elements that shrinking
// gave back are not zeroed again when the vector grows over them.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (void* p = std::calloc(n, sizeof(T))) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

// Pixels of a picture or of the working image, top row first.
using PixelVector = std::vector<TColor, ZeroedAllocator<TColor>>;

// `count` pixels, all zero, of which only the written ones take memory.
// Throws "Out of system resources" when the memory cannot be had.
PixelVector ZeroPixels(std::size_t count);

class WorkImage {
 public:
  // A w x h image, all white. Throws "Out of system resources" when too
  // large (see CheckPictureSize) or when the memory cannot be had.
  WorkImage(std::int32_t w, std::int32_t h);
  // A w x h image made of `pixels` (w * h colours, top row first, high
  // bytes clear), which it takes over without copying.
  WorkImage(std::int32_t w, std::int32_t h, PixelVector pixels);

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }

  // The pixel at (x, y), or 0xFFFFFFFF outside the image.
  TColor Pixel(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return kOutside;
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(x)];
  }
  // Sets the pixel at (x, y), which must lie inside the image. The high
  // byte is cleared.
  void SetPixel(std::int32_t x, std::int32_t y, TColor c) {
    pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
            static_cast<std::size_t>(x)] = c & 0x00FFFFFF;
  }
  // Row y, Width() pixels, for decoders that fill whole rows.
  TColor* Row(std::int32_t y) {
    return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
  }
  const TColor* Row(std::int32_t y) const {
    return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
  }

  friend bool operator==(const WorkImage&, const WorkImage&) = default;

 private:
  std::int32_t width_;
  std::int32_t height_;
  PixelVector pixels_;
};

}  // namespace kelvarn
