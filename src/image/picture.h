// Picture kinds: one reader per file format behind one interface, chosen by
// the file name's extension.
//
// A kind's reader takes the whole file content and parses as much as it must
// to know the picture's width and height, throwing the kind's message when it
// refuses the data ("Bitmap image is not valid", "JPEG error #53", ...). The
// picture is then drawn into a white working image of its size; drawing may
// fail too, again with the kind's message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/work_image.h"

namespace kelvarn {

class Picture {
 public:
  virtual ~Picture() = default;
  virtual std::int32_t Width() const = 0;
  virtual std::int32_t Height() const = 0;
  // Draws the picture into `target`, which is Width() x Height() and all
  // white, its top-left pixel at (0, 0), at its own size.
  virtual void Draw(WorkImage& target) = 0;
  // Draw for a caller that reads only the pixels inside `needed` (in image
  // coordinates, clipped to the picture; it may be empty): they, any
  // failure and Damaged() come out as Draw gives them; pixels outside may
  // stay white. By default the whole picture is drawn.
  virtual void DrawRegion(WorkImage& target, const TRect& /*needed*/) { Draw(target); }
  // The bytes a drawing holds beside the working image at most, where they
  // are large and known from the file's headers (libjpeg's whole-image
  // coefficient arrays of a progressive JPEG); 0 otherwise.
  virtual std::int64_t DecoderBytes() const { return 0; }
  // After Draw: true when the decoder went past damaged or truncated data.
  virtual bool Damaged() const { return false; }
  // For a picture whose final pixels are already decoded: hands them over
  // as the working image, exactly what Draw into a new white image gives, so
  // that they are not held twice. Afterwards the picture keeps only its size
  // and draws nothing. nullptr when the picture has to be drawn.
  virtual std::unique_ptr<WorkImage> TakeImage() { return nullptr; }
  // For a caller that reads only a region: true when drawing the region
  // costs less than TakeImage (the picture holds some of its rows once for
  // many), so that the load draws the region instead.
  virtual bool RegionCheaperThanTaking() const { return false; }
};

// A picture decoded in full when its file is read: its final colours, any
// transparency already laid over the white of a new working image. Drawing
// copies them.
class DecodedPicture : public Picture {
 public:
  // Rows first .. end - 1 of the picture are copies of row `source`, which
  // lies outside them.
  struct RowRepeat {
    std::int32_t first, end, source;
  };
  // `pixels`: width x height colours, top row first; the high byte is
  // ignored. The rows of `repeats` (which do not overlap) are not read from
  // `pixels` but copied from their source rows when drawn, so their memory
  // need never be written.
  DecodedPicture(std::int32_t width, std::int32_t height, PixelVector pixels,
                 std::vector<RowRepeat> repeats = {});
  std::int32_t Width() const override { return width_; }
  std::int32_t Height() const override { return height_; }
  void Draw(WorkImage& target) override;
  void DrawRegion(WorkImage& target, const TRect& needed) override;
  std::unique_ptr<WorkImage> TakeImage() override;
  bool RegionCheaperThanTaking() const override { return !repeats_.empty(); }

 private:
  // The row of `pixels_` that holds row y's colours.
  std::int32_t SourceRow(std::int32_t y) const;
  void DrawRows(WorkImage& target, std::int32_t top, std::int32_t bottom);

  std::int32_t width_;
  std::int32_t height_;
  PixelVector pixels_;
  std::vector<RowRepeat> repeats_;  // in order of their rows
};

// Step 3 of a load: the file's bytes into a picture, or the kind's failure.
using PictureReader = std::unique_ptr<Picture> (*)(std::vector<std::uint8_t> bytes);

// A regular file open for reading in parts while a picture lives: its
// descriptor (closed with it) and its size when it was opened.
class FileParts {
 public:
  FileParts(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileParts();
  FileParts(const FileParts&) = delete;
  FileParts& operator=(const FileParts&) = delete;
  int fd() const { return fd_; }
  std::uint64_t Size() const { return size_; }
  // Up to n bytes from `offset` into `to`; returns the count read, fewer
  // where the file ends (one that shrank since it was opened gives what is
  // there) or the system fails.
  std::size_t Read(std::uint64_t offset, void* to, std::size_t n) const;

 private:
  int fd_;
  std::uint64_t size_;
};

// The first bytes of a file read in parts, read at once: at least all that
// a file's time and any kind's signature are taken from.
inline constexpr std::size_t kPictureHeadBytes = std::size_t{1} << 18;

// Step 3 of a region load for a kind that reads a file larger than its
// head in parts: the picture from the head and the file (which the picture
// may keep), or nullptr, having read nothing, when the content is not one
// the kind reads so; the file is then read whole.
using PartsReader = std::unique_ptr<Picture> (*)(const std::vector<std::uint8_t>& head,
                                                 const std::shared_ptr<const FileParts>& file);

struct PictureKind {
  std::string extension;  // lower case, without the dot
  std::string description;
  PictureReader read;
  PartsReader read_parts = nullptr;
};

// The registry of picture kinds, keyed by extension without regard to case.
class PictureKinds {
 public:
  void Register(const std::string& extension, std::string description, PictureReader read,
                PartsReader read_parts = nullptr);
  // The kind for an extension (without the dot), or nullptr.
  const PictureKind* Find(std::string_view extension) const;

 private:
  std::vector<PictureKind> kinds_;
};

// What follows the last "." after the last "/" of a file name; empty when
// there is none. "/old.shots/shot" has an empty extension.
std::string FileExtension(std::string_view name);

// The program's kinds and their readers are registered in image/kinds/;
// the readers are declared in image/formats/readers.h and
// image/metafile/readers.h.

}  // namespace kelvarn
