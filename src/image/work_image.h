// The working image: W x H pixels of 8-bit red, green and blue that the spot
// analysis reads. A new image is all white. Pixel reads outside the image
// give 0xFFFFFFFF.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "image/color.h"

namespace kelvarn {

// Pictures with more pixels than this are refused ("Out of system
// resources") before anything of their size is allocated.
constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 28;

// Throws EOutOfResources ("Out of system resources") when a picture of w x h
// pixels cannot be held (negative sizes or more than kMaxPicturePixels).
void CheckPictureSize(std::int64_t w, std::int64_t h);

// Pixels of a picture or of the working image, top row first. A new buffer
// reads as zero without being written: its memory comes from calloc, so a
// large one (the C library maps those) costs only the pages a decoder
// writes, and freeing it never walks its elements.
class PixelVector {
 public:
  PixelVector() = default;
  // `count` pixels, all zero. Throws "Out of system resources" when the
  // memory cannot be had.
  explicit PixelVector(std::size_t count);
  // `count` pixels, all `fill`.
  PixelVector(std::size_t count, TColor fill);
  // `count` pixels of undefined value, for a caller that writes each one
  // before reading it.
  // A thread keeps the last such buffer of at most kSparePixels it let go
  // and hands it out again for a count it holds (a batch's pictures are
  // mostly of one size, and a buffer the C library maps anew costs the
  // faulting in of every page a decoder writes, each time).
  static PixelVector Uninitialized(std::size_t count);
  static constexpr std::size_t kSparePixels = std::size_t{4} << 20;
  PixelVector(const PixelVector& other);
  PixelVector& operator=(const PixelVector& other);
  PixelVector(PixelVector&& other) noexcept = default;
  PixelVector& operator=(PixelVector&& other) noexcept = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  TColor* data() { return data_.get(); }
  const TColor* data() const { return data_.get(); }
  TColor* begin() { return data(); }
  TColor* end() { return data() + size_; }
  const TColor* begin() const { return data(); }
  const TColor* end() const { return data() + size_; }
  TColor& operator[](std::size_t i) { return data_[i]; }
  TColor operator[](std::size_t i) const { return data_[i]; }
  friend bool operator==(const PixelVector& a, const PixelVector& b);

 private:
  // Frees the buffer, or keeps it as the thread's spare (see
  // Uninitialized) when it is one of `spare` pixels.
  struct Free {
    Free() noexcept : spare(0) {}
    explicit Free(std::size_t kept) noexcept : spare(kept) {}
    void operator()(TColor* p) const;
    std::size_t spare;
  };
  std::unique_ptr<TColor[], Free> data_;
  std::size_t size_ = 0;
};

// `count` pixels, all zero, of which only the written ones take memory.
// Throws "Out of system resources" when the memory cannot be had.
inline PixelVector ZeroPixels(std::size_t count) { return PixelVector(count); }

// Threads: an image is used by one thread at a time, its const methods
// included. Row, RowFor and == of a white-on-demand image make a row white
// the first time it is handed out, writing it (and Pixel reads what they
// write), so two threads may not call them at once on one image. Only an
// image none of whose rows waits to be made white (every image made
// otherwise, or one whose rows have all been handed out) may be read by
// several threads at once through its const methods.
class WorkImage {
 public:
  // A w x h image, all white. Throws "Out of system resources" when too
  // large (see CheckPictureSize) or when the memory cannot be had.
  WorkImage(std::int32_t w, std::int32_t h);
  // The same white image for a caller that touches few of its rows (the
  // region path of a batch): a row is made white only when it is first
  // written or handed out, and reads of untouched rows give white.
  enum WhiteOnDemand { kWhiteOnDemand };
  WorkImage(std::int32_t w, std::int32_t h, WhiteOnDemand);
  // A w x h image made of `pixels` (w * h colours, top row first, high
  // bytes clear), which it takes over without copying.
  WorkImage(std::int32_t w, std::int32_t h, PixelVector pixels);

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }

