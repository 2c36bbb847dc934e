// The verification cache on real file systems, mounted for the test on a
// loop device (as root; skipped with the reason elsewhere): writes through
// a shared mapping, a power cut after the change time reached the journal,
// and another file system mounted in turn on the same device. Each time a
// batch with the cache must give what one without it gives.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch/checksum_batch.h"
#include "batch_of.h"
#include "cache/verification_cache.h"
#include "commands.h"
#include "dlc/dlc.h"
#include "dlc/feed.h"
#include "fixtures.h"

namespace dlc_checksum::testing {
namespace {

#ifndef _WIN32

// A file system made in an image and mounted on a loop device at `at`, or
// tmpfs. Kinds: ext4 (nanosecond times), ext4-seconds (128-byte inodes:
// whole seconds), xfs, btrfs, tmpfs.
class LoopMount {
 public:
  ~LoopMount() { unmount(); }

  // Empty when mounted, else why not.
  std::string mount(const std::string& kind, const fs::path& image, const fs::path& at) {
    if (::geteuid() != 0) return "needs root (loop devices and mounts)";
    point = at;
    fs::create_directories(at);
    std::string output;
    if (kind == "tmpfs") {
      if (!run_command("mount -t tmpfs -o size=64m tmpfs '" + at.string() + "'", &output)) {
        return "no tmpfs mount here: " + output;
      }
      mounted = true;
      return "";
    }
    if (const std::string why = make(kind, image); !why.empty()) return why;
    return attach(image, at);
  }

  // Mounts the file system an image holds already.
  std::string attach(const fs::path& image, const fs::path& at) {
    if (::geteuid() != 0) return "needs root (loop devices and mounts)";
    point = at;
    fs::create_directories(at);
    if (!run_command("losetup --find --show '" + image.string() + "'", &device)) {
      const std::string why = "no loop device here: " + device;
      device.clear();
      return why;
    }
    std::string output;
    if (!run_command("mount '" + device + "' '" + at.string() + "'", &output)) {
      return "cannot mount " + image.filename().string() + ": " + output;
    }
    mounted = true;
    return "";
  }

  // Makes a file system of `kind` in a new image.
  static std::string make(const std::string& kind, const fs::path& image) {
    std::ofstream(image).close();
    // XFS's least; the others take less (the images are sparse).
    fs::resize_file(image, (kind == "xfs" ? std::uintmax_t{320} : std::uintmax_t{128}) << 20);
    const std::string maker = kind == "ext4-seconds" ? "mkfs.ext4 -q -F -I 128"
                              : kind == "ext4"       ? "mkfs.ext4 -q -F"
                              : kind == "xfs"        ? "mkfs.xfs -q -f"
                                                     : "mkfs.btrfs -q -f";
    std::string output;
    if (!run_command(maker + " '" + image.string() + "'", &output)) {
      return "cannot make " + kind + " (xfsprogs, btrfs-progs): " + output;
    }
    return "";
  }

  // The same loop device and mount point, another image.
  std::string swap_image(const fs::path& image) {
    std::string output;
    if (!run_command("umount '" + point.string() + "'", &output)) return "umount: " + output;
    if (!run_command("losetup -d '" + device + "'", &output)) return "losetup -d: " + output;
    if (!run_command("losetup '" + device + "' '" + image.string() + "'", &output)) {
      return "losetup: " + output;
    }
    if (!run_command("mount '" + device + "' '" + point.string() + "'", &output)) {
      return "mount: " + output;
    }
    return "";
  }

  void unmount() {
    std::string output;
    if (mounted) run_command("umount '" + point.string() + "'", &output);
    if (!device.empty()) run_command("losetup -d '" + device + "'", &output);
    mounted = false;
    device.clear();
  }

