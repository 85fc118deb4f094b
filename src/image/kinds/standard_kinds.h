// Every kind of the program with the metafile readers linked in (they bring
// Qt Gui); programs without Qt use module_kinds.h instead.
#pragma once

#include "image/picture.h"

namespace kelvarn {

const PictureKinds& StandardKinds();

}  // namespace kelvarn
