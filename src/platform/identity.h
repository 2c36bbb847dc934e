// What tells one version of a file from another without reading it, as the
// file system reports it, and whether the file system can be trusted to
// report a change.
#ifndef DLC_CHECKSUM_PLATFORM_IDENTITY_H_
#define DLC_CHECKSUM_PLATFORM_IDENTITY_H_

#include <cstdint>
#include <cstring>
#include <string>

namespace dlc_checksum::platform {

// What names a file system itself, not the slot it is mounted in: a device
// number names a slot, which another volume may take in turn.
//  - Linux: the file system's UUID where the kernel reports it
//    (FS_IOC_GETFSUUID, Linux 6.5), else its f_fsid (on ext4 and Btrfs
//    made from the UUID; on XFS the device's number). Clones of one image
//    share it: nothing tells them apart.
//  - Windows: nothing more (the identity's volume is the volume's serial).
inline constexpr std::size_t kVolumeIdSize = 16;

// POSIX: the device, the inode, the size, the times of the last
// modification and of the last change (which user space cannot set), the
// type, and the volume's own name. Windows: the volume's serial number, the
// 128-bit file ID, the size, LastWriteTime and ChangeTime, and the type.
// Times in nanoseconds since 1970 everywhere, to the system's own
// precision.
struct FileIdentity {
  std::uint64_t volume = 0;
  unsigned char file_id[16] = {};
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  std::uint32_t type = 0;
  unsigned char volume_id[kVolumeIdSize] = {};

  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && std::memcmp(file_id, other.file_id, sizeof file_id) == 0 &&
           size == other.size && modified == other.modified && changed == other.changed &&
           type == other.type && std::memcmp(volume_id, other.volume_id, sizeof volume_id) == 0;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// What a file system is, for a cache: whether it keeps change times that
// only the kernel sets and that every change moves (on Linux ext2/3/4, XFS,
// Btrfs, F2FS and ZFS, whose pages are written back, so that a store
// through a shared mapping faults again once they are clean; on Windows
// NTFS and ReFS), and its volume's own name (kVolumeIdSize). tmpfs never
// writes its pages back: a mapping keeps storing into them unseen. FAT,
// exFAT, network and FUSE file systems, and anything unknown, are not
// trusted.
struct FileSystem {
  bool trusted = false;
  unsigned char volume_id[kVolumeIdSize] = {};
};

// The identity of the regular file `utf8_path` names, links followed,
// without opening it for reading. Its volume_id is left empty: it comes
// from file_system_of, asked once for each volume. 0, kNotRegularFile for
// anything else, or an errno value.
int identity_of_path(const std::string& utf8_path, FileIdentity* identity);

// The file system `utf8_path` is on. 0 or an errno value.
int file_system_of(const std::string& utf8_path, FileSystem* file_system);

// Whether this process could open the file at `utf8_path` for reading now,
// with its effective rights: 0, or the errno value an open would give
// (EACCES, ...). A file it may look at but not read is not answered for.
int readable(const std::string& utf8_path);

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_IDENTITY_H_
