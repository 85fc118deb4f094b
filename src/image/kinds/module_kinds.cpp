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

[[noreturn]] void Throw(const ModuleFailure& failure) {
  if (failure.out_of_resources) ThrowOutOfResources();
  throw Exception(failure.message);
}

// A picture of the module, whose failures are thrown on this side.
class ModulePicture : public Picture {
 public:
  ModulePicture(const MetafileModule& module, std::unique_ptr<Picture> picture)
      : module_(module), picture_(std::move(picture)) {}
  std::int32_t Width() const override { return picture_->Width(); }
  std::int32_t Height() const override { return picture_->Height(); }
  void Draw(WorkImage& target) override { Drawn(target, nullptr); }
  void DrawRegion(WorkImage& target, const TRect& needed) override { Drawn(target, &needed); }
  std::int64_t DecoderBytes() const override { return picture_->DecoderBytes(); }
  bool Damaged() const override { return picture_->Damaged(); }
  bool RegionCheaperThanTaking() const override { return picture_->RegionCheaperThanTaking(); }

 private:
  void Drawn(WorkImage& target, const TRect* needed) {
    ModuleFailure failure;
    if (!module_.draw(*picture_, target, needed, failure)) Throw(failure);
  }

  const MetafileModule& module_;
  std::unique_ptr<Picture> picture_;
};

template <Picture* (*MetafileModule::*read)(std::vector<std::uint8_t>, ModuleFailure&)>
std::unique_ptr<Picture> Read(std::vector<std::uint8_t> bytes) {
  const MetafileModule& module = Module();
  ModuleFailure failure;
  std::unique_ptr<Picture> picture((module.*read)(std::move(bytes), failure));
  if (picture == nullptr) Throw(failure);
  return std::make_unique<ModulePicture>(module, std::move(picture));
}

}  // namespace

MetafileModuleUser::~MetafileModuleUser() {
  if (g_loaded.module != nullptr) g_loaded.module->shutdown();
}

const PictureKinds& KindsWithMetafileModule() {
  static const PictureKinds kinds = KindsWithMetafileReaders(
      &Read<&MetafileModule::read_windows_metafile>, &Read<&MetafileModule::read_enhanced_metafile>,
      KindSet::kCommandLine);
  return kinds;
}

}  // namespace kelvarn
