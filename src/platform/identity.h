// What tells one version of a file from another without reading it, as the
// file system reports it, and whether the file system can be trusted to
// report a change.
#ifndef DLC_CHECKSUM_PLATFORM_IDENTITY_H_
#define DLC_CHECKSUM_PLATFORM_IDENTITY_H_

#include <cstdint>
#include <cstring>
#include <string>

namespace dlc_checksum::platform {

// POSIX: the device, the inode, the size, the times of the last
// modification and of the last change (which user space cannot set), and
// the type. Windows: the volume's serial number, the 128-bit file ID, the
// size, LastWriteTime and ChangeTime, and the type. Times in nanoseconds
// since 1970 everywhere, to the system's own precision.
struct FileIdentity {
  std::uint64_t volume = 0;
  unsigned char file_id[16] = {};
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  std::uint32_t type = 0;

  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && std::memcmp(file_id, other.file_id, sizeof file_id) == 0 &&
           size == other.size && modified == other.modified && changed == other.changed &&
           type == other.type;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of the regular file `utf8_path` names, links followed,
// without opening it for reading. 0, kNotRegularFile for anything else, or
// an errno value.
int identity_of_path(const std::string& utf8_path, FileIdentity* identity);

// Whether the file system `utf8_path` is on keeps change times that only
// the kernel sets and reports every change: on Linux ext2/3/4, XFS, Btrfs,
// tmpfs, F2FS and ZFS; on Windows NTFS and ReFS. FAT, exFAT, network and
// FUSE file systems, and anything unknown, are not. 0 or an errno value.
int trusted_file_system(const std::string& utf8_path, bool* trusted);

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_IDENTITY_H_
