#include "image/kinds/module_kinds.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/errors.h"
#include "image/kinds/kinds.h"
#include "image/metafile/module.h"

#ifndef KELVARN_MODULE_DIR
#define KELVARN_MODULE_DIR "."
#endif
#ifndef KELVARN_VERSION
#define KELVARN_VERSION "unknown"
#endif

namespace kelvarn {

namespace {

namespace fs = std::filesystem;

struct Loaded {
  const MetafileModule* module = nullptr;
  std::string failure;  // why it could not be loaded
};

Loaded LoadModule() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {nullptr, "/proc/self/exe: " + ec.message()};
  // One place: beside the program in the build tree it was built in, else
  // the installed module folder relative to the program (so a package
  // unpacked anywhere finds its own). Nothing else is tried, so no file
  // planted elsewhere is ever loaded, and none hides the right one. A
  // packaged build knows no build tree (and holds no path of the machine
  // it was built on).
  const fs::path folder = program.parent_path();
#ifdef KELVARN_BUILD_TREE
  const fs::path build_tree = fs::weakly_canonical(KELVARN_BUILD_TREE, ec);
#else
  const fs::path build_tree;
#endif
  const fs::path place = (folder == build_tree ? folder / kMetafileModuleFile
                                               : folder / KELVARN_MODULE_DIR / kMetafileModuleFile)
                             .lexically_normal();
  // Only a regular file, opened without waiting; the very file checked is
  // the one loaded.
  const int fd = ::open(place.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return {nullptr,
            place.string() + (errno == ENOENT ? " not found" : ": " + SystemErrorText(errno))};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {nullptr, place.string() + " is not a regular file"};
  }
  void* handle = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return {nullptr, why != nullptr ? why : place.string()};
  }
  auto entry = reinterpret_cast<MetafileModuleEntry>(::dlsym(handle, kMetafileModuleEntry));
  const MetafileModule* module = entry != nullptr ? entry() : nullptr;
  if (module == nullptr || module->size != sizeof(MetafileModule) ||
      std::strcmp(module->version, KELVARN_VERSION) != 0)
    return {nullptr, "the module is not of this program's build"};
  return {module, {}};
}

std::once_flag g_once;
Loaded g_loaded;

const MetafileModule& Module() {
  std::call_once(g_once, [] { g_loaded = LoadModule(); });
  const Loaded& loaded = g_loaded;
  if (loaded.module == nullptr)
    throw Exception("Cannot load the metafile reader: " + loaded.failure);
  return *loaded.module;
}

std::unique_ptr<Picture> ReadWmf(std::vector<std::uint8_t> bytes) {
  return Module().read_windows_metafile(std::move(bytes));
}

std::unique_ptr<Picture> ReadEmf(std::vector<std::uint8_t> bytes) {
  return Module().read_enhanced_metafile(std::move(bytes));
}

}  // namespace

MetafileModuleUser::~MetafileModuleUser() {
  if (g_loaded.module != nullptr) g_loaded.module->shutdown();
}

const PictureKinds& KindsWithMetafileModule() {
  static const PictureKinds kinds =
      KindsWithMetafileReaders(&ReadWmf, &ReadEmf, KindSet::kCommandLine);
  return kinds;
}

}  // namespace kelvarn
