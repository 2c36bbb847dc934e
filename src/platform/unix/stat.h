// What the POSIX files of this room share: the identity from a status, the
// file system of a descriptor (unix/identity.cc) and device numbers.
#ifndef DLC_CHECKSUM_PLATFORM_UNIX_STAT_H_
#define DLC_CHECKSUM_PLATFORM_UNIX_STAT_H_

#include <fcntl.h>
#include <sys/stat.h>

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
int file_system_of_descriptor(int fd, FileSystem* file_system);

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_UNIX_STAT_H_
