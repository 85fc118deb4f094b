// The metafile readers. Each fails with "Metafile is not valid" or "Out of
// system resources", nothing else; each is safe to call from several threads
// at once, each call with its own bytes and each picture drawn by one
// thread. They need the QGuiApplication to exist before the first call when
// their text is to be drawn. They are registered by extension in
// image/kinds/ (linked in, or through the module of module.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/picture.h"

namespace kelvarn {

// wmf (wmf.cpp).
std::unique_ptr<Picture> ReadWindowsMetafilePicture(std::vector<std::uint8_t> bytes);
// emf (emf.cpp).
std::unique_ptr<Picture> ReadEnhancedMetafilePicture(std::vector<std::uint8_t> bytes);

}  // namespace kelvarn
