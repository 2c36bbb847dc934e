// The DiskTimer of a batch's files on one disk: reads of a page at random
// places of them that are not in memory, timed on the steady clock; several
// at once on threads of its own, which end with the measure.
#ifndef DLC_CHECKSUM_BATCH_DISK_TIMER_H_
#define DLC_CHECKSUM_BATCH_DISK_TIMER_H_

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "batch/disk_choice.h"
#include "dlc/control.h"

namespace dlc_checksum {

class FileDiskTimer final : public DiskTimer {
 public:
  struct File {
    const std::string* path;
    std::uint64_t size;
  };
  // `files`: the disk's files that are not in memory. A stop asked through
  // `control` ends a measure at its next read.
  FileDiskTimer(std::vector<File> files, const ChecksumControl& control);

  std::int64_t time_reads(unsigned count, unsigned at_once) override;

 private:
  // One read of a page not in memory; false when none was found in a few
  // tries, or the read failed.
  bool read_one(std::mt19937_64& random);

  std::vector<File> files;
  const ChecksumControl& control;
  std::mt19937_64 random;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_BATCH_DISK_TIMER_H_
