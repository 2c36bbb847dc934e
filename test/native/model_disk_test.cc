// A batch on a hard disk mounted for the test: model_disk_fs, a FUSE file
// system that charges a hard disk's seeks (as root, where /dev/fuse is;
// skipped with the reason elsewhere). A FUSE mount has no block device
// under it: nothing is known of the disk. The batch measures it, reads its
// files in turn, and gives the checksums a batch gives anywhere.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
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
  ~ModelDisk() { unmount(); }

  // Unmounts, and says whether the server, found when mounted, then ended:
  // one left running would outlive every run of the suite. Waits a minute at the most (a
  // hang guard, not a timing).
  bool unmount() {
    if (!mounted) return true;
    mounted = false;
    std::string output;
    run_command("umount '" + point.string() + "'", &output);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    if (server == 0) return false;
    while (running(server)) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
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
    server = server_of(at);
    return "";
  }

 private:
  // The server of the mount at `at` (it runs in the background, no child
  // of ours): the model_disk_fs process whose last argument is `at`.
  static pid_t server_of(const fs::path& at) {
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
      std::vector<std::string> arguments;
      for (std::string argument; std::getline(cmdline, argument, '\0');)
        arguments.push_back(argument);
      if (arguments.size() >= 3 && arguments[0] == DLC_MODEL_DISK_FS &&
          arguments.back() == at.string()) {
        return static_cast<pid_t>(std::stol(pid));
      }
    }
    return 0;
  }

  // Whether `pid` runs: an ended process that no one has reaped yet is a
  // zombie ('Z' after its name in /proc/PID/stat).
  static bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] != 'Z';
  }

  fs::path point;
  bool mounted = false;
  pid_t server = 0;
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
  EXPECT_TRUE(disk.unmount()) << "model_disk_fs was not found, or kept running after its unmount";
}

#else

TEST(ModelDisks, AnUnknownDiskThatSeeksIsMeasuredAndReadInTurn) {
  GTEST_SKIP() << "built without libfuse3 (Debian: fuse3 libfuse3-dev), or not on Linux";
}

#endif

}  // namespace
}  // namespace dlc_checksum::testing
