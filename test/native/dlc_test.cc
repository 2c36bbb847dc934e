#include "dlc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "oracle.h"

namespace fs = std::filesystem;

namespace {

DLC make_dlc(const std::string& name, const std::string& vesk_id = "v1") {
  return DLC(name, "123", vesk_id, "0", "dlc/a", "", true);
}

std::string salt_of(const DLC& dlc) { return std::string(dlc.salt, DLC::kSaltSize); }

// The checksum as defined: the pieces in feed order, the file, the salt.
std::string expected(const std::vector<std::string>& pieces, const std::string& file_content,
                     const DLC& dlc) {
  OracleMD5 oracle;
  for (const std::string& piece : pieces) oracle.update(piece);
  oracle.update(file_content);
  oracle.update(salt_of(dlc));
  return oracle.hex_digest();
}

std::string expected_without_file(const DLC& d) {
  std::vector<std::string> pieces = {
      d.name, std::to_string(d.name.size()), d.path, d.steam_id, d.rail_id, d.vesk_id};
  pieces.insert(pieces.end(), d.dependencies.begin(), d.dependencies.end());
  pieces.insert(pieces.end(), d.replace_targets.begin(), d.replace_targets.end());
  pieces.push_back(d.affects_checksum ? "y" : "n");
  return expected(pieces, "", d);
}

class DLCFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dlc-checksum-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write_file(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / fs::u8path(name);
    std::ofstream(path, std::ios::binary) << content;
    return path.u8string();
  }

  fs::path dir_;
};

TEST(DLCRecord, ConstructorKeepsTextsAsGiven) {
  const DLC empty("", "", "", "", "", "", false);
  for (const std::string* text : {&empty.name, &empty.steam_id, &empty.vesk_id, &empty.rail_id,
                                  &empty.path, &empty.absolute_path}) {
    EXPECT_TRUE(text->empty());
  }
  EXPECT_FALSE(empty.affects_checksum);
  EXPECT_TRUE(empty.dependencies.empty());
  EXPECT_TRUE(empty.replace_targets.empty());

  const DLC full("n", "s", "v", "r", "p", "/a", true);
  EXPECT_EQ(full.name, "n");
  EXPECT_EQ(full.steam_id, "s");
  EXPECT_EQ(full.vesk_id, "v");
  EXPECT_EQ(full.rail_id, "r");
  EXPECT_EQ(full.path, "p");
  EXPECT_EQ(full.absolute_path, "/a");
  EXPECT_TRUE(full.affects_checksum);
}

TEST(DLCRecord, SaltIsTheSamePrintableConstantInEveryRecord) {
  const DLC first("", "", "", "", "", "", false);
  const DLC second("x", "y", "z", "1", "2", "3", true);
  EXPECT_EQ(salt_of(first), salt_of(second));
  EXPECT_EQ(first.salt[DLC::kSaltSize - 1], '\0');
  for (std::size_t i = 0; i + 1 < DLC::kSaltSize; ++i) {
    EXPECT_TRUE(std::isprint(static_cast<unsigned char>(first.salt[i]))) << "byte " << i;
  }
}

TEST(DLCRecord, ListSettersReplaceWholeLists) {
  DLC dlc = make_dlc("n");
  dlc.set_dependencies({"a", "b"});
  dlc.set_dependencies({"c"});
  EXPECT_EQ(dlc.dependencies, StringList({"c"}));
  EXPECT_TRUE(dlc.replace_targets.empty());

  dlc.set_replace_targets({"t", "t"});
  EXPECT_EQ(dlc.dependencies, StringList({"c"}));
  EXPECT_EQ(dlc.replace_targets, StringList({"t", "t"}));

  dlc.set_dependencies({});
  EXPECT_TRUE(dlc.dependencies.empty());
}

