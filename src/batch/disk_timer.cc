#include "batch/disk_timer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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

FileDiskTimer::Place FileDiskTimer::find_place() {
  for (int attempt = 0; attempt < kTries && !files.empty(); ++attempt) {
    if (control.stop_requested()) break;
    const File& file = files[random() % files.size()];
    if (file.size < kPage) continue;
    const std::uint64_t offset = (random() % (file.size / kPage)) * kPage;
    Place place{std::make_unique<platform::ReadOnlyFile>(), offset};
    if (place.file->open(*file.path) != 0) continue;
    // Just this page: readahead would read more than what is timed.
    place.file->advise_random();
    if (place.file->page_in_memory(offset)) continue;
    return place;
  }
  return Place();
}

std::int64_t FileDiskTimer::time_reads(unsigned at_once) {
  std::vector<Place> places;
  for (unsigned k = 0; k < at_once; ++k) {
    places.push_back(find_place());
    if (!places.back().file) return -1;
  }
  std::atomic<bool> failed{false};
  const auto read = [&failed](Place& place) {
    unsigned char buffer[kPage];
    int error = 0;
    if (place.file->read_at(place.offset, buffer, sizeof buffer, &error) <= 0) failed = true;
  };
  const auto started = std::chrono::steady_clock::now();
  {
    // The others on threads of their own, which end with the measure.
    std::vector<std::thread> others;
    for (unsigned k = 1; k < at_once; ++k) others.emplace_back(read, std::ref(places[k]));
    read(places[0]);
    for (std::thread& other : others) other.join();
  }
  const auto ended = std::chrono::steady_clock::now();
  if (failed) return -1;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(ended - started).count();
}

}  // namespace dlc_checksum
