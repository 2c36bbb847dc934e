// File identities and file system trust on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

#include <cerrno>

#include "platform/errors.h"
#include "platform/identity.h"
#include "platform/unix/stat.h"

namespace dlc_checksum::platform {
namespace {

constexpr std::int64_t kNanoseconds = 1000000000;

void set_file_id(std::uint64_t inode, FileIdentity* identity) {
  for (int i = 0; i < 8; ++i) identity->file_id[i] = static_cast<unsigned char>(inode >> (8 * i));
}

#ifdef __linux__
// What the kernel's statfs reports as f_type for the file systems whose
// change times can be trusted.
bool trusted_type(long type) {
  switch (static_cast<unsigned long>(type) & 0xffffffffu) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // F2FS
    case 0x2FC12FC1:  // ZFS
      return true;
    default:
      return false;
  }
}
#endif

}  // namespace

#ifdef __linux__
int identity_from_statx(const struct statx& info, FileIdentity* identity) {
  if (!S_ISREG(info.stx_mode)) return kNotRegularFile;
  *identity = FileIdentity();
  identity->volume = (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
  set_file_id(info.stx_ino, identity);
  identity->size = info.stx_size;
  identity->modified = info.stx_mtime.tv_sec * kNanoseconds + info.stx_mtime.tv_nsec;
  identity->changed = info.stx_ctime.tv_sec * kNanoseconds + info.stx_ctime.tv_nsec;
  identity->type = info.stx_mode & S_IFMT;
  return 0;
}

int identity_of_path(const std::string& path, FileIdentity* identity) {
  struct statx info;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &info) != 0) return errno;
  return identity_from_statx(info, identity);
}

int trusted_file_system(const std::string& path, bool* trusted) {
  struct statfs info;
  if (::statfs(path.c_str(), &info) != 0) return errno;
  *trusted = trusted_type(info.f_type);
  return 0;
}

int trusted_file_system_of(int fd, bool* trusted) {
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) return errno;
  *trusted = trusted_type(info.f_type);
  return 0;
}
#else
int identity_from_stat(const struct stat& info, FileIdentity* identity) {
  if (!S_ISREG(info.st_mode)) return kNotRegularFile;
  *identity = FileIdentity();
  identity->volume = static_cast<std::uint64_t>(info.st_dev);
  set_file_id(static_cast<std::uint64_t>(info.st_ino), identity);
  identity->size = static_cast<std::uint64_t>(info.st_size);
#ifdef __APPLE__
  identity->modified = info.st_mtimespec.tv_sec * kNanoseconds + info.st_mtimespec.tv_nsec;
  identity->changed = info.st_ctimespec.tv_sec * kNanoseconds + info.st_ctimespec.tv_nsec;
#else
  identity->modified = info.st_mtim.tv_sec * kNanoseconds + info.st_mtim.tv_nsec;
  identity->changed = info.st_ctim.tv_sec * kNanoseconds + info.st_ctim.tv_nsec;
#endif
  identity->type = info.st_mode & S_IFMT;
  return 0;
}

int identity_of_path(const std::string& path, FileIdentity* identity) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errno;
  return identity_from_stat(info, identity);
}

// Only the file systems known on Linux are trusted; elsewhere, none yet.
int trusted_file_system(const std::string&, bool* trusted) {
  *trusted = false;
  return 0;
}

int trusted_file_system_of(int, bool* trusted) {
  *trusted = false;
  return 0;
}
#endif

}  // namespace dlc_checksum::platform