 private:
  fs::path point;
  std::string device;
  bool mounted = false;
};

// Until the kernel's clock for file times has moved on from now, in whole
// seconds where a file system keeps no more: two changes then never share
// their times.
void next_tick(const std::string& kind) {
  if (kind != "ext4-seconds") {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return;
  }
  const auto second = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::this_thread::sleep_until(
      std::chrono::system_clock::time_point(second + std::chrono::seconds(1)) +
      std::chrono::milliseconds(20));
}

class Mounted : public FileTest {
 protected:
  // The checksum of each DLC through a batch with the cache at
  // `cache_path`, dated ahead of its files (they count as old at once).
  // `on_read`: told of each read, on the reading thread.
  std::vector<std::string> cached_batch(const std::vector<DLC>& dlcs,
                                        std::function<void()> on_read = nullptr,
                                        std::size_t* reused = nullptr) {
    ChecksumBatch::Options options;
    options.seek_penalty = ChecksumBatch::Options::SeekPenalty::kNever;
    options.cache.reset(new VerificationCache((dir / "mounted.cache").u8string(), 20000));
    options.started_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            (std::chrono::system_clock::now() + std::chrono::seconds(10)).time_since_epoch())
            .count();
    if (on_read) options.on_read = [on_read](std::size_t, std::uint64_t) { on_read(); };
    const std::shared_ptr<VerificationCache> cache = options.cache;
    ChecksumBatch batch = batch_of(dlcs, choose_md5_kernel("auto"), options);
    ChecksumControl control;
    batch.work(control);
    EXPECT_TRUE(cache->save().saved || !cache->needs_saving());
    if (reused != nullptr) *reused = batch.progress().reused;
    std::vector<std::string> results;
    for (std::size_t i = 0; i < dlcs.size(); ++i) {
      const BatchResult& result = batch.result(i);
      results.push_back(result.failure ? result.failure->message
                                       : std::string(result.checksum, sizeof result.checksum));
    }
    return results;
  }

