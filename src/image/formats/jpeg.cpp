// The JPEG kind: the file's bytes are kept; reading parses the headers up to
// the first scan, drawing decodes the pixels with fixed libjpeg settings
// (jpeg_decoder.h). libjpeg's fatal errors become "JPEG error #<code>"; its
// failures of memory are RefusedAllocation of that message.
//
// Safe to call from several threads at once (the batch does): each picture
// has its own bytes and each decoding its own libjpeg objects.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.h"
#include "image/formats/jpeg_decoder.h"
#include "image/formats/readers.h"
#include "image/picture.h"

namespace kelvarn {

namespace {

// libjpeg-turbo picks its SIMD code once per process, and the JSIMD_*
// variables of the environment can force another choice (JSIMD_FORCENONE
// selects the plain C float IDCT, whose pixels differ from the SIMD one's).
// The same file must give the same numbers in every environment, so they
// are removed before the first decoding of the process.
void ClearSimdSelection() {
  std::vector<std::string> names;
  for (char** e = ::environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, "JSIMD_", 6) == 0) {
      const char* equals = std::strchr(*e, '=');
      names.emplace_back(*e, equals != nullptr ? equals - *e : std::strlen(*e));
    }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

// libjpeg's failures of memory: JERR_NO_BACKING_STORE (its image buffers
// beyond max_memory_to_use, which it would move to a temporary file) and
// JERR_OUT_OF_MEMORY (an allocation the system refused).
constexpr int kJpegNoBackingStore = 49;
constexpr int kJpegOutOfMemory = 54;

// The failure of a libjpeg code, "JPEG error #<code>": a RefusedAllocation
// for a failure of memory, so that a batch measures the file again alone and
// the command line names it "Out of system resources".
[[noreturn]] void JpegError(int code) {
  const std::string message = "JPEG error #" + std::to_string(code);
  if (code == kJpegNoBackingStore || code == kJpegOutOfMemory) throw RefusedAllocation(message);
  throw Exception(message);
}

class JpegPicture : public Picture {
 public:
  JpegPicture(std::vector<std::uint8_t> bytes, std::int32_t width, std::int32_t height,
              std::int64_t coefficient_bytes, const KelvarnJpegSettings& settings)
      : bytes_(std::move(bytes)),
        width_(width),
        height_(height),
        coefficient_bytes_(coefficient_bytes),
        settings_(settings) {}

  std::int32_t Width() const override { return width_; }
  std::int32_t Height() const override { return height_; }
  bool Damaged() const override { return damaged_; }
  std::int64_t DecoderBytes() const override { return coefficient_bytes_; }

  void Draw(WorkImage& target) override { Decode(target, nullptr); }

  void DrawRegion(WorkImage& target, const TRect& needed) override {
    // The region clipped to the picture; an empty one stays empty.
    const auto clip = [](std::int32_t v, std::int32_t size) {
      return static_cast<std::uint32_t>(std::clamp(v, 0, size));
    };
    KelvarnJpegRegion region{clip(needed.Left, width_), clip(needed.Top, height_),
                             clip(needed.Right, width_), clip(needed.Bottom, height_)};
    if (region.left == 0 && region.top == 0 && region.right == static_cast<std::uint32_t>(width_) &&
        region.bottom == static_cast<std::uint32_t>(height_))
      Decode(target, nullptr);
    else
      Decode(target, &region);
  }

 private:
  void Decode(WorkImage& target, const KelvarnJpegRegion* region) {
    const KelvarnJpegSettings& settings = settings_;
    // A region decode writes every pixel of the region but those of the
    // rows it gives as two repeated rows (and, where it falls back to a
    // whole decode, others, which may read as white afterwards: the caller
    // reads the region). A whole decode writes every pixel, or fails and
    // whitens them all.
    std::uint32_t* pixels = target.Height() == 0 ? nullptr
                            : region != nullptr
                                ? target.RowsInColumns(static_cast<std::int32_t>(region->top),
                                                       static_cast<std::int32_t>(region->bottom),
                                                       static_cast<std::int32_t>(region->left),
                                                       static_cast<std::int32_t>(region->right))
                                : target.RowsToOverwrite(0, target.Height());
    const auto w = static_cast<std::uint32_t>(target.Width());
    const auto h = static_cast<std::uint32_t>(target.Height());
    int damaged = 0;
    // Below the data of a cut file, the region's rows are the decoder's
    // fill, two rows repeated, which the image holds once.
    std::vector<TColor> repeat;
    std::uint32_t repeat_from = h;
    if (region != nullptr) repeat.resize(std::size_t{2} * w);
    const int code =
        region != nullptr
            ? KelvarnJpegDecodeRegionRepeating(bytes_.data(), bytes_.size(), &settings, pixels, w,
                                               h, region, repeat.data(), &repeat_from, &damaged)
            : KelvarnJpegDecode(bytes_.data(), bytes_.size(), &settings, pixels, w, h, &damaged);
    damaged_ = damaged != 0;
    if (code == 0 && region != nullptr && repeat_from < region->bottom)
      target.RepeatRows(static_cast<std::int32_t>(std::max(repeat_from, region->top)),
                        static_cast<std::int32_t>(region->bottom),
                        static_cast<std::int32_t>(region->left),
                        static_cast<std::int32_t>(region->right), std::move(repeat));
    if (code != 0) {
      // A failed draw leaves the working image blank.
      for (std::int32_t y = 0; y < target.Height(); ++y)
        std::fill(target.Row(y), target.Row(y) + target.Width(), kWhite);
      JpegError(code);
    }
  }

  std::vector<std::uint8_t> bytes_;
  std::int32_t width_;
  std::int32_t height_;
  std::int64_t coefficient_bytes_;
  KelvarnJpegSettings settings_;
  bool damaged_ = false;
};

}  // namespace

void FixJpegEnvironment() {
  static std::once_flag once;
  std::call_once(once, ClearSimdSelection);
}

std::unique_ptr<Picture> ReadJpegPicture(std::vector<std::uint8_t> bytes) {
  return ReadJpegPicture(std::move(bytes), KelvarnJpegStandardSettings());
}

std::unique_ptr<Picture> ReadJpegPicture(std::vector<std::uint8_t> bytes,
                                         const KelvarnJpegSettings& settings) {
  FixJpegEnvironment();
  // An empty file passes as a 0 x 0 picture; drawing it fails (#42).
  if (bytes.empty()) return std::make_unique<JpegPicture>(std::move(bytes), 0, 0, 0, settings);
  KelvarnJpegFrame frame{};
  const int code = KelvarnJpegReadFrame(bytes.data(), bytes.size(), &frame);
  if (code != 0) JpegError(code);
  CheckPictureSize(frame.width, frame.height);
  return std::make_unique<JpegPicture>(std::move(bytes), static_cast<std::int32_t>(frame.width),
                                       static_cast<std::int32_t>(frame.height),
                                       static_cast<std::int64_t>(frame.coefficient_bytes),
                                       settings);
}

}  // namespace kelvarn
