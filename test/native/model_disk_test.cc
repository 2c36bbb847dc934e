// A batch on a hard disk mounted for the test: model_disk_fs, a FUSE file
// system that charges a hard disk's seeks (as root, where /dev/fuse is;
// skipped with the reason elsewhere). A FUSE mount has no block device
// under it: nothing is known of the disk. The batch measures it, reads its
// files in turn, and gives the checksums a batch gives anywhere.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/checksum_batch.h"
#include "batch_of.h"
#include "commands.h"
#include "dlc/dlc.h"
#include "dlc/feed.h"
#include "fixtures.h"

namespace dlc_checksum::testing {
namespace {

#if !defined(_WIN32) && defined(DLC_MODEL_DISK_FS)

// The model mounted over a folder's files, unmounted when it goes.
class ModelDisk {
 public:
  ~ModelDisk() {
    std::string output;
    if (mounted) run_command("umount '" + point.string() + "'", &output);
  }

  // Empty when mounted, else why not.
  std::string mount(const fs::path& source, const fs::path& at) {
    if (::geteuid() != 0) return "needs root (a FUSE mount)";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse here";
    point = at;
    fs::create_directories(at);
    std::string output;
    // Without -f it returns once mounted, and serves in the background.
    if (!run_command("'" DLC_MODEL_DISK_FS "' '" + source.string() + "' '" + at.string() + "'",
                     &output)) {
      return "model_disk_fs did not mount: " + output;
    }
    mounted = true;
    return "";
  }

 private:
  fs::path point;
  bool mounted = false;
};

std::string random_text(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(size, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

class ModelDisks : public FileTest {};

TEST_F(ModelDisks, AnUnknownDiskThatSeeksIsMeasuredAndReadInTurn) {
  const fs::path source = dir / "platter";
  fs::create_directories(source);
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) {
    names.push_back("pack" + std::to_string(i) + ".bin");
    std::ofstream(source / names.back(), std::ios::binary) << random_text((6 << 20) + i, i);
  }
  ModelDisk disk;
  const std::string why = disk.mount(source, dir / "disk");
  if (!why.empty()) GTEST_SKIP() << why;

  std::vector<DLC> dlcs;
  for (const std::string& name : names) {
    dlcs.emplace_back(name, "1", "v", "0", "p", (dir / "disk" / name).u8string(), true);
  }
  ChecksumBatch::Options options;
  options.threads = 3;
  ChecksumBatch batch = batch_of(dlcs, choose_md5_kernel("auto"), options);
  ChecksumControl control;
  std::vector<std::thread> pool;
  for (int t = 0; t < 3; ++t) pool.emplace_back([&] { batch.work(control); });
  for (std::thread& thread : pool) thread.join();

  for (std::size_t i = 0; i < dlcs.size(); ++i) {
    const BatchResult& result = batch.result(i);
    ASSERT_FALSE(result.failure) << result.failure->message;
    // The same DLC read from the folder under the mount.
    DLC under = dlcs[i];
    under.absolute_path = (source / names[i]).u8string();
    EXPECT_EQ(std::string(result.checksum, sizeof result.checksum), under.checksum()) << i;
  }
  const std::vector<std::string> decisions = batch.disk_decisions();
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_NE(decisions[0].find("the disk says unknown, a read takes"), std::string::npos)
      << decisions[0];
  EXPECT_NE(decisions[0].find(": in turn"), std::string::npos) << decisions[0];
  EXPECT_EQ(batch.split().disks_read_in_turn, 1u);
}

#else

TEST(ModelDisks, AnUnknownDiskThatSeeksIsMeasuredAndReadInTurn) {
  GTEST_SKIP() << "built without libfuse3 (Debian: fuse3 libfuse3-dev), or not on Linux";
}

#endif

}  // namespace
}  // namespace dlc_checksum::testing