TEST(DLCChecksum, MatchesOracleOverFeedOrder) {
  std::vector<DLC> records;
  records.emplace_back("", "", "", "", "", "", false);
  records.emplace_back("Season Pass", "0", "vesk-42", "0", "dlc/season", "", true);
  records.emplace_back("Ünïcode ☃", "123456", "", "", "", "", false);
  records.back().set_dependencies({"base", std::string("zero\0byte", 9), "", "base"});
  records.back().set_replace_targets({"old-pack"});
  records.emplace_back(std::string(1000, 'n'), "undefined", "v", "null", "p", "", true);
  records.back().set_replace_targets({"x", "y", "z"});

  for (const DLC& dlc : records) {
    const std::string checksum = dlc.checksum();
    EXPECT_EQ(checksum, expected_without_file(dlc)) << "name " << dlc.name;
    EXPECT_EQ(checksum, dlc.checksum()) << "repeatable";
    EXPECT_EQ(checksum.size(), 32u);
    EXPECT_EQ(checksum.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(DLCChecksum, NameLengthIsDecimalByteCount) {
  // Three characters of two bytes each: the length fed is "6".
  const DLC two_byte("\u00e9\u00e9\u00e9", "", "", "", "", "", false);
  EXPECT_EQ(two_byte.checksum(), expected({"\u00e9\u00e9\u00e9", "6", "n"}, "", two_byte));

  const DLC empty_name("", "", "", "", "", "", false);
  EXPECT_EQ(empty_name.checksum(), expected({"0", "n"}, "", empty_name));

  const DLC twelve("abcdefghijkl", "", "", "", "", "", true);
  EXPECT_EQ(twelve.checksum(), expected({"abcdefghijkl12y"}, "", twelve));
}

// Pieces after the length are concatenated with no separator, so moving text
// across a boundary keeps the checksum; the flag is one byte of its own.
TEST(DLCChecksum, OnlyTheConcatenationAfterTheLengthCounts) {
  struct Case {
    const char* what;
    DLC left;
    DLC right;
    bool same;
  };
  auto with_lists = [](DLC dlc, StringList dependencies, StringList targets) {
    dlc.set_dependencies(std::move(dependencies));
    dlc.set_replace_targets(std::move(targets));
    return dlc;
  };
  const Case cases[] = {
      {"rail_id into vesk_id", DLC("n", "s", "", "ab", "p", "", true),
       DLC("n", "s", "b", "a", "p", "", true), true},
      {"vesk_id into first dependency",
       with_lists(DLC("n", "s", "vx", "r", "", "", true), {"y"}, {}),
       with_lists(DLC("n", "s", "v", "r", "", "", true), {"xy"}, {}), true},
      {"element split in two", with_lists(make_dlc("n"), {"abcd"}, {"t"}),
       with_lists(make_dlc("n"), {"ab", "cd"}, {"t"}), true},
      {"empty element added", with_lists(make_dlc("n"), {"a"}, {"t"}),
       with_lists(make_dlc("n"), {"a", ""}, {"", "t"}), true},
      {"dependency moved to replace targets", with_lists(make_dlc("n"), {"a", "b"}, {}),
       with_lists(make_dlc("n"), {"a"}, {"b"}), true},
      {"reordered elements", with_lists(make_dlc("n"), {"a", "b"}, {}),
       with_lists(make_dlc("n"), {"b", "a"}, {}), false},
      {"repeated element", with_lists(make_dlc("n"), {"a"}, {}),
       with_lists(make_dlc("n"), {"a", "a"}, {}), false},
      {"affects_checksum", DLC("n", "s", "v", "r", "p", "", true),
       DLC("n", "s", "v", "r", "p", "", false), false},
      {"text moved into name", DLC("ab", "", "", "", "", "", true),
       DLC("a", "", "", "", "b", "", true), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.left.checksum() == c.right.checksum(), c.same) << c.what;
  }
}

TEST_F(DLCFile, UnreadableFilesFeedNothing) {
  const DLC no_path("n", "s", "v", "r", "p", "", true);
  const std::string reference = no_path.checksum();
  const std::string empty_file = write_file("empty.bin", "");
  for (const std::string& path : {(dir_ / "missing.bin").u8string(), dir_.u8string(), empty_file}) {
    EXPECT_EQ(DLC("n", "s", "v", "r", "p", path, true).checksum(), reference) << path;
  }
}

TEST_F(DLCFile, FileContentIsFedWhole) {
  const std::vector<std::size_t> sizes = {1, 1023, 1024, 3 * 1024, 3 * 1024 + 1, 300 * 1024 + 7};
  for (std::size_t size : sizes) {
    const auto bytes = random_bytes(size, static_cast<unsigned>(size));
    const std::string content(bytes.begin(), bytes.end());
    const std::string path = write_file("data.bin", content);
    const DLC dlc("n", "s", "v", "r", "p", path, false);
    EXPECT_EQ(dlc.checksum(), expected({"n1psrvn"}, content, dlc)) << "size " << size;
  }
}

TEST_F(DLCFile, NonAsciiFileName) {
  const std::string path = write_file("d\u00e9j\u00e0-\u30d5\u30a1\u30a4\u30eb.bin", "payload");
  const DLC dlc("n", "", "", "", "", path, true);
  EXPECT_EQ(dlc.checksum(), expected({"n1y"}, "payload", dlc));
}

// /proc/self/mem opens as a regular file and fails its first read with EIO.
TEST(DLCChecksum, ReadErrorAfterOpenThrows) {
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

  bool require = false;
  int stop_after_reads = -1;
  int reads = 0;
  long long fed_whole = -1;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::function<void()> on_progress;
};

// Everything that is not a regular file feeds nothing, is never read (a FIFO
// or /dev/zero would block or never end), and is refused with its code when
// the file is required.
TEST_F(DLCFile, OnlyRegularFilesAreRead) {
  struct Case {
    std::string path;
    const char* code;
  };
  std::vector<Case> cases = {
      {(dir_ / "missing.bin").u8string(), "ENOENT"},
      {dir_.u8string(), "EISDIR"},
  };
#ifdef _WIN32
  // Device names cannot be stat'ed: reported missing, never opened.
  cases.push_back({"NUL", "ENOENT"});
#else
  const std::string fifo = (dir_ / "fifo").u8string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string loop = (dir_ / "loop").u8string();
  fs::create_symlink(dir_ / "loop", dir_ / "loop");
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

TEST_F(DLCFile, RefusedAccessIsEACCES) {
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

TEST_F(DLCFile, ProgressCountsEveryByteUpToTheSize) {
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

TEST_F(DLCFile, StopRequestEndsTheReadLoopAtTheNextRead) {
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
TEST_F(DLCFile, FileThatShrinksWhileReadIsAnError) {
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

}  // namespace
