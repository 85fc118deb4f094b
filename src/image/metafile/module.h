// The metafile readers as a module of their own (a shared object loaded with
// dlopen), so that a program that reads metafiles only now and then links no
// Qt library: the player draws with QPainter and needs Qt's fonts, and
// loading Qt costs more than reading a JPEG.
//
// The module and the programs that load it come from one build: the loader
// refuses a module whose MetafileModule differs in size or version.
#pragma once

#include <cstdint>

#include "image/metafile/readers.h"

namespace kelvarn {
struct MetafileModule {
  std::uint32_t size;   // sizeof(MetafileModule) in the module's build
  const char* version;  // the program version the module was built for
  // ReadWindowsMetafilePicture and ReadEnhancedMetafilePicture. On their
  // first call they make the GUI application object that text needs (on
  // the offscreen platform, no display needed, with the fixed fonts of
  // fonts.h) unless one exists, and from then on Qt's own remarks are
  // dropped.
  PictureReader read_windows_metafile;
  PictureReader read_enhanced_metafile;
  // Destroys what the readers made; called once, before main() returns.
  void (*shutdown)();
};

// The name of the module's one exported function, which returns its
// MetafileModule.
inline constexpr const char* kMetafileModuleEntry = "kelvarn_metafile_module";
using MetafileModuleEntry = const MetafileModule* (*)();

// The module's file name. It is looked for in one place only (see
// image/kinds/module_kinds.h): beside the program when the program runs in
// the build tree it was built in, else in the installed module folder
// relative to the program.
inline constexpr const char* kMetafileModuleFile = "kelvarn-metafile.so";

}  // namespace kelvarn
