// What the POSIX files of this room share: the identity from a status, the
// file system of a descriptor (unix/identity.cc) and device numbers.
#ifndef DLC_CHECKSUM_PLATFORM_UNIX_STAT_H_
#define DLC_CHECKSUM_PLATFORM_UNIX_STAT_H_

#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <cstdint>

#include "platform/identity.h"

namespace dlc_checksum::platform {

// One number for a device, as FileStatus::device and FileIdentity::volume
// both hold it: the major number above the minor one.
inline std::uint64_t device_number(std::uint64_t major, std::uint64_t minor) {
  return major << 32 | (minor & 0xffffffffu);
}

#ifdef __linux__
int identity_from_statx(const struct statx& info, FileIdentity* identity);
#else
int identity_from_stat(const struct stat& info, FileIdentity* identity);
#endif
// The identity of the regular file open at `fd`, its volume_id left empty:
// 0, kNotRegularFile or an errno value.
int identity_of_descriptor(int fd, FileIdentity* identity);
int file_system_of_descriptor(int fd, FileSystem* file_system);

// fstatat(2), or fstat(2) of `dir` itself when `name` is empty, with only
// the type and mode, the owner and group, the link count, the size, the
// device and the inode filled in: on Linux through
// statx, as glibc 2.33 exports fstat and fstatat under new symbol versions.
// 0, or -1 with errno set.
inline int status_at(int dir, const char* name, int flags, struct stat* out) {
#ifdef __linux__
  if (*name == '\0') flags |= AT_EMPTY_PATH;
  struct statx info;
  if (::statx(
          dir, name, flags,
          STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_NLINK | STATX_SIZE | STATX_INO,
          &info) != 0) {
    return -1;
  }
  *out = {};
  out->st_mode = info.stx_mode;
  out->st_uid = info.stx_uid;
  out->st_gid = info.stx_gid;
  out->st_nlink = info.stx_nlink;
  out->st_ino = info.stx_ino;
  out->st_dev = makedev(info.stx_dev_major, info.stx_dev_minor);
  out->st_size = static_cast<off_t>(info.stx_size);
  return 0;
#else
  return *name == '\0' ? ::fstat(dir, out) : ::fstatat(dir, name, out, flags);
#endif
}

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_UNIX_STAT_H_
