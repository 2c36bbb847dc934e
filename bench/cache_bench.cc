// Saving and loading a verification cache of 100,000 entries (heads and
// paths of the size a real install has), in milliseconds: min / median /
// max of rounds. The goal: under 100 ms each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/verification_cache.h"
#include "timing.h"

using namespace dlc_checksum;

namespace {

constexpr int kEntries = 100000;
constexpr int kRounds = 5;

// Takes the times by value, so sorting leaves the caller's list as it was.
void print(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%-34s %7.1f / %7.1f / %7.1f ms\n", what, times.front() * 1000,
              times[times.size() / 2] * 1000, times.back() * 1000);
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / "dlc-cache-bench";
  fs::create_directories(folder);
  const std::string path = (folder / "100k.cache").string();
  std::vector<double> saves, loads;
  for (int round = 0; round < kRounds; ++round) {
    // Removing the file makes each round's load start from no cache, and each save write only this
    // round's entries.
    fs::remove(path);
    VerificationCache cache(path, 20000);
    cache.load();
    for (int i = 0; i < kEntries; ++i) {
      const std::string head = "DLC number " + std::to_string(i) + "12dlc/" + std::to_string(i) +
                               "1234560vesk-" + std::to_string(i) + "base-gamey";
      const std::string file = "/games/example/dlc/content-pack-" + std::to_string(i) + ".pak";
      platform::FileIdentity identity;
      identity.volume = 66306;
      // The three low bytes of i keep every identity distinct up to 2^24. For example, 70000
      // (0x11170) gives the bytes 0x70, 0x11, 0x01.
      identity.file_id[0] = static_cast<unsigned char>(i);
      identity.file_id[1] = static_cast<unsigned char>(i >> 8);
      identity.file_id[2] = static_cast<unsigned char>(i >> 16);
      identity.size = 1000u + static_cast<unsigned>(i);
      identity.modified = identity.changed = 1700000000000000000LL + i;
      // 0100000 is the POSIX regular-file type bit of st_mode.
      identity.type = 0100000;
      // Only the digest's first byte varies; the other 15 are zero.
      const unsigned char digest[16] = {static_cast<unsigned char>(i)};
      cache.store(head.data(), head.size(), file, identity, digest);
    }
    // Only save is timed; filling the cache above is not.
    saves.push_back(seconds_of([&] { cache.save(); }));
    // The timing covers building, loading and destroying a second cache. The size check reports
    // any entry that did not survive the save and the load.
    loads.push_back(seconds_of([&] {
      VerificationCache loaded(path, 20000);
      loaded.load();
      if (loaded.size() != kEntries) std::printf("lost entries: %zu\n", loaded.size());
    }));
  }
  std::printf("a cache of %d entries (%.1f MiB)\n", kEntries,
              static_cast<double>(fs::file_size(path)) / (1 << 20));
  print("save (merge, write, fsync, rename)", saves);
  print("load (read, digest, entries)", loads);
  // Setting KEEP in the environment leaves the folder and its cache file behind.
  if (!std::getenv("KEEP")) fs::remove_all(folder);
  return 0;
}
