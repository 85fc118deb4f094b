// The registry of the program's picture kinds. The window's stored kinds:
// jpg, jpeg, bmp, tif, tiff, ico, wmf and emf, each read by its extension.
// The command line's: those, png, and jpe and jfif as JPEG names, each file
// read by its content where that has the signature of another raster kind
// (PNG, JPEG, TIFF, bitmap): the pixels are the same whatever the name, so
// a PNG saved as shot.jpg is measured as the PNG it is. Content without any
// of those signatures goes to the reader of its extension. Adding a kind
// means a reader in image/formats/ (or image/metafile/) and one line in
// kinds.cpp.
#pragma once

#include "image/picture.h"

namespace kelvarn {

enum class KindSet { kWindow, kCommandLine };

// The kinds of `set` with the raster readers of image/formats/ and the
// given readers of wmf and emf.
PictureKinds KindsWithMetafileReaders(PictureReader read_wmf, PictureReader read_emf,
                                      KindSet set = KindSet::kWindow);

}  // namespace kelvarn
