// What the disks under files are: which files share one (so that reading
// them at once makes its heads move between them), what the system says of
// their seeks (a hint only: the flag is wrong on many virtual and bridged
// disks), and whether a file's pages are in memory already (then nothing is
// read from the disk at all).
#ifndef DLC_CHECKSUM_PLATFORM_DISK_H_
#define DLC_CHECKSUM_PLATFORM_DISK_H_

#include <cstdint>
#include <string>

namespace dlc_checksum::platform {

// What the system says of a disk's seeks.
enum class SeekHint {
  kUnknown,  // it cannot say (a network, FUSE or overlay file system, a virtual device)
  kNone,     // solid state, as the disk itself says
  kPenalty,  // spinning, as the disk says: often wrongly (virtio, USB bridges, RAID)
};

// The physical disks a file system's device stands on.
struct DiskGroup {
  // The same for every device on the same disks: two partitions of one
  // disk, a volume over them. A device that cannot be resolved is a group of
  // its own ("dev:MAJOR:MINOR").
  std::string key;
  SeekHint hint = SeekHint::kUnknown;
};

// The group of the disk holding the file at `utf8_path`; `device` is its
// FileStatus::device.
//  - Linux: /sys/dev/block/MAJOR:MINOR, a partition read as its disk, and
//    device-mapper or md volumes as the disks under them (the hint says
//    kPenalty when any of them says rotational).
//  - Windows: the volume, with its StorageDeviceSeekPenaltyProperty.
DiskGroup disk_group(const std::string& utf8_path, std::uint64_t device);

// Linux's reading, from the sysfs tree at `sysfs_root` ("/sys"): tests give
// it one of their own.
DiskGroup sysfs_disk_group(const std::string& sysfs_root, std::uint64_t device);

// The share of the pages of the file at `utf8_path`, `size` bytes, that
// are in the page cache now, from 0 to 1 (1 for an empty file). 0 when the
// system cannot say.
double share_in_memory(const std::string& utf8_path, std::uint64_t size);

// Reads on the machine's disks (whole physical devices: not partitions,
// loop, RAM or stacked devices, which would count a read twice): those in
// flight now and those completed so far. `known` is false where the system
// does not say (outside Linux).
struct DiskReads {
  bool known = false;
  std::uint64_t in_flight = 0;
  std::uint64_t completed = 0;
};
DiskReads disk_reads();

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_DISK_H_
