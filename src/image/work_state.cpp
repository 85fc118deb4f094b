#include "image/work_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

// `name` in `in` open for reading, a regular file within the read cap, with
// its size and modification time (the failures of ReadWholeFile).
Descriptor OpenToRead(const Directory& in, const std::string& name, FileModified& modified,
                      const FileSized* sized, std::size_t& size) {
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
  size = static_cast<std::size_t>(st.st_size);
  return file;
}

// Bytes [bytes.size(), size) of the open file added to `bytes` (fewer where
// the file ends first).
void ReadOn(const Directory& in, const std::string& name, int fd, std::size_t size,
            std::vector<std::uint8_t>& bytes) {
  std::size_t used = bytes.size();
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    ThrowOutOfResources();
  }
  while (used < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + used, bytes.size() - used, static_cast<off_t>(used));
    if (n < 0) {
      if (errno == EINTR) continue;
      CannotOpen(in, name, errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
}

}  // namespace

std::vector<std::uint8_t> ReadWholeFile(const Directory& in, const std::string& name,
                                        FileModified& modified, const FileSized* sized) {
  std::size_t size = 0;
  const Descriptor file = OpenToRead(in, name, modified, sized, size);
  // The size is what fstat says; a file that grows meanwhile is read up to
  // that size and no further.
  std::vector<std::uint8_t> bytes;
  ReadOn(in, name, file.fd, size, bytes);
  return bytes;
}

FileParts::~FileParts() { ::close(fd_); }

std::size_t FileParts::Read(std::uint64_t offset, void* to, std::size_t n) const {
  if (offset >= size_) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  std::size_t used = 0;
  while (used < n) {
    const ssize_t got =
        ::pread(fd_, static_cast<char*>(to) + used, n - used, static_cast<off_t>(offset + used));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  return used;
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
  std::unique_ptr<Picture> picture =
      needed != nullptr && kind->read_parts != nullptr ? ReadInParts(in, name, *kind) : nullptr;
  if (!picture) {
    FileModified modified;
    std::vector<std::uint8_t> bytes = ReadWholeFile(in, name, modified, &file_sized_);
    if (file_read_) file_read_(bytes, modified);
    picture = kind->read(std::move(bytes));
  }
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

std::unique_ptr<Picture> WorkState::ReadInParts(const Directory& in, const std::string& name,
                                                const PictureKind& kind) {
  FileModified modified;
  std::size_t size = 0;
  Descriptor opened = OpenToRead(in, name, modified, &file_sized_, size);
  auto file = std::make_shared<FileParts>(opened.fd, size);
  opened.fd = -1;  // closed with `file`
  std::vector<std::uint8_t> head(std::min(size, kPictureHeadBytes));
  head.resize(file->Read(0, head.data(), head.size()));
  if (file_read_) file_read_(head, modified);
  if (head.size() < size)
    if (std::unique_ptr<Picture> picture = kind.read_parts(head, file)) return picture;
  // A small file, or content the kind does not read in parts: read whole.
  ReadOn(in, name, file->fd(), size, head);
  return kind.read(std::move(head));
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
