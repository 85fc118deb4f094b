#include "image/picture.h"
#include "shell/errors.h"

namespace kelvarn {

// Placeholder until the reader lands.
std::unique_ptr<Picture> ReadTiffPicture(std::vector<std::uint8_t>) {
  throw Exception("Invalid image");
}

}  // namespace kelvarn
