#include "image/picture.h"
#include "shell/errors.h"

namespace kelvarn {

// Placeholder until the reader lands.
std::unique_ptr<Picture> ReadWindowsMetafilePicture(std::vector<std::uint8_t>) {
  throw Exception("Metafile is not valid");
}

}  // namespace kelvarn
