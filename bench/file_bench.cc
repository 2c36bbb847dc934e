// Whole-file checksum of the core against md5sum on the same file in the page
// cache, in alternating runs; the best run of each counts.
//   file_bench [FILE]   (default: a 1 GiB file made in the temp directory)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dlc/dlc.h"
#include "timing.h"

using namespace dlc_checksum;

namespace {

constexpr std::uintmax_t kDefaultSize = std::uintmax_t{1} << 30;
constexpr int kRounds = 5;

void make_file(const std::string& path, std::uintmax_t size) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == size) return;
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  unsigned x = 7;
  for (auto& c : block) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  for (std::uintmax_t written = 0; written < size; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path =
      argc > 1 ? argv[1]
               : (std::filesystem::temp_directory_path() / "dlc-checksum-bench-1GiB.bin").string();
  if (argc <= 1) make_file(path, kDefaultSize);
  const double mib = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);

  const DLC dlc("bench", "0", "v", "0", "", path, true);
  const std::string md5sum = "md5sum '" + path + "' >/dev/null";
  std::string checksum = dlc.checksum();  // warms the page cache

  double core_best = 1e9, md5sum_best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    core_best = std::min(core_best, seconds_of([&] { checksum = dlc.checksum(); }));
    md5sum_best = std::min(md5sum_best, seconds_of([&] {
                             if (std::system(md5sum.c_str()) != 0) std::exit(1);
                           }));
  }
  std::printf("Whole-file checksum of %.0f MiB in the page cache, best of %d alternating runs\n",
              mib, kRounds);
  std::printf("  DLC::checksum %8.1f MiB/s\n", mib / core_best);
  std::printf("  md5sum        %8.1f MiB/s\n", mib / md5sum_best);
  std::printf("  ratio core/md5sum: %.3fx\n", md5sum_best / core_best);
}
