#include "image/work_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>

#include "shell/errors.h"

namespace kelvarn {

namespace {

// Files above this size are not read into memory.
constexpr std::int64_t kMaxFileBytes = std::int64_t{1} << 30;

[[noreturn]] void CannotOpen(const std::string& name, int err) {
  throw Exception("Cannot open file \"" + FullPathOf(name) + "\". " + SystemErrorText(err));
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string FullPathOf(const std::string& name) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(name, ec);
  if (ec) return name;
  return full.lexically_normal().string();
}

bool IsExistingFile(const std::string& name) {
  struct stat st;
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& name) {
  Descriptor file{::open(name.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) CannotOpen(name, errno);
  struct stat st;
  if (::fstat(file.fd, &st) != 0) CannotOpen(name, errno);
  if (S_ISDIR(st.st_mode)) CannotOpen(name, EISDIR);
  if (st.st_size > kMaxFileBytes) ThrowOutOfResources();
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0);
    std::size_t used = 0;
    for (;;) {
      if (used == bytes.size()) {
        if (static_cast<std::int64_t>(bytes.size()) >= kMaxFileBytes) ThrowOutOfResources();
        bytes.resize(bytes.size() + 65536);
      }
      ssize_t n = ::read(file.fd, bytes.data() + used, bytes.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        CannotOpen(name, errno);
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
  } catch (const std::bad_alloc&) {
    ThrowOutOfResources();
  }
  return bytes;
}

void WorkState::LoadWorkBitmap(const std::string& name) { Load(name, nullptr); }

void WorkState::LoadWorkBitmap(const std::string& name, const NeededRegion& needed) {
  Load(name, &needed);
}

void WorkState::Load(const std::string& name, const NeededRegion* needed) {
  const std::string extension = FileExtension(name);
  const PictureKind* kind = kinds_.Find(extension);
  if (kind == nullptr) throw Exception("Unknown picture file extension (." + extension + ")");
  std::unique_ptr<Picture> picture = kind->read(ReadWholeFile(name));
  CheckPictureSize(picture->Width(), picture->Height());
  // The new working image is made before anything is replaced, so that a
  // refused allocation leaves the state as it was.
  auto image = std::make_unique<WorkImage>(picture->Width(), picture->Height());
  LoadedPicture = std::move(picture);
  WorkBitmap = std::move(image);
  if (needed != nullptr)
    LoadedPicture->DrawRegion(*WorkBitmap,
                              (*needed)(LoadedPicture->Width(), LoadedPicture->Height()));
  else
    LoadedPicture->Draw(*WorkBitmap);
  PicRect = TRect{0, 0, LoadedPicture->Width(), LoadedPicture->Height()};
}

void WorkState::ShowWorkBitmap(Surface& surface) const {
  surface.ShowImage(RequireWorkBitmap(), PicRect);
}

const WorkImage& WorkState::RequireWorkBitmap() const {
  if (!WorkBitmap) throw Exception("No picture is loaded.");
  return *WorkBitmap;
}

void WorkState::Release() {
  WorkBitmap.reset();
  LoadedPicture.reset();
}

void LoadOneScreenshot(WorkState& state, const std::string& name, Surface& surface,
                       TextFile& console) {
  if (!IsExistingFile(name)) throw Exception("File does not exist.");
  state.LoadWorkBitmap(name);
  console.WriteLine(std::to_string(state.WorkBitmap->Width()) + "x" +
                    std::to_string(state.WorkBitmap->Height()));
  state.ShowWorkBitmap(surface);
}

}  // namespace kelvarn
