/*
 * Fills a table of function pointers from a shared library opened at run time. Load returns the
 * table together with a failure text, empty on success; Tiff runs it once, keeps the result and
 * turns a failure text into an exception.
 */
#include "image/formats/tiff_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "base/errors.h"

namespace kelvarn::tiff_library {

namespace {

struct Loaded {
  Functions functions{};
  std::string failure;
};

// Each function by its name; false with the failure set when one is missing.
template <class F>
bool Find(void* library, const char* name, F& function, std::string& failure) {
  // Clears any earlier error, so that the text read below belongs to this lookup.
  dlerror();
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    const char* why = dlerror();
    failure = why != nullptr ? why : std::string(name) + " not found";
    return false;
  }
  function = reinterpret_cast<F>(symbol);
  return true;
}

Loaded Load() {
  Loaded l;
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
  void* library = dlopen(KELVARN_TIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    l.failure = why != nullptr ? why : KELVARN_TIFF_SONAME " not found";
    return l;
  }
  Functions& f = l.functions;
  std::string& e = l.failure;
// Close, for example, looks up "TIFFClose" and fills f.Close.
#define KELVARN_FIND(name) Find(library, "TIFF" #name, f.name, e)
  // Stops at the first missing function, which the failure then names.
  if (KELVARN_FIND(ClientOpenExt) && KELVARN_FIND(Close) && KELVARN_FIND(ComputeStrip) &&
      KELVARN_FIND(ComputeTile) && KELVARN_FIND(GetField) && KELVARN_FIND(GetFieldDefaulted) &&
      KELVARN_FIND(IsCODECConfigured) && KELVARN_FIND(IsTiled) && KELVARN_FIND(NumberOfStrips) &&
      KELVARN_FIND(NumberOfTiles) && KELVARN_FIND(OpenOptionsAlloc) &&
      KELVARN_FIND(OpenOptionsFree) && KELVARN_FIND(OpenOptionsSetErrorHandlerExtR) &&
      KELVARN_FIND(OpenOptionsSetMaxSingleMemAlloc) &&
      KELVARN_FIND(OpenOptionsSetWarningHandlerExtR) && KELVARN_FIND(RGBAImageBegin) &&
      KELVARN_FIND(RGBAImageEnd) && KELVARN_FIND(RGBAImageGet) && KELVARN_FIND(RGBAImageOK) &&
      KELVARN_FIND(ReadEncodedStrip) && KELVARN_FIND(ReadEncodedTile) &&
      KELVARN_FIND(ReadScanline) && KELVARN_FIND(ScanlineSize) && KELVARN_FIND(ScanlineSize64) &&
      KELVARN_FIND(StripSize64) && KELVARN_FIND(TileRowSize64) && KELVARN_FIND(TileSize64))
    return l;
#undef KELVARN_FIND
  // Pointers already found dangle from here on; the failure text keeps Tiff from handing them out.
  dlclose(library);
  return l;
}

}  // namespace

const Functions& Tiff() {
  static std::once_flag once;
  static Loaded loaded;
  // Load returns a missing library as text because call_once would run again after an exception.
  std::call_once(once, [] { loaded = Load(); });
  if (!loaded.failure.empty()) throw Exception("Cannot load the TIFF library: " + loaded.failure);
  return loaded.functions;
}

}  // namespace kelvarn::tiff_library
