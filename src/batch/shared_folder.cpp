#include "batch/shared_folder.h"

#include <sys/vfs.h>

namespace kelvarn {
namespace {

// The statfs magic numbers of the file systems that miss changes made
// elsewhere, as the kernel and each file system's module define them.
struct SharedKind {
  std::uint64_t type;
  const char* name;
};
constexpr SharedKind kSharedKinds[] = {
    {0x6969, "NFS"},
    {0x517B, "SMB"},
    {0xFF534D42, "SMB/CIFS"},
    {0xFE534D42, "SMB2/3"},
    {0x65735546, "FUSE"},  // sshfs, GlusterFS, s3fs, rclone, bindfs, virtiofs
    {0x01021997, "9p"},
    {0x00C36400, "Ceph"},
    {0x5346414F, "AFS"},
    {0x6B414653, "AFS"},  // the kernel's own client
    {0x0BD00BD0, "Lustre"},
    {0x01161970, "GFS2"},
    {0x7461636F, "OCFS2"},
    {0x47504653, "GPFS"},
    {0x19830326, "BeeGFS"},
    {0xAAD7AAEA, "PanFS"},
    {0x20030528, "OrangeFS"},
    {0x73757245, "Coda"},
    {0x564C, "NCP"},
    {0xBEEFDEAD, "StorNext"},
    {0x786F4256, "VirtualBox shared folder"},
    {0xBACBACBC, "VMware shared folder"},
    {0x7C7C6673, "Parallels shared folder"},
};

}  // namespace

const char* SharedFileSystemName(std::uint64_t type) {
  for (const SharedKind& kind : kSharedKinds)
    if (kind.type == type) return kind.name;
  return nullptr;
}

const char* SharedFileSystemOf(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return nullptr;
  // f_type is a signed word on some platforms: its low 32 bits are the magic.
  return SharedFileSystemName(static_cast<std::uint64_t>(fs.f_type) & 0xFFFFFFFFu);
}

}  // namespace kelvarn
