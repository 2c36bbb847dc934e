// What the disk under a file costs to read: whether each seek costs a
// spinning disk's head movement, and whether a file's pages are in memory
// already (then nothing is read from the disk at all).
#ifndef DLC_CHECKSUM_PLATFORM_DISK_H_
#define DLC_CHECKSUM_PLATFORM_DISK_H_

#include <cstdint>
#include <string>

namespace dlc_checksum::platform {

// Whether the disk holding the file at `utf8_path` pays for seeks: a
// spinning disk, or a volume built on one. `device` is its FileStatus's.
// False when the system cannot say (a network or virtual file system).
//  - Linux: /sys/dev/block/MAJOR:MINOR/queue/rotational, a partition read
//    as its disk, and device-mapper or md volumes as their disks (any
//    spinning one counts).
//  - Windows: the volume's StorageDeviceSeekPenaltyProperty.
bool seek_penalty(const std::string& utf8_path, std::uint64_t device);

// Linux's reading, from the sysfs tree at `sysfs_root` ("/sys"), so that
// tests can give it one of their own. `device` as FileStatus has it.
bool sysfs_seek_penalty(const std::string& sysfs_root, std::uint64_t device);

// The share of the pages of the file at `utf8_path`, `size` bytes, that
// are in the page cache now, from 0 to 1 (1 for an empty file). 0 when the
// system cannot say.
double share_in_memory(const std::string& utf8_path, std::uint64_t size);

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_DISK_H_
