/*
 * Ties each file extension to a description and a reader; the raster readers are fixed here and
 * the two metafile readers come from the caller, so linked-in and module-loaded metafile support
 * share one table.
 */
#include "image/kinds/kinds.h"

#include "image/formats/readers.h"

namespace kelvarn {

PictureKinds KindsWithMetafileReaders(PictureReader read_wmf, PictureReader read_emf) {
  PictureKinds k;
  k.Register("jpeg", "JPEG image", &ReadJpegPicture);
  k.Register("jpg", "JPEG image", &ReadJpegPicture);
  k.Register("bmp", "Windows bitmap", &ReadBitmapPicture);
  k.Register("tif", "TIFF image", &ReadTiffPicture);
  k.Register("tiff", "TIFF image", &ReadTiffPicture);
  k.Register("ico", "Icon", &ReadIconPicture);
  k.Register("wmf", "Windows metafile", read_wmf);
  k.Register("emf", "Enhanced metafile", read_emf);
  return k;
}

}  // namespace kelvarn
