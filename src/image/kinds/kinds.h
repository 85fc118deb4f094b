// The registry of the program's picture kinds: jpg, jpeg, bmp, tif, tiff,
// ico, wmf and emf. Adding a kind means a reader in image/formats/ (or
// image/metafile/) and one line in kinds.cpp.
#pragma once

#include "image/picture.h"

namespace kelvarn {

// Every kind with the raster readers of image/formats/ and the given readers
// of wmf and emf.
PictureKinds KindsWithMetafileReaders(PictureReader read_wmf, PictureReader read_emf);

}  // namespace kelvarn
