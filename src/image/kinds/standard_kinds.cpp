/*
 * Builds the kind table on the first call, with the linked-in metafile readers, and returns that
 * same table afterwards.
 */
#include "image/kinds/standard_kinds.h"

#include "image/kinds/kinds.h"
#include "image/metafile/readers.h"

namespace kelvarn {

const PictureKinds& StandardKinds() {
  static const PictureKinds kinds =
      KindsWithMetafileReaders(&ReadWindowsMetafilePicture, &ReadEnhancedMetafilePicture);
  return kinds;
}

}  // namespace kelvarn
