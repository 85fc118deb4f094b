/*
 * Supplies one shared set of picture kinds, given both metafile readers.
 */
#include "image/picture.h"

namespace kelvarn {

const PictureKinds& PictureKinds::Standard() {
  // Built on the first call, once even if threads race.
  static const PictureKinds kinds =
      WithMetafileReaders(&ReadWindowsMetafilePicture, &ReadEnhancedMetafilePicture);
  return kinds;
}

}  // namespace kelvarn
