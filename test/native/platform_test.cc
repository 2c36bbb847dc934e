// What the platform room tells of files: identities that change with every
// change a cache must see, file system trust, and shared files replaced
// whole under a lock.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures.h"
#include "platform/disk.h"
#include "platform/durable.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/identity.h"

namespace dlc_checksum::testing {
namespace {

using Platform = FileTest;

platform::FileIdentity identity_of(const std::string& path) {
  platform::FileIdentity identity;
  EXPECT_EQ(platform::identity_of_path(path, &identity), 0) << path;
  return identity;
}

// The path's identity is the open file's, and only regular files have one.
TEST_F(Platform, IdentityOfPathIsTheOpenFiles) {
  const std::string path = write_file("a.bin", "content");
  const platform::FileIdentity by_path = identity_of(path);
  platform::ReadOnlyFile file;
  ASSERT_EQ(file.open(path), 0);
  platform::FileIdentity open;
  ASSERT_EQ(file.identity(&open), 0);
  EXPECT_TRUE(by_path == open);
  EXPECT_EQ(by_path.size, 7u);
  platform::FileIdentity none;
  EXPECT_EQ(platform::identity_of_path(dir.u8string(), &none), platform::kNotRegularFile);
  EXPECT_EQ(platform::identity_of_path((dir / "missing").u8string(), &none), ENOENT);
}

// Each change that leaves the size, and even the modification time, as it
// was gives another identity: the change time moves, or the file is
// another.
TEST_F(Platform, IdentityChangesWithEveryChange) {
  const std::string path = write_file("a.bin", "12345678");
  const std::string other = write_file("b.bin", "abcdefgh");
  const platform::FileIdentity before = identity_of(path);
  const auto modified = fs::last_write_time(path);

  // Rewritten in place, the same size, the modification time put back.
  { std::ofstream(path, std::ios::binary | std::ios::in) << "87654321"; }
  fs::last_write_time(path, modified);
  EXPECT_TRUE(identity_of(path) != before) << "rewritten, time restored";

  // Replaced by rename with a file of the same size and time.
  const platform::FileIdentity rewritten = identity_of(path);
  fs::last_write_time(other, modified);
  fs::rename(other, path);
  EXPECT_TRUE(identity_of(path) != rewritten) << "replaced by rename";
}

// Trusted where the tests run on Linux (ext4, tmpfs, XFS or Btrfs); the
// answer elsewhere is whatever the volume is, but an answer.
TEST_F(Platform, FileSystemTrustIsKnown) {
  bool trusted = false;
  ASSERT_EQ(platform::trusted_file_system(dir.u8string(), &trusted), 0);
  platform::ReadOnlyFile file;
  ASSERT_EQ(file.open(write_file("a.bin", "x")), 0);
  bool open_trusted = !trusted;
  ASSERT_EQ(file.trusted_file_system(&open_trusted), 0);
  EXPECT_EQ(trusted, open_trusted);
}

// File systems whose times say nothing of their content, or are not known,
// are never trusted: on Linux, procfs and sysfs are at hand to show it.
TEST_F(Platform, FileSystemTrustRefusesOtherKinds) {
#ifndef __linux__
  GTEST_SKIP() << "the trusted kinds are named on Linux only";
#else
  for (const char* path : {"/proc/self/status", "/sys/kernel"}) {
    bool trusted = true;
    ASSERT_EQ(platform::trusted_file_system(path, &trusted), 0) << path;
    EXPECT_FALSE(trusted) << path;
  }
#endif
}

TEST_F(Platform, ReplaceFileLeavesTheNewFileAndNothingElse) {
  const std::string path = (dir / "cache.bin").u8string();
  ASSERT_EQ(platform::replace_file(path, "first"), 0);
  ASSERT_EQ(platform::replace_file(path, "second version"), 0);
  std::string bytes;
  ASSERT_EQ(platform::read_regular_file(path, 1024, &bytes), 0);
  EXPECT_EQ(bytes, "second version");
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    static_cast<void>(entry);
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  // A folder where the file should be stays a folder.
  fs::create_directory(dir / "folder");
  EXPECT_NE(platform::replace_file((dir / "folder").u8string(), "x"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST_F(Platform, ReadRegularFileRefusesWhatIsNoRegularFileOrTooLarge) {
  std::string bytes;
  EXPECT_EQ(platform::read_regular_file((dir / "missing").u8string(), 10, &bytes), ENOENT);
  EXPECT_EQ(platform::read_regular_file(dir.u8string(), 10, &bytes), platform::kNotRegularFile);
  EXPECT_EQ(platform::read_regular_file(write_file("big", "12345678901"), 10, &bytes), EFBIG);
  EXPECT_EQ(platform::read_regular_file(write_file("fits", "1234567890"), 10, &bytes), 0);
  EXPECT_EQ(bytes, "1234567890");
#ifndef _WIN32
  EXPECT_EQ(platform::read_regular_file("/dev/zero", 10, &bytes), platform::kNotRegularFile);
#endif
}

TEST_F(Platform, LeftoverTemporariesAreRemoved) {
  const std::string path = (dir / "cache.bin").u8string();
  write_file("cache.bin.tmp-123-0", "left by a killed process");
  write_file("cache.bin.tmp-456-7", "and another");
  write_file("other.bin.tmp-1-1", "not this cache's");
  platform::remove_leftover_temporaries(path);
  EXPECT_FALSE(fs::exists(dir / "cache.bin.tmp-123-0"));
  EXPECT_FALSE(fs::exists(dir / "cache.bin.tmp-456-7"));
  EXPECT_TRUE(fs::exists(dir / "other.bin.tmp-1-1"));
}

// One holder at a time, another open of the lock file included; the lock
// goes with its holder.
TEST_F(Platform, FileLockIsExclusive) {
  const std::string path = (dir / "cache.bin").u8string();
  {
    platform::FileLock first;
    ASSERT_EQ(first.lock(path, std::chrono::milliseconds(0)), 0);
    platform::FileLock second;
    EXPECT_EQ(second.lock(path, std::chrono::milliseconds(30)), EWOULDBLOCK);
  }
  platform::FileLock again;
  EXPECT_EQ(again.lock(path, std::chrono::milliseconds(0)), 0);
}

// A sysfs tree as Linux lays it out: a spinning disk with a partition, an
// NVMe disk with one, device-mapper volumes over each (one over another),
// and an md mirror over both disks.
TEST_F(Platform, SysfsSeekPenaltyFollowsVolumesToTheirDisks) {
#ifdef _WIN32
  GTEST_SKIP() << "sysfs is Linux's";
#else
  const fs::path sys = dir / "sys";
  const auto device = [&](const std::string& folder, const char* rotational) {
    fs::create_directories(sys / folder);
    if (rotational != nullptr) {
      fs::create_directories(sys / folder / "queue");
      std::ofstream(sys / folder / "queue" / "rotational") << rotational << "\n";
    }
  };
  const auto partition = [&](const std::string& folder) {
    fs::create_directories(sys / folder);
    std::ofstream(sys / folder / "partition") << "1\n";
  };
  const auto slave = [&](const std::string& volume, const std::string& under) {
    fs::create_directories(sys / volume / "slaves");
    fs::create_directory_symlink(sys / under, sys / volume / "slaves" / fs::path(under).filename());
  };
  const auto number = [&](unsigned major, unsigned minor, const std::string& folder) {
    fs::create_directories(sys / "dev" / "block");
    fs::create_directory_symlink(
        sys / folder,
        sys / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)));
  };
  device("devices/ata1/block/sda", "1");
  partition("devices/ata1/block/sda/sda1");
  device("devices/nvme/block/nvme0n1", "0");
  partition("devices/nvme/block/nvme0n1/nvme0n1p2");
  // Volumes over other devices say 0 themselves, whatever is under them.
  device("devices/virtual/block/dm-0", "0");
  slave("devices/virtual/block/dm-0", "devices/ata1/block/sda/sda1");
  device("devices/virtual/block/dm-1", "0");
  slave("devices/virtual/block/dm-1", "devices/nvme/block/nvme0n1/nvme0n1p2");
  device("devices/virtual/block/dm-2", "0");
  slave("devices/virtual/block/dm-2", "devices/virtual/block/dm-0");
  device("devices/virtual/block/md0", "0");
  slave("devices/virtual/block/md0", "devices/ata1/block/sda");
  slave("devices/virtual/block/md0", "devices/nvme/block/nvme0n1");
  device("devices/virtual/block/zram0", nullptr);
  number(8, 0, "devices/ata1/block/sda");
  number(8, 1, "devices/ata1/block/sda/sda1");
  number(259, 0, "devices/nvme/block/nvme0n1");
  number(259, 1, "devices/nvme/block/nvme0n1/nvme0n1p2");
  number(253, 0, "devices/virtual/block/dm-0");
  number(253, 1, "devices/virtual/block/dm-1");
  number(253, 2, "devices/virtual/block/dm-2");
  number(9, 0, "devices/virtual/block/md0");
  number(252, 0, "devices/virtual/block/zram0");
  const struct {
    const char* what;
    unsigned major, minor;
    bool seek_penalty;
  } cases[] = {
      {"a spinning disk", 8, 0, true},
      {"its partition", 8, 1, true},
      {"an NVMe disk", 259, 0, false},
      {"its partition", 259, 1, false},
      {"device-mapper over the spinning partition", 253, 0, true},
      {"device-mapper over the NVMe partition", 253, 1, false},
      {"device-mapper over device-mapper over the spinning disk", 253, 2, true},
      {"an md mirror over both disks", 9, 0, true},
      {"a device that does not say", 252, 0, false},
      {"a number with no block device (tmpfs, btrfs, overlayfs)", 0, 45, false},
  };
  for (const auto& c : cases) {
    const std::uint64_t number = static_cast<std::uint64_t>(c.major) << 32 | c.minor;
    EXPECT_EQ(platform::sysfs_seek_penalty(sys.string(), number), c.seek_penalty) << c.what;
  }
#endif
}

// A file just written is in the page cache; an empty one always is.
TEST_F(Platform, ShareInMemoryOfAFileJustWritten) {
#ifndef __linux__
  GTEST_SKIP() << "only Linux says which pages are in memory";
#else
  const std::string file = write_file("warm.bin", std::string(1 << 20, 'w'));
  EXPECT_EQ(platform::share_in_memory(file, 1 << 20), 1.0);
  EXPECT_EQ(platform::share_in_memory(write_file("empty.bin", ""), 0), 1.0);
  EXPECT_EQ(platform::share_in_memory((dir / "missing.bin").string(), 10), 0.0);
#endif
}

}  // namespace
}  // namespace dlc_checksum::testing
