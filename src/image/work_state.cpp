#include "image/work_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>

#include "base/errors.h"

namespace kelvarn {

namespace {

// Files above this size are not read into memory.
constexpr std::int64_t kMaxFileBytes = std::int64_t{1} << 30;

// The reason given for a FIFO, socket or device.
constexpr const char* kNotRegularFile = "Not a regular file";

[[noreturn]] void CannotOpen(const Directory& in, const std::string& name, int err) {
  throw Exception("Cannot open file \"" + in.PathOf(name) + "\". " + SystemErrorText(err));
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string FullPathOf(const std::string& name) { return Directory::Current().PathOf(name); }

bool IsExistingFile(const std::string& name) {
  struct stat st;
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& name) {
  return ReadWholeFile(Directory::Current(), name);
}

std::vector<std::uint8_t> ReadWholeFile(const Directory& in, const std::string& name) {
  FileModified modified;
  return ReadWholeFile(in, name, modified);
}

std::vector<std::uint8_t> ReadWholeFile(const Directory& in, const std::string& name,
                                        FileModified& modified, const FileSized* sized) {
  // Opening never waits: a FIFO without a writer, a device or a socket is
  // opened without blocking and then refused by what fstat says it is.
  Descriptor file{::openat(in.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) CannotOpen(in, name, errno);
  struct stat st;
  if (::fstat(file.fd, &st) != 0) CannotOpen(in, name, errno);
  if (S_ISDIR(st.st_mode)) CannotOpen(in, name, EISDIR);
  if (!S_ISREG(st.st_mode))
    throw Exception("Cannot open file \"" + in.PathOf(name) + "\". " + kNotRegularFile);
  if (st.st_size > kMaxFileBytes) ThrowOutOfResources();
  if (sized != nullptr && *sized) (*sized)(st.st_size);
  modified.seconds = st.st_mtim.tv_sec;
  modified.nanoseconds = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
  // The size is what fstat says; a file that grows meanwhile is read up to
  // that size and no further.
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    ThrowOutOfResources();
  }
  std::size_t used = 0;
  while (used < bytes.size()) {
    const ssize_t n = ::read(file.fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      CannotOpen(in, name, errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  return bytes;
}

void WorkState::LoadWorkBitmap(const std::string& name) {
  Load(Directory::Current(), name, nullptr);
}

void WorkState::LoadWorkBitmap(const std::string& name, const NeededRegion& needed) {
  Load(Directory::Current(), name, &needed);
}

void WorkState::LoadWorkBitmapIn(const Directory& in, const std::string& name) {
  Load(in, name, nullptr);
}

void WorkState::LoadWorkBitmapIn(const Directory& in, const std::string& name,
                                 const NeededRegion& needed) {
  Load(in, name, &needed);
}

void WorkState::Load(const Directory& in, const std::string& name, const NeededRegion* needed) {
  const std::string extension = FileExtension(name);
  const PictureKind* kind = kinds_.Find(extension);
  if (kind == nullptr) throw Exception("Unknown picture file extension (." + extension + ")");
  FileModified modified;
  std::vector<std::uint8_t> bytes = ReadWholeFile(in, name, modified, &file_sized_);
  if (file_read_) file_read_(bytes, modified);
  std::unique_ptr<Picture> picture = kind->read(std::move(bytes));
  const std::int32_t w = picture->Width(), h = picture->Height();
  CheckPictureSize(w, h);
  if (admission_) admission_(w, h, picture->DecoderBytes());
  // The new working image is made before anything is replaced, so that a
  // refused allocation leaves the state as it was. A picture decoded in
  // full hands over its pixels instead, so they are held once.
  std::unique_ptr<WorkImage> image =
      needed != nullptr && picture->RegionCheaperThanTaking() ? nullptr : picture->TakeImage();
  const bool drawn = image != nullptr;
  // A caller that reads only a region gets an image whose other rows are
  // made white only if something touches them.
  if (!drawn)
    image = needed != nullptr ? std::make_unique<WorkImage>(w, h, WorkImage::kWhiteOnDemand)
                              : std::make_unique<WorkImage>(w, h);
  LoadedPicture = std::move(picture);
  WorkBitmap = std::move(image);
  if (!drawn) {
    if (needed != nullptr)
      LoadedPicture->DrawRegion(*WorkBitmap, (*needed)(w, h));
    else
      LoadedPicture->Draw(*WorkBitmap);
  }
  PicRect = TRect{0, 0, w, h};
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
                       TextFile& console, const WorkState::NeededRegion& needed) {
  if (!IsExistingFile(name)) throw Exception("File does not exist.");
  if (needed)
    state.LoadWorkBitmap(name, needed);
  else
    state.LoadWorkBitmap(name);
  console.WriteLine(std::to_string(state.WorkBitmap->Width()) + "x" +
                    std::to_string(state.WorkBitmap->Height()));
  state.ShowWorkBitmap(surface);
}

}  // namespace kelvarn
