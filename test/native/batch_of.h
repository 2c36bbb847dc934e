// The batch of some DLC records, laid out as the binding lays out what
// JavaScript read: every record's head one after the other, and an entry
// for each with its head's place and its file.
#ifndef DLC_CHECKSUM_TEST_BATCH_OF_H_
#define DLC_CHECKSUM_TEST_BATCH_OF_H_

#include <string>
#include <utility>
#include <vector>

#include "batch/checksum_batch.h"
#include "dlc/dlc.h"
#include "dlc/feed.h"

namespace dlc_checksum::testing {

inline ChecksumBatch batch_of(const std::vector<DLC>& dlcs, const MD5Kernel& kernel,
                              ChecksumBatch::Options options) {
  std::string heads;
  std::vector<ChecksumBatch::Entry> entries;
  for (const DLC& dlc : dlcs) {
    const std::string head = message_head(dlc);
    entries.push_back({heads.size(), head.size(), dlc.absolute_path});
    heads += head;
  }
  return ChecksumBatch(std::move(heads), std::move(entries), kernel, std::move(options));
}

}  // namespace dlc_checksum::testing

#endif  // DLC_CHECKSUM_TEST_BATCH_OF_H_
