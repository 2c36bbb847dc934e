// The DLC file: only regular files are read, whole, with progress and stop
// requests between reads; what cannot be hashed feeds nothing or is refused
// with its code; a read error and a file that shrinks are errors.
#include "dlc/dlc_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dlc/dlc.h"
#include "dlc/failure.h"
#include "expected.h"
#include "fixtures.h"
#include "oracle.h"

namespace dlc_checksum::testing {
namespace {

using DLCFiles = FileTest;

TEST_F(DLCFiles, UnreadableFilesFeedNothing) {
  const DLC no_path("n", "s", "v", "r", "p", "", true);
  const std::string reference = no_path.checksum();
  const std::string empty_file = write_file("empty.bin", "");
  for (const std::string& path : {(dir / "missing.bin").u8string(), dir.u8string(), empty_file}) {
    EXPECT_EQ(DLC("n", "s", "v", "r", "p", path, true).checksum(), reference) << path;
  }
}

TEST_F(DLCFiles, FileContentIsFedWhole) {
  const std::vector<std::size_t> sizes = {1, 1023, 1024, 3 * 1024, 3 * 1024 + 1, 300 * 1024 + 7};
  for (std::size_t size : sizes) {
    const auto bytes = random_bytes(size, static_cast<unsigned>(size));
    const std::string content(bytes.begin(), bytes.end());
    const std::string path = write_file("data.bin", content);
    const DLC dlc("n", "s", "v", "r", "p", path, false);
    EXPECT_EQ(dlc.checksum(), expected({"n1psrvn"}, content, dlc)) << "size " << size;
  }
}

TEST_F(DLCFiles, NonAsciiFileName) {
  const std::string path = write_file("d\u00e9j\u00e0-\u30d5\u30a1\u30a4\u30eb.bin", "payload");
  const DLC dlc("n", "", "", "", "", path, true);
  EXPECT_EQ(dlc.checksum(), expected({"n1y"}, "payload", dlc));
}

// /proc/self/mem opens as a regular file and fails its first read with EIO.
TEST(DLCFileErrors, ReadErrorAfterOpenThrows) {
#ifndef __linux__
  GTEST_SKIP() << "no file that opens and then fails to read exists here (Linux: /proc/self/mem)";
#endif
  const DLC dlc("n", "", "v", "0", "", "/proc/self/mem", true);
  try {
    dlc.checksum();
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "cannot read DLC file /proc/self/mem: Input/output error");
  }
}

// A control whose answers the test sets; it records what it is told.
class TestControl : public ChecksumControl {
 public:
  bool stop_requested() const override {
    return stop_after_reads >= 0 && reads >= stop_after_reads;
  }
  void file_progress(std::uint64_t fed, std::uint64_t size) override {
    ++reads;
    progress.emplace_back(fed, size);
    if (on_progress) on_progress();
  }
  void file_fed(std::uint64_t bytes) override { fed_whole = static_cast<long long>(bytes); }
  bool require_file() const override { return require; }
  bool file_size_fixed() const override { return size_fixed; }

