// Every kind of the program, with the metafile kinds read through the
// metafile module (image/metafile/module.h), loaded on the first metafile.
#pragma once

#include "image/picture.h"

namespace kelvarn {

// The command line's kinds (kinds.h: the window's, png, jpe and jfif, read
// by content); wmf and emf load the module on their first use.
// When the module cannot be loaded a metafile fails with
// "Cannot load the metafile reader: <the loader's reason>", and every other
// kind still reads. Safe to use from several threads at once.
//
// The module is looked for in one place only: beside the program when it
// runs in the build tree it was built in, else at
// `<program folder>/<KELVARN_MODULE_DIR>/` (the installed module folder
// relative to the installed program), where `<program folder>` holds the
// running executable (/proc/self/exe). It must be a regular file.
const PictureKinds& KindsWithMetafileModule();

// Held by main() for as long as the kinds above are used: its end destroys
// what the module made (the GUI application object, which must go before
// the program's exit tears down Qt's globals). Nothing when no metafile was
// read.
class MetafileModuleUser {
 public:
  MetafileModuleUser() = default;
  MetafileModuleUser(const MetafileModuleUser&) = delete;
  MetafileModuleUser& operator=(const MetafileModuleUser&) = delete;
  ~MetafileModuleUser();
};

}  // namespace kelvarn
