#include "image/work_image.h"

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
  try {
    pixels_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), kWhite);
  } catch (const std::bad_alloc&) {
    ThrowOutOfResources();
  }
}

WorkImage::WorkImage(std::int32_t w, std::int32_t h, PixelVector pixels)
    : width_(w), height_(h), pixels_(std::move(pixels)) {
  CheckPictureSize(w, h);
  if (pixels_.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
    throw std::invalid_argument("WorkImage: pixel count does not match the size");
}

PixelVector ZeroPixels(std::size_t count) {
  PixelVector pixels;
  try {
    pixels.resize(count);
  } catch (const std::bad_alloc&) {
    ThrowOutOfResources();
  } catch (const std::length_error&) {
    ThrowOutOfResources();
  }
  return pixels;
}

}  // namespace kelvarn
