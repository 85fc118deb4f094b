#include "image/kinds/kinds.h"

#include <algorithm>
#include <string_view>

#include "image/formats/exif_time.h"
#include "image/formats/readers.h"

namespace kelvarn {

namespace {

// A file read in parts hands its kind the head, and its time is taken from
// there.
static_assert(kPictureHeadBytes >= kExifMostBytes);

bool StartsWith(const std::vector<std::uint8_t>& bytes, std::string_view signature) {
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin(),
                    [](char s, std::uint8_t b) { return static_cast<std::uint8_t>(s) == b; });
}

// The raster reader whose signature the content starts with, or nullptr.
PictureReader ReaderOfContent(const std::vector<std::uint8_t>& bytes) {
  using namespace std::string_view_literals;
  if (StartsWith(bytes, "\x89PNG\r\n\x1a\n"sv)) return &ReadPngPicture;
  if (StartsWith(bytes, "\xFF\xD8\xFF"sv)) return &ReadJpegPicture;
  if (StartsWith(bytes, "II*\0"sv) || StartsWith(bytes, "MM\0*"sv)) return &ReadTiffPictureInParts;
  if (StartsWith(bytes, "BM"sv)) return &ReadBitmapPicture;
  return nullptr;
}

// The reader of a name's kind, reading content of another raster kind by
// that kind's reader.
template <PictureReader named>
std::unique_ptr<Picture> ByContent(std::vector<std::uint8_t> bytes) {
  const PictureReader by_content = ReaderOfContent(bytes);
  return (by_content != nullptr ? by_content : named)(std::move(bytes));
}

}  // namespace

PictureKinds KindsWithMetafileReaders(PictureReader read_wmf, PictureReader read_emf, KindSet set) {
  PictureKinds k;
  if (set == KindSet::kWindow) {
    k.Register("jpeg", "JPEG image", &ReadJpegPicture);
    k.Register("jpg", "JPEG image", &ReadJpegPicture);
    k.Register("bmp", "Windows bitmap", &ReadBitmapPicture);
    k.Register("tif", "TIFF image", &ReadTiffPicture);
    k.Register("tiff", "TIFF image", &ReadTiffPicture);
    k.Register("ico", "Icon", &ReadIconPicture);
  } else {
    for (const char* name : {"jpeg", "jpg", "jpe", "jfif"})
      k.Register(name, "JPEG image", &ByContent<&ReadJpegPicture>);
    k.Register("png", "PNG image", &ByContent<&ReadPngPicture>);
    k.Register("bmp", "Windows bitmap", &ByContent<&ReadBitmapPicture>);
    for (const char* name : {"tif", "tiff"})
      k.Register(name, "TIFF image", &ByContent<&ReadTiffPictureInParts>, &ReadTiffFileInParts);
    k.Register("ico", "Icon", &ByContent<&ReadIconPicture>);
  }
  k.Register("wmf", "Windows metafile", read_wmf);
  k.Register("emf", "Enhanced metafile", read_emf);
  return k;
}

}  // namespace kelvarn
