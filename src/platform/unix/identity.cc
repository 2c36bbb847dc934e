// File identities and file systems on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/ioctl.h>
#include <sys/statfs.h>
#endif

#include <cerrno>
#include <cstring>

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
// change times can be trusted (identity.h; tmpfs is not among them).
bool trusted_type(long type) {
  switch (static_cast<unsigned long>(type) & 0xffffffffu) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0xF2F52010:  // F2FS
    case 0x2FC12FC1:  // ZFS
      return true;
    default:
      return false;
  }
}

// FS_IOC_GETFSUUID (Linux 6.5), spelled out: older headers lack it, and an
// older kernel answers ENOTTY.
struct VolumeUuid {
  std::uint8_t length;
  std::uint8_t uuid[16];
};
constexpr unsigned long kGetVolumeUuid = _IOR(0x15, 0, VolumeUuid);

// The file system of the descriptor `fd`: the kind from `info`, the name
// from the UUID, else from f_fsid.
void describe(int fd, const struct statfs& info, FileSystem* file_system) {
  *file_system = FileSystem();
  file_system->trusted = trusted_type(info.f_type);
  // A file system made without a UUID reports one of zeros.
  VolumeUuid uuid{};
  const unsigned char none[sizeof uuid.uuid] = {};
  if (::ioctl(fd, kGetVolumeUuid, &uuid) == 0 && uuid.length > 0 &&
      uuid.length <= sizeof uuid.uuid && std::memcmp(uuid.uuid, none, sizeof none) != 0) {
    std::memcpy(file_system->volume_id, uuid.uuid, uuid.length);
    return;
  }
  static_assert(sizeof info.f_fsid <= kVolumeIdSize, "f_fsid fits");
  std::memcpy(file_system->volume_id, &info.f_fsid, sizeof info.f_fsid);
}
#endif

}  // namespace

#ifdef __linux__
int identity_from_statx(const struct statx& info, FileIdentity* identity) {
  if (!S_ISREG(info.stx_mode)) return kNotRegularFile;
  *identity = FileIdentity();
  identity->volume = device_number(info.stx_dev_major, info.stx_dev_minor);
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

int identity_of_descriptor(int fd, FileIdentity* identity) {
  struct statx info;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &info) != 0) return errno;
  return identity_from_statx(info, identity);
}

int file_system_of_descriptor(int fd, FileSystem* file_system) {
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) return errno;
  describe(fd, info, file_system);
  return 0;
}

// The file itself is opened for the ioctl (it is a regular file, and opens
// without blocking); one this process may not read gives way to its folder,
// on the same file system.
int file_system_of(const std::string& path, FileSystem* file_system) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return errno;
  const int error = file_system_of_descriptor(fd, file_system);
  ::close(fd);
  return error;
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

int identity_of_descriptor(int fd, FileIdentity* identity) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return errno;
  return identity_from_stat(info, identity);
}

// Only the file systems known on Linux are trusted; elsewhere, none yet.
int file_system_of_descriptor(int, FileSystem* file_system) {
  *file_system = FileSystem();
  return 0;
}

int file_system_of(const std::string&, FileSystem* file_system) {
  *file_system = FileSystem();
  return 0;
}
#endif

// With the effective IDs, as open() checks them.
int readable(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0 ? 0 : errno;
}

}  // namespace dlc_checksum::platform