  // The pixel at (x, y), or 0xFFFFFFFF outside the image.
  TColor Pixel(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return kOutside;
    if (!pending_.empty() && pending_[static_cast<std::size_t>(y)] != kReady) {
      const std::uint8_t state = pending_[static_cast<std::size_t>(y)];
      if (state == kUntouched || x < part_left_ || x >= part_right_) return kWhite;
      if (state == kRepeated)
        return repeat_[static_cast<std::size_t>(y & 1) * static_cast<std::size_t>(width_) +
                       static_cast<std::size_t>(x)];
    }
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(x)];
  }
  // Sets the pixel at (x, y), which must lie inside the image. The high
  // byte is cleared.
  void SetPixel(std::int32_t x, std::int32_t y, TColor c) { Row(y)[x] = c & 0x00FFFFFF; }
  // Row y, Width() pixels, for decoders that fill whole rows.
  TColor* Row(std::int32_t y) {
    Ready(y);
    return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
  }
  const TColor* Row(std::int32_t y) const {
    Ready(y);
    return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
  }

  // The whole image as one block of rows (Width() pixels each, top row
  // first) for decoders that write it through one pointer, after rows
  // [top, bottom) are made ready. Other rows of a white-on-demand image
  // keep reading as white, whatever is written into them.
  TColor* Rows(std::int32_t top, std::int32_t bottom) {
    for (std::int32_t y = std::max(top, 0); y < std::min(bottom, height_); ++y) Ready(y);
    return pixels_.data();
  }

  // Rows as above for a decoder that writes every pixel of rows [top,
  // bottom) before anything reads them: they are not made white first.
  TColor* RowsToOverwrite(std::int32_t top, std::int32_t bottom) {
    if (!pending_.empty())
      for (std::int32_t y = std::max(top, 0); y < std::min(bottom, height_); ++y)
        pending_[static_cast<std::size_t>(y)] = kReady;
    return pixels_.data();
  }

  // Rows as above for a decoder that writes every pixel of columns [left,
  // right) of rows [top, bottom) before anything reads them, and nothing
  // else it wants read: of a white-on-demand image's untouched rows only the
  // other columns read as white, and are made so when the whole row is
  // handed out. One range of columns per image; rows asked with another
  // range are made white first, as Rows does.
  TColor* RowsInColumns(std::int32_t top, std::int32_t bottom, std::int32_t left,
                        std::int32_t right);

  // For a decoder whose rows [top, bottom) repeat two rows in columns
  // [left, right): pixel x of row y there becomes rows[(y & 1) * Width() +
  // x] (rows holds 2 * Width() pixels). A row asked with RowsInColumns for
  // those very columns (and not handed out since) is not written: it reads
  // so (white elsewhere) and takes no memory of its own until it is handed
  // out, when it is copied. Other rows are written.
  void RepeatRows(std::int32_t top, std::int32_t bottom, std::int32_t left, std::int32_t right,
                  std::vector<TColor> rows);

  // Row y for a reader of its columns [left, right) only: Row(y), except
  // that a row written in those columns alone (RowsInColumns) is not made
  // white elsewhere first, and a repeated one (RepeatRows) is read where it
  // is kept, without being written.
  const TColor* RowFor(std::int32_t y, std::int32_t left, std::int32_t right) const {
    if (!pending_.empty() && pending_[static_cast<std::size_t>(y)] != kReady &&
        pending_[static_cast<std::size_t>(y)] != kUntouched && left >= part_left_ &&
        right <= part_right_) {
      if (pending_[static_cast<std::size_t>(y)] == kRepeated)
        return repeat_.data() + static_cast<std::size_t>(y & 1) * static_cast<std::size_t>(width_);
      return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    }
    return Row(y);
  }

  friend bool operator==(const WorkImage& a, const WorkImage& b);

 private:
  // The state of a row of a white-on-demand image.
  enum : std::uint8_t {
    kReady = 0,      // its pixels are the image's
    kUntouched = 1,  // reads as white
    kPart = 2,       // columns part_left_ .. part_right_ - 1 are the image's, the rest white
    kRepeated = 3,   // as kPart, those columns read from repeat_ (RepeatRows)
  };
  // Makes the white parts of row y white.
  void Ready(std::int32_t y) const {
    if (!pending_.empty() && pending_[static_cast<std::size_t>(y)] != kReady) MakeRowWhite(y);
  }
  void MakeRowWhite(std::int32_t y) const;

  std::int32_t width_;
  std::int32_t height_;
  // Rows not yet made white are only ever read through Pixel (as white);
  // handing one out makes it white first, which a const image may do.
  mutable PixelVector pixels_;
  mutable std::vector<std::uint8_t> pending_;    // empty: every row is ready
  std::int32_t part_left_ = 0, part_right_ = 0;  // the columns of kPart rows
  std::vector<TColor> repeat_;                   // the two rows of kRepeated rows
};

}  // namespace kelvarn