  bool require = false;
  bool size_fixed = false;
  int stop_after_reads = -1;
  int reads = 0;
  long long fed_whole = -1;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::function<void()> on_progress;
};

// Everything that is not a regular file feeds nothing, is never read (a FIFO
// or /dev/zero would block or never end), and is refused with its code when
// the file is required.
TEST_F(DLCFiles, OnlyRegularFilesAreRead) {
  struct Case {
    std::string path;
    const char* code;
  };
  std::vector<Case> cases = {
      {(dir / "missing.bin").u8string(), "ENOENT"},
      {dir.u8string(), "EISDIR"},
  };
#ifdef _WIN32
  // Device names cannot be stat'ed: reported missing, never opened.
  cases.push_back({"NUL", "ENOENT"});
#else
  const std::string fifo = (dir / "fifo").u8string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string loop = (dir / "loop").u8string();
  fs::create_symlink(dir / "loop", dir / "loop");
  const std::string file = write_file("plain.bin", "x");
  cases.push_back({fifo, "EFTYPE"});
  cases.push_back({"/dev/zero", "EFTYPE"});
  cases.push_back({"/dev/null", "EFTYPE"});
  cases.push_back({loop, "ELOOP"});
  cases.push_back({file + "/below-a-file", "ENOTDIR"});
#endif
  const std::string reference = DLC("n", "s", "v", "r", "p", "", true).checksum();
  for (const Case& c : cases) {
    const DLC dlc("n", "s", "v", "r", "p", c.path, true);
    TestControl lenient;
    EXPECT_EQ(dlc.checksum(lenient), reference) << c.path;
    EXPECT_EQ(lenient.fed_whole, -1) << c.path;
    TestControl strict;
    strict.require = true;
    try {
      dlc.checksum(strict);
      ADD_FAILURE() << "expected FileUnavailable for " << c.path;
    } catch (const FileUnavailable& error) {
      EXPECT_EQ(error.code, c.code) << c.path;
      EXPECT_EQ(error.path, c.path);
      EXPECT_NE(std::string(error.what()).find("'" + c.path + "'"), std::string::npos)
          << error.what();
    }
  }
}

TEST_F(DLCFiles, RefusedAccessIsEACCES) {
#ifdef _WIN32
  GTEST_SKIP() << "file permissions cannot refuse reading here (only read-only can be set)";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file: no EACCES to provoke";
#endif
  const std::string path = write_file("secret.bin", "x");
  fs::permissions(path, fs::perms::none);
  TestControl strict;
  strict.require = true;
  try {
    DLC("n", "", "v", "0", "", path, true).checksum(strict);
    ADD_FAILURE() << "expected FileUnavailable";
  } catch (const FileUnavailable& error) {
    EXPECT_EQ(error.code, "EACCES");
  }
}

TEST_F(DLCFiles, ProgressCountsEveryByteUpToTheSize) {
  const std::size_t size = 3 * 256 * 1024 + 5;
  const std::string path = write_file("big.bin", std::string(size, 'z'));
  TestControl control;
  DLC("n", "", "v", "0", "", path, true).checksum(control);
  ASSERT_EQ(control.progress.size(), 4u);
  for (std::size_t i = 0; i < control.progress.size(); ++i) {
    EXPECT_EQ(control.progress[i].second, size);
    if (i > 0) {
      EXPECT_GT(control.progress[i].first, control.progress[i - 1].first);
    }
  }
  EXPECT_EQ(control.progress.back().first, size);
  EXPECT_EQ(control.fed_whole, static_cast<long long>(size));

  TestControl empty_file;
  DLC("n", "", "v", "0", "", write_file("empty.bin", ""), true).checksum(empty_file);
  EXPECT_TRUE(empty_file.progress.empty());
  EXPECT_EQ(empty_file.fed_whole, 0);
}

TEST_F(DLCFiles, StopRequestEndsTheReadLoopAtTheNextRead) {
  const std::string path = write_file("big.bin", std::string(4 << 20, 'z'));
  const DLC dlc("n", "", "v", "0", "", path, true);
  for (int after : {0, 1, 3}) {
    TestControl control;
    control.stop_after_reads = after;
    EXPECT_THROW(dlc.checksum(control), ChecksumStopped) << after;
    EXPECT_EQ(control.reads, after);
  }
}

// Bytes that never existed are not a checksum: a file that ends before the
// size it had at open is a read error.
TEST_F(DLCFiles, FileThatShrinksWhileReadIsAnError) {
  const std::string path = write_file("shrinking.bin", std::string(1 << 20, 'z'));
  TestControl control;
  control.on_progress = [&] { fs::resize_file(path, 1000); };
  try {
    DLC("n", "", "v", "0", "", path, true).checksum(control);
    ADD_FAILURE() << "expected std::runtime_error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot read DLC file " + path + ": it changed while being read");
  }
}

// A file that grows while read: the callback function hashes it to its
// end, as specified; everywhere else (a fixed size) its checksum would
// depend on when it was read, so it is a read error. Files that report
// size 0 (under /proc) are read to their end either way. The growth comes
// after the first read, and its progress reports keep the size at open.
TEST_F(DLCFiles, FileThatGrowsWhileReadIsAnErrorWhereTheSizeIsFixed) {
  const std::string changed = "it changed while being read";
  struct Case {
    const char* what;
    bool fixed;
    bool grows;
    std::string path;
  };
  const std::string growing = write_file("growing.bin", std::string(1 << 20, 'g'));
  const std::string same = write_file("same.bin", std::string(1 << 20, 's'));
  std::vector<Case> cases = {
      {"growing, read to its end", false, true, growing},
      {"growing, its size fixed", true, true, growing},
      {"unchanged, its size fixed", true, false, same},
  };
#ifdef __linux__
  cases.push_back({"/proc, its size fixed", true, false, "/proc/self/status"});
#endif
  for (const Case& c : cases) {
    if (c.grows) write_file("growing.bin", std::string(1 << 20, 'g'));
    TestControl control;
    control.size_fixed = c.fixed;
    bool grown = false;
    control.on_progress = [&] {
      if (!c.grows || grown) return;
      grown = true;
      std::ofstream(c.path, std::ios::app) << std::string(1 << 16, '+');
    };
    const DLC dlc("n", "", "v", "0", "", c.path, true);
    try {
      dlc.checksum(control);
      EXPECT_FALSE(c.fixed && c.grows) << c.what << ": no error";
      if (c.grows) {
        EXPECT_EQ(control.fed_whole, (1 << 20) + (1 << 16)) << c.what;
      }
    } catch (const FileReadError& error) {
      EXPECT_TRUE(c.fixed && c.grows) << c.what << ": " << error.what();
      EXPECT_EQ(error.code, kFileChanged) << c.what;
      EXPECT_EQ(std::string(error.what()), "cannot read DLC file " + c.path + ": " + changed);
    }
    for (const auto& [fed, size] : control.progress) {
      if (c.fixed) {
        EXPECT_LE(fed, size == 0 ? fed : size) << c.what;
      }
      EXPECT_EQ(size, control.progress.front().second) << c.what << ": the size at open";
    }
  }
}

