#include "image/picture.h"
#include "shell/errors.h"

namespace kelvarn {

// Placeholder until the reader lands.
std::unique_ptr<Picture> ReadJpegPicture(std::vector<std::uint8_t>) {
  throw Exception("JPEG error #53");
}

}  // namespace kelvarn
