// The DiskTimer of a batch's files on one disk: reads of a page at random
// places of them that are not in memory, timed on the steady clock; those
// at once on threads of their own, which end with the measure. The places
// are found and their files opened before the clock starts.
#ifndef DLC_CHECKSUM_BATCH_DISK_TIMER_H_
#define DLC_CHECKSUM_BATCH_DISK_TIMER_H_

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "batch/disk_choice.h"
#include "dlc/control.h"
#include "platform/file.h"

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

  std::int64_t time_reads(unsigned at_once) override;

 private:
  struct Place {
    std::unique_ptr<platform::ReadOnlyFile> file;
    std::uint64_t offset = 0;
  };
  // A page of the files not in memory, its file open; no file when none
  // was found in a few tries.
  Place find_place();

  std::vector<File> files;
  const ChecksumControl& control;
  std::mt19937_64 random;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_BATCH_DISK_TIMER_H_
