// What the platform room tells of files: identities that change with every
// change a cache must see, file systems and their trust, and shared files
// replaced whole under a lock, through no link, trusted only where no other
// user can write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "platform/disk.h"
#include "platform/durable.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/identity.h"
#include "platform/path.h"
#ifdef _WIN32
#include "platform/win/handle.h"
#endif

namespace dlc_checksum::testing {
namespace {

using Platform = FileTest;

#ifdef _WIN32
// Long paths go to the file functions in the \\?\ namespace, as Node's
// path.toNamespacedPath gives them; short ones, and paths in a namespace
// already, as they are.
TEST(WindowsPaths, LongOnesAreNamespaced) {
  const std::string a300(300, 'a');
  wchar_t folder[4096];
  const DWORD length = ::GetCurrentDirectoryW(4096, folder);
  ASSERT_GT(length, 0u);
  const std::wstring cwd(folder, length);
  const std::wstring w300(300, L'a');
  const std::vector<std::pair<std::string, std::wstring>> rows = {
      {"C:\\Games\\season.pak", L"C:\\Games\\season.pak"},
      {"C:\\Games\\" + a300, L"\\\\?\\C:\\Games\\" + w300},
      {"C:/Games/x/../" + a300, L"\\\\?\\C:\\Games\\" + w300},
      {"\\\\server\\share\\" + a300, L"\\\\?\\UNC\\server\\share\\" + w300},
      {"\\\\?\\C:\\" + a300, L"\\\\?\\C:\\" + w300},
      {"\\\\.\\NUL", L"\\\\.\\NUL"},
      {"rel\\" + a300, L"\\\\?\\" + cwd + (cwd.back() == L'\\' ? L"" : L"\\") + L"rel\\" + w300},
  };
  for (const auto& [path, expected] : rows) {
    EXPECT_TRUE(platform::namespaced(path) == expected) << path;
  }
  // Resolved whole, not cut at _MAX_PATH.
  EXPECT_EQ(platform::resolve_path("C:\\Games\\" + a300), "C:\\Games\\" + a300);
}
#endif

platform::FileIdentity identity_of(const std::string& path) {
  platform::FileIdentity identity;
  EXPECT_EQ(platform::identity_of_path(path, &identity), 0) << path;
  return identity;
}

// The path's identity is the open file's (the volume's own name asked
// apart, once for each volume), and only regular files have one.
TEST_F(Platform, IdentityOfPathIsTheOpenFiles) {
  const std::string path = write_file("a.bin", "content");
  platform::FileIdentity by_path = identity_of(path);
  platform::FileSystem file_system;
  ASSERT_EQ(platform::file_system_of(path, &file_system), 0);
  std::memcpy(by_path.volume_id, file_system.volume_id, sizeof by_path.volume_id);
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

// The same answer for a path and for the file open there; on Linux a
// volume's own name is never left empty.
TEST_F(Platform, FileSystemIsKnown) {
  const std::string path = write_file("a.bin", "x");
  platform::FileSystem by_path;
  ASSERT_EQ(platform::file_system_of(path, &by_path), 0);
  platform::ReadOnlyFile file;
  ASSERT_EQ(file.open(path), 0);
  platform::FileSystem open;
  ASSERT_EQ(file.file_system(&open), 0);
  EXPECT_EQ(by_path.trusted, open.trusted);
  EXPECT_EQ(std::memcmp(by_path.volume_id, open.volume_id, sizeof open.volume_id), 0);
#ifdef __linux__
  const unsigned char empty[platform::kVolumeIdSize] = {};
  EXPECT_NE(std::memcmp(by_path.volume_id, empty, sizeof empty), 0);
#endif
}

// File systems whose times say nothing of their content, or whose pages a
// mapping may store into unseen, are never trusted: on Linux, procfs, sysfs
// and tmpfs (/dev/shm) are at hand to show it.
TEST_F(Platform, FileSystemTrustRefusesOtherKinds) {
#ifndef __linux__
  GTEST_SKIP() << "the trusted kinds are named on Linux only";
#else
  for (const char* path : {"/proc/self/status", "/sys/kernel", "/dev/shm"}) {
    if (!fs::exists(path)) continue;
    platform::FileSystem file_system;
    file_system.trusted = true;
    ASSERT_EQ(platform::file_system_of(path, &file_system), 0) << path;
    EXPECT_FALSE(file_system.trusted) << path;
  }
#endif
}

// A file opened for reading is flushed: POSIX allows it, and with it a
// cache knows no page of it is dirty.
TEST_F(Platform, FlushDataThroughAFileOpenForReading) {
  platform::ReadOnlyFile file;
  ASSERT_EQ(file.open(write_file("a.bin", "dirty")), 0);
#ifdef _WIN32
  EXPECT_EQ(file.flush_data(), ENOTSUP);
#else
  EXPECT_EQ(file.flush_data(), 0);
#endif
}

// A started write-back looks at every page of the file: one dirty page, the
// first or the last (holding the file's one last byte), makes the file due;
// a clean file is left alone.
TEST_F(Platform, StartedWriteBackSeesADirtyPageAnywhere) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows cannot write back a file opened for reading: nothing is ever due";
#else
  {
    platform::ReadOnlyFile probe;
    ASSERT_EQ(probe.open(write_file("probe.bin", std::string(4096, 'p'))), 0);
    bool due = false;
    if (probe.start_write_back(4096, &due) != 0 || !due) {
      GTEST_SKIP() << "this system cannot say which pages are dirty: every file is written back "
                      "whole, nothing is left due";
    }
  }
  const std::uint64_t size = 16 * 4096 + 1;
  struct Case {
    const char* what;
    long dirty_at;  // -1: nowhere
  };
  const Case cases[] = {{"clean", -1}, {"first page dirty", 0}, {"last page dirty", size - 1}};
  for (const Case& c : cases) {
    const std::string path = write_file("pages.bin", std::string(size, 'a'));
    platform::ReadOnlyFile file;
    ASSERT_EQ(file.open(path), 0);
    ASSERT_EQ(file.write_back(), 0);
    if (c.dirty_at >= 0) {
      const int writer = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(writer, 0);
      ASSERT_EQ(::pwrite(writer, "b", 1, c.dirty_at), 1);
      ::close(writer);
    }
    bool due = c.dirty_at < 0;
    EXPECT_EQ(file.start_write_back(size, &due), 0) << c.what;
    EXPECT_EQ(due, c.dirty_at >= 0) << c.what;
  }
#endif
}

// Errors by the names Node gives them; on Windows, libuv's table of
// Windows' own, with UNKNOWN for what it does not name.
TEST(ErrorNames, AreNodes) {
  EXPECT_STREQ(platform::error_code_name(ENOSPC), "ENOSPC");
  EXPECT_STREQ(platform::error_code_name(EPERM), "EPERM");
  EXPECT_STREQ(platform::error_code_name(platform::kUnknownError), "UNKNOWN");
  EXPECT_EQ(platform::error_message(platform::kUnknownError), "unknown error");
  EXPECT_STREQ(platform::error_code_name(platform::kNotRegularFile), "EFTYPE");
#ifdef _WIN32
  const struct {
    DWORD windows;
    const char* node;
  } table[] = {
      {ERROR_FILE_NOT_FOUND, "ENOENT"},
      {ERROR_DIRECTORY, "ENOENT"},
      {ERROR_ACCESS_DENIED, "EPERM"},
      {ERROR_NOACCESS, "EACCES"},
      {ERROR_DISK_FULL, "ENOSPC"},
      {ERROR_HANDLE_DISK_FULL, "ENOSPC"},
      {ERROR_SHARING_VIOLATION, "EBUSY"},
      {ERROR_TOO_MANY_OPEN_FILES, "EMFILE"},
      {ERROR_INVALID_FUNCTION, "EISDIR"},
      {ERROR_BAD_NETPATH, "UNKNOWN"},
      {12345, "UNKNOWN"},
  };
  for (const auto& row : table) {
    EXPECT_STREQ(platform::error_code_name(platform::errno_of_win32(row.windows)), row.node)
        << row.windows;
  }
#endif
}

// Shared files, through a folder opened once.
class SharedFiles : public FileTest {
 protected:
  std::string read(platform::SharedFile& file, int* error = nullptr) {
    std::string bytes;
    const int result = file.read(1024, [&bytes](const char* data, std::size_t size) {
      bytes.append(data, size);
      return true;
    });
    if (error != nullptr) *error = result;
    return bytes;
  }
  static int write(platform::SharedFile& file, const std::string& bytes) {
    return file.replace(
        [&bytes](const platform::WritePiece& piece) { return piece(bytes.data(), bytes.size()); });
  }
};

TEST_F(SharedFiles, ReplaceLeavesTheNewFileAndNothingElse) {
  platform::SharedFile file;
  ASSERT_EQ(file.open((dir / "cache.bin").u8string()), 0);
  ASSERT_EQ(write(file, "first"), 0);
  ASSERT_EQ(write(file, "second version"), 0);
  EXPECT_EQ(read(file), "second version");
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    static_cast<void>(entry);
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  // A folder where the file should be stays a folder.
  fs::create_directory(dir / "folder");
  platform::SharedFile folder;
  ASSERT_EQ(folder.open((dir / "folder").u8string()), 0);
  EXPECT_NE(write(folder, "x"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST_F(SharedFiles, ReadRefusesWhatIsNoRegularFileOrTooLarge) {
  const auto read_at = [&](const std::string& path, std::size_t most, std::string* bytes) {
    platform::SharedFile file;
    EXPECT_EQ(file.open(path), 0) << path;
    bytes->clear();
    return file.read(most, [bytes](const char* data, std::size_t size) {
      bytes->append(data, size);
      return true;
    });
  };
  std::string bytes;
  EXPECT_EQ(read_at((dir / "missing").u8string(), 10, &bytes), ENOENT);
  fs::create_directory(dir / "folder");
  EXPECT_EQ(read_at((dir / "folder").u8string(), 10, &bytes), platform::kNotRegularFile);
  EXPECT_EQ(read_at(write_file("big", "12345678901"), 10, &bytes), EFBIG);
  EXPECT_EQ(read_at(write_file("fits", "1234567890"), 10, &bytes), 0);
  EXPECT_EQ(bytes, "1234567890");
#ifndef _WIN32
  EXPECT_EQ(read_at("/dev/zero", 10, &bytes), platform::kNotRegularFile);
#endif
}

// The reader stops when told: a file known to be no cache is not read on.
TEST_F(SharedFiles, ReadStopsWhenTheReaderSaysSo) {
  platform::SharedFile file;
  ASSERT_EQ(file.open(write_file("long", std::string(3 * platform::kSharedFilePiece, 'x'))), 0);
  int pieces = 0;
  EXPECT_EQ(file.read(SIZE_MAX, [&pieces](const char*, std::size_t) { return ++pieces < 1; }), 0);
  EXPECT_EQ(pieces, 1);
}

// A symbolic link at the file's name, its lock's or a temporary's is never
// followed: the link's target is neither read, created, locked nor
// written, whoever made the link.
TEST_F(SharedFiles, LinksAtEveryNameAreRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "making links needs a privilege under Windows";
#else
  const std::string target = write_file("target", "not the cache's");
  const std::string absent = (dir / "absent").u8string();
  fs::create_symlink(target, dir / "cache.bin");
  fs::create_symlink(absent, dir / "other.bin.lock");
  platform::SharedFile linked;
  ASSERT_EQ(linked.open((dir / "cache.bin").u8string()), 0);
  int error = 0;
  read(linked, &error);
  EXPECT_EQ(error, platform::kNotRegularFile);
  platform::FileIdentity identity;
  EXPECT_EQ(linked.identity(&identity), platform::kNotRegularFile);
  platform::SharedFile locked;
  ASSERT_EQ(locked.open((dir / "other.bin").u8string()), 0);
  platform::FileLock lock;
  EXPECT_EQ(locked.try_lock(&lock), platform::kNotRegularFile);
  EXPECT_FALSE(fs::exists(absent)) << "the lock's link made its target";
  std::string content;
  std::ifstream(target) >> content;
  EXPECT_EQ(content, "not");
#endif
}

// Trusted only where no other user could change the file: a table of
// folders and files, by their modes, their groups and links (and owners,
// as root).
TEST_F(SharedFiles, TrustedOnlyWhereNoOtherUserCanWrite) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows' access lists are not read";
#else
  const bool root = ::geteuid() == 0;
  // Root's primary group, named root and listing nobody: root's private
  // group, as a umask of 002 leaves a user's folders group-writable.
  const ::group* root_group = ::getgrgid(0);
  const bool root_group_private = root_group != nullptr &&
                                  std::string(root_group->gr_name) == "root" &&
                                  root_group->gr_mem[0] == nullptr;
  constexpr int kKeepGroup = -1;
  constexpr int kSharedGroup = 65534;  // nogroup: nobody's own
  struct Case {
    const char* what;
    fs::perms folder;
    fs::perms file;  // none: no file
    bool trusted;
    int folder_group = kKeepGroup;
    bool hard_link = false;
  };
  using fs::perms;
  const perms owner = perms::owner_all;
  const perms shared = perms::owner_all | perms::group_all | perms::others_all;
  const perms file = perms::owner_read | perms::owner_write;
  std::vector<Case> cases = {
      {"a private folder, no file yet", owner, perms::none, true},
      {"a private folder and file", owner, file, true},
      {"a folder others can write", shared, file, false},
      {"a sticky folder others can write (as /tmp)", shared | perms::sticky_bit, file, true},
      {"a file others can write", owner, file | perms::others_write, false},
      {"a file its group can write", owner, file | perms::group_write, false},
      {"a file with another name", owner, file, false, kKeepGroup, true},
  };
  // Which groups are private depends on the user: as root, known ones.
  if (root) {
    cases.push_back({"a folder a shared group can write", owner | perms::group_write, file, false,
                     kSharedGroup});
    if (root_group_private) {
      cases.push_back({"a folder its owner's private group can write",
                       owner | perms::group_write | perms::group_read | perms::group_exec, file,
                       true, 0});
    }
  }
  for (const Case& c : cases) {
    const fs::path folder = dir / "trust";
    fs::create_directory(folder);
    if (c.file != perms::none) {
      std::ofstream(folder / "cache.bin") << "x";
      fs::permissions(folder / "cache.bin", c.file);
      if (c.hard_link) fs::create_hard_link(folder / "cache.bin", dir / "elsewhere.bin");
    }
    if (c.folder_group != kKeepGroup) {
      ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), c.folder_group), 0);
    }
    fs::permissions(folder, c.folder);
    platform::SharedFile shared_file;
    ASSERT_EQ(shared_file.open((folder / "cache.bin").u8string()), 0);
    EXPECT_EQ(shared_file.untrusted_because().empty(), c.trusted) << c.what;
    fs::permissions(folder, owner);
    fs::remove_all(folder);
    fs::remove(dir / "elsewhere.bin");
  }
  if (!root) return;
  // Another user's file, or folder: the nobody user's ID.
  const unsigned other = 65534;
  fs::create_directory(dir / "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), other, other), 0);
  platform::SharedFile in_theirs;
  ASSERT_EQ(in_theirs.open((dir / "theirs" / "cache.bin").u8string()), 0);
  EXPECT_EQ(in_theirs.untrusted_because(), "its folder belongs to another user");
  std::ofstream(dir / "cache.bin") << "x";
  ASSERT_EQ(::chown((dir / "cache.bin").c_str(), other, other), 0);
  platform::SharedFile theirs;
  ASSERT_EQ(theirs.open((dir / "cache.bin").u8string()), 0);
  EXPECT_EQ(theirs.untrusted_because(), "it belongs to another user");
#endif
}

// What is read or locked is judged as opened, not by what was at the name
// a moment before: another user may rename a file into place in between.
// Each case puts a file at the name after the names were checked; reading
// it or locking it is refused, and nothing of it is read.
TEST_F(SharedFiles, WhatIsReadOrLockedIsJudgedAsOpened) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows' access lists are not read";
#else
  struct Case {
    const char* what;
    fs::perms mode;
    int owner;  // -1: this process's user
    bool hard_link;
    const char* why;
  };
  using fs::perms;
  const perms mine = perms::owner_read | perms::owner_write;
  std::vector<Case> cases = {
      {"writable by others", mine | perms::others_write | perms::others_read, -1, false,
       "other users can write to it"},
      {"with another name", mine, -1, true, "it has another name (a hard link)"},
  };
  if (::geteuid() == 0)
    cases.push_back({"another user's", mine, 65534, false, "it belongs to another user"});
  for (const Case& c : cases) {
    for (const bool lock : {false, true}) {
      const fs::path folder = dir / "planted";
      fs::create_directory(folder);
      platform::SharedFile file;
      ASSERT_EQ(file.open((folder / "cache.bin").u8string()), 0);
      ASSERT_EQ(file.untrusted_because(), "") << c.what;
      const fs::path at = folder / (lock ? std::string("cache.bin") + platform::kLockSuffix
                                         : std::string("cache.bin"));
      std::ofstream(dir / "forged") << "forged";
      fs::permissions(dir / "forged", c.mode);
      if (c.owner >= 0) {
        ASSERT_EQ(::chown((dir / "forged").c_str(), c.owner, c.owner), 0);
      }
      if (c.hard_link) fs::create_hard_link(dir / "forged", dir / "forged-too");
      fs::rename(dir / "forged", at);
      std::string why;
      if (lock) {
        platform::FileLock held;
        EXPECT_EQ(file.try_lock(&held, &why), platform::kUntrusted) << c.what;
        EXPECT_EQ(why, std::string("its lock cache.bin.lock is not its own: ") + c.why) << c.what;
      } else {
        std::string bytes;
        const int error = file.read(
            1024,
            [&bytes](const char* data, std::size_t size) {
              bytes.append(data, size);
              return true;
            },
            nullptr, &why);
        EXPECT_EQ(error, platform::kUntrusted) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        EXPECT_EQ(bytes, "") << c.what;
      }
      fs::remove_all(folder);
      fs::remove(dir / "forged-too");
    }
  }
#endif
}

TEST_F(SharedFiles, LeftoverTemporariesAreRemoved) {
  write_file(std::string("cache.bin") + platform::kTemporaryMark + "123-0",
             "left by a killed process");
  write_file(std::string("cache.bin") + platform::kTemporaryMark + "456-7", "and another");
  write_file(std::string("other.bin") + platform::kTemporaryMark + "1-1", "not this cache's");
  platform::SharedFile file;
  ASSERT_EQ(file.open((dir / "cache.bin").u8string()), 0);
  file.remove_leftover_temporaries();
  EXPECT_FALSE(fs::exists(dir / "cache.bin.tmp-123-0"));
  EXPECT_FALSE(fs::exists(dir / "cache.bin.tmp-456-7"));
  EXPECT_TRUE(fs::exists(dir / "other.bin.tmp-1-1"));
}

// One holder at a time, another open of the lock file included; the lock
// goes with its holder.
TEST_F(SharedFiles, FileLockIsExclusive) {
  platform::SharedFile file;
  ASSERT_EQ(file.open((dir / "cache.bin").u8string()), 0);
  {
    platform::FileLock first;
    ASSERT_EQ(file.try_lock(&first), 0);
    platform::FileLock second;
    EXPECT_EQ(file.try_lock(&second), EWOULDBLOCK);
  }
  platform::FileLock again;
  EXPECT_EQ(file.try_lock(&again), 0);
}

// A sysfs tree as Linux lays it out: a spinning disk with a partition, an
// NVMe disk with one, device-mapper volumes over each (one over another),
// and an md mirror over both disks. Each device is grouped with the disks
// under it, and says what they say of seeks.
TEST_F(Platform, SysfsGroupsDevicesByTheDisksUnderThem) {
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
  using Hint = platform::SeekHint;
  const struct {
    const char* what;
    unsigned major, minor;
    const char* group;
    Hint hint;
  } cases[] = {
      {"a spinning disk", 8, 0, "sda", Hint::kPenalty},
      {"its partition: the same disk", 8, 1, "sda", Hint::kPenalty},
      {"an NVMe disk", 259, 0, "nvme0n1", Hint::kNone},
      {"its partition", 259, 1, "nvme0n1", Hint::kNone},
      {"device-mapper over the spinning partition", 253, 0, "sda", Hint::kPenalty},
      {"device-mapper over the NVMe partition", 253, 1, "nvme0n1", Hint::kNone},
      {"device-mapper over device-mapper over the spinning disk", 253, 2, "sda", Hint::kPenalty},
      {"an md mirror over both disks", 9, 0, "nvme0n1+sda", Hint::kPenalty},
      {"a device that does not say", 252, 0, "zram0", Hint::kUnknown},
      {"a number with no block device (tmpfs, btrfs, overlayfs)", 0, 45, "dev:0:45",
       Hint::kUnknown},
  };
  for (const auto& c : cases) {
    const std::uint64_t number = static_cast<std::uint64_t>(c.major) << 32 | c.minor;
    const platform::DiskGroup group = platform::sysfs_disk_group(sys.string(), number);
    EXPECT_EQ(group.key, c.group) << c.what;
    EXPECT_EQ(group.hint, c.hint) << c.what;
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