// A batch thread writes a file back once while it stays the same file:
// the same identity again is known, but not one whose change time moved (a
// store through a mapping since) nor one on another volume; and the file
// written back last is known however many came before it.
TEST(FilesSeenWrittenBack, KnowsAFileOnlyWhileItsIdentityStays) {
  platform::FileIdentity file;
  file.volume = 3;
  file.file_id[0] = 7;
  file.size = 16384;
  file.modified = 1000;
  file.changed = 1000;
  file.volume_id[0] = 1;
  FilesSeen seen;
  bool due = false;
  EXPECT_FALSE(seen.written_back(file, &due));
  seen.add_written_back("file.bin", file, false);
  EXPECT_TRUE(seen.written_back(file, &due));

  platform::FileIdentity changed = file;
  changed.changed += 1;
  platform::FileIdentity other_volume = file;
  other_volume.volume_id[0] = 2;
  for (const platform::FileIdentity& other : {changed, other_volume}) {
    EXPECT_FALSE(seen.written_back(other, &due));
  }

  platform::FileIdentity next = file;
  for (std::uint32_t inode = 0; inode < 100000; ++inode) {
    std::memcpy(next.file_id, &inode, sizeof inode);
    seen.add_written_back("file.bin", next, false);
    ASSERT_TRUE(seen.written_back(next, &due)) << inode;
  }
}

// A write-back started is waited for later, through the path: only while
// the file there is still the one whose write-back started. One that was
// replaced or removed meanwhile fails the wait and is forgotten, so that
// its next open writes it back again, and the failure stays (a file still
// being read then has no wait left); the one left alone is known as
// written back, nothing due.
TEST_F(FileTest, WriteBacksFinishOnlyForFilesStillThere) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows cannot write back a file opened for reading: nothing is ever due";
#else
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> meanwhile;
    bool finished;
  };
  const Case cases[] = {
      {"left alone", [](const std::string&) {}, true},
      {"replaced",
       [this](const std::string& path) {
         fs::rename(write_file("other.bin", std::string(4096, 'o')), fs::u8path(path));
       },
       false},
      {"removed", [](const std::string& path) { fs::remove(fs::u8path(path)); }, false},
  };
  for (const Case& c : cases) {
    const std::string path = write_file("due.bin", std::string(4096, 'd'));
    platform::FileSystem file_system;
    ASSERT_EQ(platform::file_system_of(path, &file_system), 0);
    platform::FileIdentity identity;
    ASSERT_EQ(platform::identity_of_path(path, &identity), 0);
    std::memcpy(identity.volume_id, file_system.volume_id, sizeof identity.volume_id);
    FilesSeen seen;
    seen.add_file_system(identity.volume, file_system);
    seen.add_written_back(path, identity, true);
    bool due = false;
    ASSERT_TRUE(seen.written_back(identity, &due));
    EXPECT_TRUE(due) << c.what;

    c.meanwhile(path);
    EXPECT_EQ(seen.finish_write_backs(), c.finished) << c.what;
    due = true;
    const bool remembered = seen.written_back(identity, &due);
    EXPECT_EQ(remembered, c.finished) << c.what << ": remembered";
    if (remembered) {
      EXPECT_FALSE(due) << c.what << ": nothing due after the wait";
    }
    EXPECT_EQ(seen.finish_write_backs(), c.finished) << c.what << ": nothing new to wait for";
  }
#endif
}

}  // namespace
}  // namespace dlc_checksum::testing
