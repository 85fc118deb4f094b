/*
 * Maps a file extension to its picture readers and turns decoded pixels into working images.
 * Pixels may arrive with some rows given only as repeats of a source row; these are resolved
 * either while drawing, through SourceRow, or by filling them in when TakeImage hands the buffer
 * over. After TakeImage the picture holds no pixels, and later draws do nothing.
 */
#include <algorithm>

#include "base/ascii.h"
#include "image/picture.h"

namespace kelvarn {

void PictureKinds::Register(const std::string& extension, std::string description,
                            PictureReader read, PartsReader read_parts) {
  kinds_.push_back({AsciiLower(extension), std::move(description), read, read_parts});
}

const PictureKind* PictureKinds::Find(std::string_view extension) const {
  const std::string key = AsciiLower(extension);
  // The first kind registered for an extension wins over later duplicates.
  for (const PictureKind& kind : kinds_)
    if (kind.extension == key) return &kind;
  return nullptr;
}

// The high byte of the decoded colours is cleared where they reach a
// working image, so that reading a picture costs no pass over its pixels.
DecodedPicture::DecodedPicture(std::int32_t width, std::int32_t height, PixelVector pixels,
                               std::vector<RowRepeat> repeats)
    : width_(width), height_(height), pixels_(std::move(pixels)), repeats_(std::move(repeats)) {
  // SourceRow's binary search needs this order.
  std::sort(repeats_.begin(), repeats_.end(),
            [](const RowRepeat& a, const RowRepeat& b) { return a.first < b.first; });
}

// Only the last repeat starting at or before y is tested. With first 10, end 14, source 3, row 12
// gives 3 and row 14 gives 14.
std::int32_t DecodedPicture::SourceRow(std::int32_t y) const {
  const auto after =
      std::upper_bound(repeats_.begin(), repeats_.end(), y,
                       [](std::int32_t v, const RowRepeat& r) { return v < r.first; });
  if (after == repeats_.begin()) return y;
  const RowRepeat& r = *(after - 1);
  return y < r.end ? r.source : y;
}

std::unique_ptr<WorkImage> DecodedPicture::TakeImage() {
  if (pixels_.empty()) return nullptr;
  const std::size_t w = static_cast<std::size_t>(width_);
  for (const RowRepeat& r : repeats_)
    for (std::int32_t y = r.first; y < r.end; ++y)
      std::copy(pixels_.data() + static_cast<std::size_t>(r.source) * w,
                pixels_.data() + static_cast<std::size_t>(r.source + 1) * w,
                pixels_.data() + static_cast<std::size_t>(y) * w);
  repeats_.clear();
  for (TColor& c : pixels_) c &= 0x00FFFFFF;
  auto image = std::make_unique<WorkImage>(width_, height_, std::move(pixels_));
  // Moving a PixelVector leaves its size behind, so without this reset empty() would be false over
  // a null buffer.
  pixels_ = PixelVector();
  return image;
}

void DecodedPicture::DrawRows(WorkImage& target, std::int32_t top, std::int32_t bottom) {
  if (pixels_.empty()) return;
  const std::size_t w = static_cast<std::size_t>(width_);
  for (std::int32_t y = std::max(top, 0); y < std::min(bottom, height_); ++y) {
    const TColor* row = pixels_.data() + static_cast<std::size_t>(SourceRow(y)) * w;
    std::transform(row, row + w, target.Row(y), [](TColor c) { return c & 0x00FFFFFF; });
  }
}

void DecodedPicture::Draw(WorkImage& target) { DrawRows(target, 0, height_); }

// Only the rows limit the work: each needed row is drawn at full width.
void DecodedPicture::DrawRegion(WorkImage& target, const TRect& needed) {
  if (needed.Left >= needed.Right || needed.Top >= needed.Bottom) return;
  DrawRows(target, needed.Top, needed.Bottom);
}

// The case is kept, as Find lowers it: "a/b.tar.GZ" gives "GZ", while "a.b/c" gives "" because its
// dot precedes the last slash.
std::string FileExtension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  if (slash != std::string_view::npos && dot < slash) return "";
  return std::string(name.substr(dot + 1));
}

}  // namespace kelvarn
