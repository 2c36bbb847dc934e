// What the POSIX files of this room share: the identity from a status, and
// the file system trust of a descriptor (unix/identity.cc).
#ifndef DLC_CHECKSUM_PLATFORM_UNIX_STAT_H_
#define DLC_CHECKSUM_PLATFORM_UNIX_STAT_H_

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/identity.h"

namespace dlc_checksum::platform {

#ifdef __linux__
int identity_from_statx(const struct statx& info, FileIdentity* identity);
#else
int identity_from_stat(const struct stat& info, FileIdentity* identity);
#endif
int trusted_file_system_of(int fd, bool* trusted);

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_UNIX_STAT_H_
