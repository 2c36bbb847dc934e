// Disks on POSIX systems: sysfs on Linux, nothing known elsewhere.
#include "platform/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace dlc_checksum::platform {
namespace {

// The first byte of a small sysfs file, or 0.
char first_byte(const std::string& path) {
  // A failed open or an empty read gives 0, which callers compare with '0' and '1' and so take as
  // saying nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char byte = 0;
  if (::read(fd, &byte, 1) != 1) byte = 0;
  ::close(fd);
  return byte;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string real_path(const std::string& path) {
  // realpath with a null buffer allocates the result, which the unique_ptr frees with free.
  // Failure gives an empty string, which disks_under takes as nothing to follow.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// The disks under a block device's folder in sysfs: a partition's disk,
// a volume's (device-mapper, md) disks; their names into `disks`, and
// whether any says it spins.
void disks_under(std::string folder, int depth, std::vector<std::string>* disks, bool* spins,
                 bool* known) {
  // The depth cap stops a loop of slaves links from recursing without end.
  if (folder.empty() || depth > 8) return;
  // A partition's folder holds a "partition" file and lies inside its disk's folder, so ".."
  // resolved gives the disk: sda1 is read as sda.
  if (exists(folder + "/partition")) folder = real_path(folder + "/..");
  const std::vector<std::string> under = entries_of(folder + "/slaves");
  // A stacked device lists the devices under it in slaves. Each of them is followed, and the
  // stacked device itself is never added.
  if (!under.empty()) {
    for (const std::string& name : under) {
      disks_under(real_path(folder + "/slaves/" + name), depth + 1, disks, spins, known);
    }
    return;
  }
  const std::size_t slash = folder.rfind('/');
  // The last part of the resolved folder is the disk's name: ".../block/sda" gives "sda".
  disks->push_back(slash == std::string::npos ? folder : folder.substr(slash + 1));
  const char rotational = first_byte(folder + "/queue/rotational");
  if (rotational == '1') *spins = true;
  // Only '0' or '1' counts. A missing file leaves the hint unknown.
  if (rotational == '0' || rotational == '1') *known = true;
}

}  // namespace

DiskGroup sysfs_disk_group(const std::string& sysfs_root, std::uint64_t device) {
  // The upper 32 bits become the first number and the lower 32 the second: (8 << 32) | 1 gives
  // "8:1".
  const std::string number =
      std::to_string(device >> 32) + ":" + std::to_string(device & 0xffffffffu);
  DiskGroup group;
  // This fallback key is kept whenever sysfs cannot resolve the device.
  group.key = "dev:" + number;
  const std::string folder = real_path(sysfs_root + "/dev/block/" + number);
  if (folder.empty()) return group;
  std::vector<std::string> disks;
  bool spins = false;
  bool known = false;
  disks_under(folder, 0, &disks, &spins, &known);
  if (disks.empty()) return group;
  // Sorting and dropping duplicates makes the same disks give the same key in any order: a volume
  // over sdb and sda, with sda reached twice, gives "sda+sdb".
  std::sort(disks.begin(), disks.end());
  disks.erase(std::unique(disks.begin(), disks.end()), disks.end());
  group.key.clear();
  for (const std::string& disk : disks) group.key += (group.key.empty() ? "" : "+") + disk;
  // One spinning disk makes the whole group kPenalty, even when the others say solid state.
  group.hint = spins ? SeekHint::kPenalty : known ? SeekHint::kNone : SeekHint::kUnknown;
  return group;
}

DiskGroup disk_group(const std::string& utf8_path, std::uint64_t device) {
  static_cast<void>(utf8_path);
#ifdef __linux__
  // A device of 0 means unknown in FileStatus, so sysfs is not asked, and the key becomes
  // "dev:0:0".
  if (device != 0) return sysfs_disk_group("/sys", device);
#endif
  DiskGroup group;
  group.key = "dev:" + std::to_string(device >> 32) + ":" + std::to_string(device & 0xffffffffu);
  return group;
}

double share_in_memory(const std::string& utf8_path, std::uint64_t size) {
  if (size == 0) return 1;
#ifdef __linux__
  // The cap keeps the size within size_t and keeps length + page - 1 from overflowing.
  if (size > SIZE_MAX / 2) return 0;
  const int fd = ::open(utf8_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  const auto length = static_cast<std::size_t>(size);
  void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return 0;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((length + page - 1) / page);
  std::size_t in_memory = 0;
  if (::mincore(mapped, length, pages.data()) == 0) {
    // Only the low bit of each mincore byte says whether the page is resident. If mincore fails,
    // the count stays 0 and the share is 0.
    for (const unsigned char page : pages) in_memory += page & 1;
  }
  ::munmap(mapped, length);
  // A 10000-byte file on 4096-byte pages spans 3 pages; with 2 of them resident, this gives about
  // 0.67.
  return static_cast<double>(in_memory) / static_cast<double>(pages.size());
#else
  static_cast<void>(utf8_path);
  return 0;
#endif
}

namespace {

// The whole text of a small file (sysfs, procfs), or "" when unreadable.
std::string small_file_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char buffer[4096];
  // One read of at most 4095 bytes; any longer text is cut off.
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// Whether /sys/block/NAME counts a read of its own: not a loop, RAM or
// stacked device (one whose reads its slaves count again).
bool physical_block_device(const std::string& name) {
  // rfind with position 0 is a prefix test: "loop0" and "zram1" are left out.
  if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0) {
    return false;
  }
  DIR* slaves = ::opendir(("/sys/block/" + name + "/slaves").c_str());
  // Without a slaves folder the device is not stacked, so it counts.
  if (slaves == nullptr) return true;
  bool any = false;
  while (const dirent* entry = ::readdir(slaves)) {
    if (entry->d_name[0] != '.') any = true;
  }
  ::closedir(slaves);
  return !any;
}

}  // namespace

DiskReads disk_reads() {
  DiskReads reads;
#ifdef __linux__
  // The names, read once: disks come and go seldom, and a read of
  // /sys/block for every sample would cost more than the sample.
  static const std::vector<std::string> disks = [] {
    std::vector<std::string> found;
    // The list is built once per process, so a disk added later is never counted.
    if (DIR* block = ::opendir("/sys/block")) {
      while (const dirent* entry = ::readdir(block)) {
        const std::string name = entry->d_name;
        if (name[0] != '.' && physical_block_device(name)) found.push_back("/sys/block/" + name);
      }
      ::closedir(block);
    }
    return found;
  }();
  for (const std::string& disk : disks) {
    // stat: reads completed first; inflight: "reads writes".
    unsigned long long completed = 0;
    unsigned long long in_flight = 0;
    // A disk where either file fails to parse is skipped whole, so both sums cover the same disks.
    if (std::sscanf(small_file_text(disk + "/stat").c_str(), "%llu", &completed) != 1 ||
        std::sscanf(small_file_text(disk + "/inflight").c_str(), "%llu", &in_flight) != 1) {
      continue;
    }
    reads.completed += completed;
    reads.in_flight += in_flight;
    // Set once any disk gives both numbers. Outside Linux, and where none does, it stays false.
    reads.known = true;
  }
#endif
  return reads;
}

}  // namespace dlc_checksum::platform
