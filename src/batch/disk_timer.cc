#include "batch/disk_timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/file.h"

namespace dlc_checksum {
namespace {

// What one read takes: a page, where the disk's own block is smaller.
constexpr std::size_t kPage = 4096;
// Places tried for one that is not in memory, before giving up.
constexpr int kTries = 8;

}  // namespace

FileDiskTimer::FileDiskTimer(std::vector<File> files, const ChecksumControl& control)
    : files(std::move(files)), control(control), random(0x5eed) {}

bool FileDiskTimer::read_one(std::mt19937_64& source) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (control.stop_requested()) return false;
    const File& file = files[source() % files.size()];
    if (file.size < kPage) continue;
    const std::uint64_t offset = (source() % (file.size / kPage)) * kPage;
    platform::ReadOnlyFile open;
    if (open.open(*file.path) != 0) continue;
    // Just this page: readahead would read more than what is timed.
    open.advise_random();
    if (open.page_in_memory(offset)) continue;
    unsigned char buffer[kPage];
    int error = 0;
    return open.read_at(offset, buffer, sizeof buffer, &error) > 0;
  }
  return false;
}

std::int64_t FileDiskTimer::time_reads(unsigned count, unsigned at_once) {
  if (files.empty() || count == 0) return -1;
  at_once = std::max(1u, std::min(at_once, count));
  const auto started = std::chrono::steady_clock::now();
  std::atomic<bool> failed{false};
  if (at_once == 1) {
    for (unsigned k = 0; k < count && !failed; ++k) failed = !read_one(random);
  } else {
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < at_once; ++t) {
      const unsigned share = count / at_once + (t < count % at_once ? 1 : 0);
      readers.emplace_back([this, share, seed = random(), &failed] {
        std::mt19937_64 own(seed);
        for (unsigned k = 0; k < share && !failed; ++k) {
          if (!read_one(own)) failed = true;
        }
      });
    }
    for (std::thread& reader : readers) reader.join();
  }
  if (failed) return -1;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              started)
      .count();
}

}  // namespace dlc_checksum