  // What hashing gives now, without a cache.
  static std::vector<std::string> fresh(const std::vector<DLC>& dlcs) {
    std::vector<std::string> results;
    for (const DLC& dlc : dlcs) results.push_back(dlc.checksum());
    return results;
  }
};

// Stores through a shared mapping into a page already dirty move no time:
// a checksum stored then would be stale for good. After the cache stored
// one, and while it hashes: on every file system this kernel can mount.
// tmpfs, which never writes its pages back, is trusted with nothing.
TEST_F(Mounted, WritesThroughASharedMappingAreSeen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (loop devices and mounts)";
  std::string not_here;
  for (const std::string kind : {"ext4", "ext4-seconds", "xfs", "btrfs", "tmpfs"}) {
    SCOPED_TRACE(kind);
    LoopMount mount;
    const std::string why = mount.mount(kind, dir / (kind + ".img"), dir / kind);
    if (!why.empty()) {
      not_here += (not_here.empty() ? "" : "; ") + why;
      continue;
    }
    const std::string path = (dir / kind / "pack.bin").u8string();
    { std::ofstream(path, std::ios::binary) << std::string(1 << 16, 'a'); }
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    auto* mapped =
        static_cast<char*>(::mmap(nullptr, 1 << 16, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(mapped, MAP_FAILED);
    mapped[0] = 'b';  // the page's first store: it faults, and moves the times
    const std::vector<DLC> dlcs = {DLC("pack", "1", "v", "0", "p", path, true)};

    next_tick(kind);
    std::size_t reused = 0;
    EXPECT_EQ(cached_batch(dlcs), fresh(dlcs)) << "first batch";
    mapped[0] = 'c';  // after the checksum was stored
    EXPECT_EQ(cached_batch(dlcs, nullptr, &reused), fresh(dlcs)) << "a store after the batch";

    next_tick(kind);
    bool stored = false;
    const auto store_once = [&] {
      if (stored) return;
      stored = true;
      mapped[0] = 'd';  // in a page read already
    };
    // Its own result is of the bytes it read: what matters is what it
    // stored.
    cached_batch(dlcs, store_once);
    EXPECT_EQ(cached_batch(dlcs), fresh(dlcs)) << "after a store while hashed";
    EXPECT_EQ(cached_batch(dlcs, nullptr, &reused), fresh(dlcs));
    EXPECT_EQ(reused, kind == "tmpfs" ? 0u : 1u)
        << "tmpfs is never trusted; elsewhere a file left alone is answered";
    ::munmap(mapped, 1 << 16);
    ::close(fd);
  }
  if (!not_here.empty()) GTEST_SKIP() << "not every file system was tried: " << not_here;
}

// A rewrite in place without fsync: the journal commits the new change
// time while the bytes are still in memory. A copy of the disk then (a
// power cut) holds the old bytes under the new time: a checksum stored
// before must have been of bytes on the disk.
TEST_F(Mounted, APowerCutKeepsBytesAndTimesTogether) {
  LoopMount mount;
  const fs::path image = dir / "disk.img";
  const std::string why = mount.mount("ext4", image, dir / "disk");
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string path = (dir / "disk" / "pack.bin").u8string();
  const auto write = [&](const std::string& where, char byte, bool sync) {
    const int fd = ::open(where.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string bytes(1 << 16, byte);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (sync) ::fsync(fd);
    ::close(fd);
  };
  write(path, 'a', true);
  next_tick("ext4");
  write(path, 'b', false);  // in place: no block is allocated, nothing orders it
  write((dir / "disk" / "other").u8string(), 'o', true);  // commits the change time
  const std::vector<DLC> dlcs = {DLC("pack", "1", "v", "0", "p", path, true)};
  EXPECT_EQ(cached_batch(dlcs), fresh(dlcs));
  // The power cut: the disk as it is now, mounted in the original's place.
  const fs::path copy = dir / "after-the-cut.img";
  std::string output;
  ASSERT_TRUE(
      run_command("cp --sparse=always '" + image.string() + "' '" + copy.string() + "'", &output))
      << output;
  ASSERT_EQ(mount.swap_image(copy), "");
  EXPECT_EQ(cached_batch(dlcs), fresh(dlcs)) << "the stored checksum outlived its bytes";
}

// Two different file systems mounted in turn on one loop device, their
// files alike in everything the kernel reports (inode, size, times set the
// same): only the volume's own name tells them apart. (Clones of one image
// share even that: README, "Verification cache".)
TEST_F(Mounted, AnotherFileSystemOnTheSameDeviceIsAnother) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (loop devices and mounts)";
  std::string output;
  if (!run_command("command -v debugfs", &output)) GTEST_SKIP() << "no debugfs (e2fsprogs)";
  std::vector<fs::path> images;
  for (const char byte : {'x', 'y'}) {
    const fs::path content = dir / ("content-" + std::string(1, byte));
    fs::create_directories(content);
    std::ofstream(content / "pack.bin", std::ios::binary) << std::string(1 << 16, byte);
    const fs::path image = dir / ("volume-" + std::string(1, byte) + ".img");
    std::ofstream(image).close();
    fs::resize_file(image, std::uintmax_t{64} << 20);
    ASSERT_TRUE(run_command(
        "mkfs.ext4 -q -F -d '" + content.string() + "' '" + image.string() + "'", &output))
        << output;
    for (const char* field : {"mtime", "ctime", "atime"}) {
      ASSERT_TRUE(run_command("debugfs -w -R 'set_inode_field /pack.bin " + std::string(field) +
                                  " 20200101000000' '" + image.string() + "'",
                              &output))
          << output;
      ASSERT_TRUE(run_command("debugfs -w -R 'set_inode_field /pack.bin " + std::string(field) +
                                  "_extra 0' '" + image.string() + "'",
                              &output))
          << output;
    }
    images.push_back(image);
  }
  LoopMount mount;
  ASSERT_EQ(mount.attach(images[0], dir / "turns"), "");
  const std::string path = (dir / "turns" / "pack.bin").u8string();
  const std::vector<DLC> dlcs = {DLC("pack", "1", "v", "0", "p", path, true)};
  const std::vector<std::string> first = cached_batch(dlcs);
  EXPECT_EQ(first, fresh(dlcs));
  ASSERT_EQ(mount.swap_image(images[1]), "");
  EXPECT_NE(fresh(dlcs), first) << "the two volumes hold other bytes";
  EXPECT_EQ(cached_batch(dlcs), fresh(dlcs)) << "answered with the other volume's checksum";
}

#else

TEST(Mounted, NeedLinux) { GTEST_SKIP() << "loop devices and mounts are Linux's"; }

#endif

}  // namespace
}  // namespace dlc_checksum::testing
