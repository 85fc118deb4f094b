#include "image/picture.h"

namespace kelvarn {

const PictureKinds& PictureKinds::Standard() {
  static const PictureKinds kinds = [] {
    PictureKinds k;
    k.Register("jpeg", "JPEG image", &ReadJpegPicture);
    k.Register("jpg", "JPEG image", &ReadJpegPicture);
    k.Register("bmp", "Windows bitmap", &ReadBitmapPicture);
    k.Register("tif", "TIFF image", &ReadTiffPicture);
    k.Register("tiff", "TIFF image", &ReadTiffPicture);
    k.Register("ico", "Icon", &ReadIconPicture);
    k.Register("wmf", "Windows metafile", &ReadWindowsMetafilePicture);
    k.Register("emf", "Enhanced metafile", &ReadEnhancedMetafilePicture);
    return k;
  }();
  return kinds;
}

}  // namespace kelvarn
