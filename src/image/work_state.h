// The current picture, the working image and the display rectangle, and the
// load that replaces them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/directory.h"
#include "base/text_file.h"
#include "image/color.h"
#include "image/picture.h"
#include "image/surface.h"
#include "image/work_image.h"

namespace kelvarn {

// The whole content of a regular file, opened read-only without ever
// waiting. Failures: "Cannot open file "<full path>". <system error text>"
// (a directory gives "Is a directory"; a FIFO, socket or device, directly
// or through a link, "Not a regular file", at once); a file larger than the
// read cap (1 GiB, by its size before reading): "Out of system resources".
std::vector<std::uint8_t> ReadWholeFile(const std::string& name);
// The same for `name` taken relative to `in`; messages give its full path.
std::vector<std::uint8_t> ReadWholeFile(const Directory& in, const std::string& name);

// When a file was last modified, as fstat gave it while the file was read.
struct FileModified {
  std::int64_t seconds = 0;      // since 1970-01-01T00:00:00Z
  std::int32_t nanoseconds = 0;  // 0 to 999,999,999
};

// The size of a file about to be read, in bytes, once it is open and
// before its bytes are held (a parallel batch takes them from its memory
// budget there). It may throw, which fails the read.
using FileSized = std::function<void(std::int64_t bytes)>;

// The same, and the file's modification time; `sized` (when not null) is
// called once the file is known to be a regular file within the cap.
std::vector<std::uint8_t> ReadWholeFile(const Directory& in, const std::string& name,
                                        FileModified& modified, const FileSized* sized = nullptr);

// The full path of a name taken relative to the current directory.
std::string FullPathOf(const std::string& name);

// True when `name` is an existing regular file (directly or through a link);
// a directory, FIFO, socket or device counts as not existing.
bool IsExistingFile(const std::string& name);

class WorkState {
 public:
  // `kinds` (StandardKinds() for every kind of the program) must
  // outlive the state.
  explicit WorkState(const PictureKinds& kinds) : kinds_(kinds) {}

  // Makes the file's picture and a new working image current and sets
  // PicRect to (0, 0, W, H):
  //  1. the kind by extension, else "Unknown picture file extension (.<ext>)";
  //  2.-3. read the file into a picture of that kind (failures change nothing);
  //     a picture too large to hold: "Out of system resources", nothing changes;
  //  4.-5. the picture, then a new all-white W x H working image, become current;
  //  6. the picture is drawn into the working image; on failure the blank
  //     image stays current and PicRect keeps its old value;
  //  7. PicRect = (0, 0, W, H).
  void LoadWorkBitmap(const std::string& name);

  // The part of a W x H picture that a caller will read.
  using NeededRegion = std::function<TRect(std::int32_t width, std::int32_t height)>;
  // The same load for a caller that reads only needed(W, H) of the working
  // image: step 6 may leave the pixels outside it white (Picture::DrawRegion);
  // everything else, failures included, is as above.
  void LoadWorkBitmap(const std::string& name, const NeededRegion& needed);

  // The same loads with `name` taken relative to `in`.
  void LoadWorkBitmapIn(const Directory& in, const std::string& name);
  void LoadWorkBitmapIn(const Directory& in, const std::string& name, const NeededRegion& needed);

  // Called by every load once the picture's size is known and before its
  // working image is allocated, with Picture::DecoderBytes (a parallel
  // batch holds files back there until their pixels and their decoder's
  // buffers fit its memory budget). It may throw, which fails the load with
  // nothing changed.
  using Admission =
      std::function<void(std::int32_t width, std::int32_t height, std::int64_t decoder_bytes)>;
  void SetAdmission(Admission admission) { admission_ = std::move(admission); }

  // Called by every load with the file's bytes and modification time once
  // they are read (by a region load of a kind that reads files in parts,
  // with the file's first kPictureHeadBytes, all a file's time is taken
  // from), before the picture is decoded (a batch takes the file's
  // time from them instead of opening it again). It may throw, which fails
  // the load with nothing changed.
  using FileRead =
      std::function<void(std::span<const std::uint8_t> bytes, const FileModified& modified)>;
  void SetFileRead(FileRead file_read) { file_read_ = std::move(file_read); }

  // Called by every load with the file's size before its bytes are read
  // (FileSized).
  void SetFileSized(FileSized file_sized) { file_sized_ = std::move(file_sized); }

  // Copies the working image onto the surface into PicRect.
  void ShowWorkBitmap(Surface& surface) const;

  // The current working image; "No picture is loaded." when there is none.
  const WorkImage& RequireWorkBitmap() const;

  // Releases the working image, then the picture (PicRect stays).
  void Release();

  std::unique_ptr<Picture> LoadedPicture;
  std::unique_ptr<WorkImage> WorkBitmap;
  TRect PicRect;

 private:
  void Load(const Directory& in, const std::string& name, const NeededRegion* needed);
  // The picture of a region load of a kind that reads files in parts, or
  // nullptr when the file is to be read whole.
  std::unique_ptr<Picture> ReadInParts(const Directory& in, const std::string& name,
                                       const PictureKind& kind);

  const PictureKinds& kinds_;
  Admission admission_;
  FileRead file_read_;
  FileSized file_sized_;
};

// "Load one screenshot" once a name was chosen: "File does not exist." when
// the name is not an existing file (directories do not count), then
// LoadWorkBitmap, the size line "<W>x<H>", and the picture shown. With
// `needed`, the load for a caller that reads only that part of the picture.
void LoadOneScreenshot(WorkState& state, const std::string& name, Surface& surface,
                       TextFile& console, const WorkState::NeededRegion& needed = {});

}  // namespace kelvarn
