// The metafile readers as a module of their own (a shared object loaded with
// dlopen), so that a program that reads metafiles only now and then links no
// Qt library: the player draws with QPainter and needs Qt's fonts, and
// loading Qt costs more than reading a JPEG.
//
// The module and the programs that load it come from one build: the loader
// refuses a module whose MetafileModule differs in size or version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/metafile/readers.h"

namespace kelvarn {

// No exception crosses between the module and the program: the program may
// carry a C++ run-time of its own (the command line links one in), and an
// exception thrown by one run-time and caught by another upsets both's
// count of the exceptions in flight. A call that fails fills in a
// ModuleFailure instead, which the program's side throws again. Memory
// passes between them freely (both allocate through the C library).
struct ModuleFailure {
  bool failed = false;
  bool out_of_resources = false;  // "Out of system resources"; else `message`
  std::string message;
};

struct MetafileModule {
  std::uint32_t size;   // sizeof(MetafileModule) in the module's build
  const char* version;  // the program version the module was built for
  // ReadWindowsMetafilePicture and ReadEnhancedMetafilePicture: the
  // picture, or null with `failure` filled in. On their first call they
  // make the GUI application object that text needs (on the offscreen
  // platform, no display needed, with the fixed fonts of fonts.h) unless
  // one exists, and from then on Qt's own remarks are dropped.
  Picture* (*read_windows_metafile)(std::vector<std::uint8_t> bytes, ModuleFailure& failure);
  Picture* (*read_enhanced_metafile)(std::vector<std::uint8_t> bytes, ModuleFailure& failure);
  // Draw, or DrawRegion when `needed` is not null, of a picture read above:
  // false with `failure` filled in when it fails. Its other calls throw
  // nothing; a metafile picture is always drawn (no TakeImage).
  bool (*draw)(Picture& picture, WorkImage& target, const TRect* needed, ModuleFailure& failure);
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
