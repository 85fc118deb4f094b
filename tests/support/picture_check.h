// Reading and drawing a picture file's bytes with one reader, for the tests
// of each picture kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "image/picture.h"

namespace kelvarn::test_support {

// The picture drawn into a new (white) working image of its size.
inline WorkImage DrawnPicture(PictureReader read, const std::vector<std::uint8_t>& file) {
  std::unique_ptr<Picture> picture = read(file);
  WorkImage image(picture->Width(), picture->Height());
  picture->Draw(image);
  return image;
}

// The message the reader refuses the file with.
inline std::string ReadFailure(PictureReader read, const std::vector<std::uint8_t>& file) {
  try {
    read(file);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(read without failure)";
}

// The message the file fails with when it is read and drawn.
inline std::string DrawFailure(PictureReader read, const std::vector<std::uint8_t>& file) {
  try {
    DrawnPicture(read, file);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<decoded>";
}

// Distinct palette colours, none of them white: entry i is (i, 255 - i, 7i).
inline std::vector<TColor> DistinctPalette(int count) {
  std::vector<TColor> palette;
  for (int i = 0; i < count; ++i) palette.push_back(RgbColor(i, 255 - i, (i * 7) & 0xFF));
  return palette;
}

}  // namespace kelvarn::test_support
