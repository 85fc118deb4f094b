#include <algorithm>
#include <cctype>

#include "image/picture.h"

namespace kelvarn {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void PictureKinds::Register(std::string extension, std::string description, PictureReader read) {
  kinds_.push_back({Lower(extension), std::move(description), read});
}

const PictureKind* PictureKinds::Find(std::string_view extension) const {
  const std::string key = Lower(extension);
  for (const PictureKind& kind : kinds_)
    if (kind.extension == key) return &kind;
  return nullptr;
}

// The high byte of the decoded colours is cleared where they reach a
// working image, so that reading a picture costs no pass over its pixels.
DecodedPicture::DecodedPicture(std::int32_t width, std::int32_t height, PixelVector pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {}

std::unique_ptr<WorkImage> DecodedPicture::TakeImage() {
  if (pixels_.empty()) return nullptr;
  for (TColor& c : pixels_) c &= 0x00FFFFFF;
  auto image = std::make_unique<WorkImage>(width_, height_, std::move(pixels_));
  pixels_ = PixelVector();
  return image;
}

void DecodedPicture::Draw(WorkImage& target) {
  if (pixels_.empty()) return;
  const std::size_t w = static_cast<std::size_t>(width_);
  for (std::int32_t y = 0; y < height_; ++y)
    std::transform(pixels_.data() + static_cast<std::size_t>(y) * w,
                   pixels_.data() + static_cast<std::size_t>(y + 1) * w, target.Row(y),
                   [](TColor c) { return c & 0x00FFFFFF; });
}

std::string FileExtension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  if (slash != std::string_view::npos && dot < slash) return "";
  return std::string(name.substr(dot + 1));
}

}  // namespace kelvarn
