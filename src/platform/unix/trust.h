// Who may have written a shared file, on POSIX systems: the trust rules of
// SharedFile (durable.h), on a status read from a name or an open file, and
// the walk that opens a shared file's folder.
#ifndef DLC_CHECKSUM_PLATFORM_UNIX_TRUST_H_
#define DLC_CHECKSUM_PLATFORM_UNIX_TRUST_H_

#include <sys/stat.h>

#include <string>

namespace dlc_checksum::platform {

// Why another user could change what a folder holds; empty when nobody but
// this process's user and root can.
std::string untrusted_folder(const struct stat& info);

// Why another user could change what a file says (its owner, its writers,
// another name for it), or what it is (not a regular file); empty when
// nobody but this process's user and root can.
std::string untrusted_file(const struct stat& info);

// Opens the folder `path` names for listing (or, where it may be written
// but not listed, only to open names in it), following links as the
// kernel does under fs.protected_symlinks=1: in a sticky folder that
// others can write, only a link of this process's user or of the folder's
// owner. The descriptor into `*fd`; 0, an errno value, or kUntrusted with
// why into `*why`.
int open_folder_guarded(const std::string& path, int* fd, std::string* why);

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_UNIX_TRUST_H_
