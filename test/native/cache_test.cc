// The verification cache: its file read back as written and refused in
// every damaged form, what may be stored, lookups that need the very same
// identity, and saves that merge with other processes' and keep the file
// bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "cache/cache_file.h"
#include "cache/verification_cache.h"
#include "dlc/salt.h"
#include "fixtures.h"
#include "md5/kernels.h"
#include "md5/striped_digest.h"
#include "platform/durable.h"
#include "platform/identity.h"

namespace dlc_checksum::testing {
namespace {

platform::FileIdentity identity(std::uint64_t inode, std::int64_t changed = 1000) {
  platform::FileIdentity id;
  id.volume = 7;
  id.file_id[0] = static_cast<unsigned char>(inode);
  id.size = 4096;
  id.modified = changed - 5;
  id.changed = changed;
  id.type = 1;
  return id;
}

void fill_sample(CacheTable& entries) {
  const unsigned char digest[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string heads[] = {"Season Pass11pundefined0vy", std::string("zero\0byte", 9), "h"};
  std::uint64_t inode = 1;
  for (const std::string& head : heads) {
    CacheEntry entry{identity(inode++), {}, 20000};
    std::memcpy(entry.digest, digest, sizeof digest);
    entries.put(cache_key(head.data(), head.size(), "/games/dlc/" + std::to_string(inode)), entry);
  }
}

struct Fingerprint {
  Fingerprint() { salt_fingerprint(bytes); }
  unsigned char bytes[16];
};

// And the size it foretells (what the limits are checked against) is the
// size it writes, with one entry less too.
TEST(CacheFile, ReadsBackWhatItWrote) {
  const Fingerprint salt;
  CacheTable entries;
  fill_sample(entries);
  CacheTable read;
  std::string reason;
  const std::string bytes = encode_cache(entries, salt.bytes);
  EXPECT_EQ(cache_file_size(entries), bytes.size());
  ASSERT_EQ(decode_cache(bytes, salt.bytes, &read, &reason), CacheFileKind::kGood) << reason;
  ASSERT_EQ(read.size(), entries.size());
  for (const auto& [key, entry] : entries) {
    const CacheEntry* back = read.find(key);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->identity == entry.identity);
    EXPECT_EQ(std::memcmp(back->digest, entry.digest, 16), 0);
    EXPECT_EQ(back->last_used_day, entry.last_used_day);
  }
  read.erase(read.begin());
  EXPECT_EQ(cache_file_size(read), encode_cache(read, salt.bytes).size());
}

// Whatever is wrong with the bytes, they are refused: never read as
// entries, never read past their end. Which way they are refused says
// whether the file is ours to replace.
TEST(CacheFile, RefusesEveryDamagedForm) {
  const Fingerprint salt;
  CacheTable sample;
  fill_sample(sample);
  const std::string bytes = encode_cache(sample, salt.bytes);
  CacheTable read;
  std::string reason;
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    const CacheFileKind kind = decode_cache(bytes.substr(0, length), salt.bytes, &read, &reason);
    EXPECT_NE(kind, CacheFileKind::kGood) << length;
    EXPECT_EQ(read.size(), 0u) << length;
    // Only a part of the header shorter than its name is not ours.
    EXPECT_EQ(kind == CacheFileKind::kForeign, length > 0 && length < sizeof kCacheMagic) << length;
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (int bit = 0; bit < 8; bit += 3) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      const CacheFileKind kind = decode_cache(flipped, salt.bytes, &read, &reason);
      EXPECT_NE(kind, CacheFileKind::kGood) << at << " bit " << bit;
      EXPECT_EQ(kind == CacheFileKind::kForeign, at < sizeof kCacheMagic) << at << " bit " << bit;
    }
  }
  EXPECT_EQ(decode_cache(bytes + "x", salt.bytes, &read, &reason), CacheFileKind::kDamaged);
  EXPECT_EQ(decode_cache(std::string(bytes.size(), '\xff'), salt.bytes, &read, &reason),
            CacheFileKind::kForeign);
  EXPECT_EQ(decode_cache("", salt.bytes, &read, &reason), CacheFileKind::kDamaged);
  unsigned char other[16];
  std::memcpy(other, salt.bytes, 16);
  other[0] ^= 1;
  EXPECT_EQ(decode_cache(bytes, other, &read, &reason), CacheFileKind::kDamaged);
  EXPECT_EQ(reason, "it was written by a build with another salt");
}

// Sizes that check out in the digest but make no sense are refused too:
// the digest is no seal, anyone may write one. Another version's file is
// not read at all: it is replaced quietly.
TEST(CacheFile, RefusesAbsurdSizesUnderAGoodDigest) {
  const Fingerprint salt;
  CacheTable sample;
  fill_sample(sample);
  std::string bytes = encode_cache(sample, salt.bytes);
  bytes.resize(bytes.size() - 16);
  const auto resealed = [&](std::string body) {
    unsigned char digest[16];
    md5::StripedDigest striped;
    striped.update(body.data(), body.size());
    striped.finish(digest);
    return body + std::string(reinterpret_cast<const char*>(digest), 16);
  };
  CacheTable read;
  std::string reason;
  std::string count = bytes;
  std::memset(&count[12 + 4 + 16], 0xff, 8);  // the entry count
  EXPECT_EQ(decode_cache(resealed(count), salt.bytes, &read, &reason), CacheFileKind::kDamaged);
  EXPECT_EQ(reason, "it ends before its entries do");
  std::string head = bytes;
  std::memset(&head[12 + 4 + 16 + 8], 0xff, 4);  // the first head's size
  EXPECT_EQ(decode_cache(resealed(head), salt.bytes, &read, &reason), CacheFileKind::kDamaged);
  std::string version = bytes;
  version[12] = 1;
  EXPECT_EQ(decode_cache(resealed(version), salt.bytes, &read, &reason),
            CacheFileKind::kOtherVersion);
}

using Caches = FileTest;

TEST_F(Caches, AnswersOnlyTheVeryHeadPathAndIdentityStored) {
  const std::string path = (dir / "cache.bin").u8string();
  const unsigned char digest[16] = {0xab};
  VerificationCache cache(path, 20000);
  cache.load();
  EXPECT_EQ(cache.load_status(), VerificationCache::LoadStatus::kAbsent);
  const std::string head = "head";
  cache.store(head.data(), head.size(), "/a", identity(1), digest);
  char hex[32];
  EXPECT_TRUE(cache.lookup(head.data(), head.size(), "/a", identity(1), hex));
  EXPECT_EQ(std::string(hex, 4), "ab00");
  EXPECT_FALSE(cache.lookup(head.data(), head.size(), "/b", identity(1), hex)) << "another path";
  EXPECT_FALSE(cache.lookup("heaD", 4, "/a", identity(1), hex)) << "another head";
  EXPECT_FALSE(cache.lookup(head.data(), head.size(), "/a", identity(2), hex)) << "another file";
  EXPECT_FALSE(cache.lookup(head.data(), head.size(), "/a", identity(1, 1001), hex))
      << "changed since";
  const std::string long_head(kMaxCachedText + 1, 'h');
  cache.store(long_head.data(), long_head.size(), "/a", identity(1), digest);
  EXPECT_FALSE(cache.lookup(long_head.data(), long_head.size(), "/a", identity(1), hex));
}

// Two processes that loaded the same file save in turn: the second keeps
// the first's entries, and a key both stored keeps the more recent use.
TEST_F(Caches, SavesMergeWithWhatOthersSavedMeanwhile) {
  const std::string path = (dir / "cache.bin").u8string();
  const unsigned char first_digest[16] = {1};
  const unsigned char second_digest[16] = {2};
  VerificationCache first(path, 20000);
  VerificationCache second(path, 20001);
  first.load();
  second.load();
  first.store("a", 1, "/a", identity(1), first_digest);
  first.store("both", 4, "/both", identity(3), first_digest);
  second.store("b", 1, "/b", identity(2), second_digest);
  second.store("both", 4, "/both", identity(3), second_digest);
  ASSERT_TRUE(first.save().saved);
  ASSERT_TRUE(second.save().saved);

  VerificationCache reader(path, 20001);
  reader.load();
  ASSERT_EQ(reader.load_status(), VerificationCache::LoadStatus::kLoaded);
  char hex[32];
  EXPECT_TRUE(reader.lookup("a", 1, "/a", identity(1), hex));
  EXPECT_TRUE(reader.lookup("b", 1, "/b", identity(2), hex));
  ASSERT_TRUE(reader.lookup("both", 4, "/both", identity(3), hex));
  EXPECT_EQ(std::string(hex, 2), "02");
}

TEST_F(Caches, EntriesUnusedForTheirTimeAreDropped) {
  const std::string path = (dir / "cache.bin").u8string();
  const unsigned char digest[16] = {};
  {
    VerificationCache old(path, 20000);
    old.load();
    old.store("old", 3, "/old", identity(1), digest);
    ASSERT_TRUE(old.save().saved);
  }
  VerificationCache later(path, 20000 + VerificationCache::kKeepDays + 1);
  later.load();
  EXPECT_EQ(later.size(), 1u);
  later.store("new", 3, "/new", identity(2), digest);
  ASSERT_TRUE(later.save().saved);
  VerificationCache reader(path, 20000 + VerificationCache::kKeepDays + 1);
  reader.load();
  char hex[32];
  EXPECT_FALSE(reader.lookup("old", 3, "/old", identity(1), hex));
  EXPECT_TRUE(reader.lookup("new", 3, "/new", identity(2), hex));
}

// Whatever is at the cache's path, the cache either makes it its own or
// leaves it exactly as it was: a table of what may be found there. Ours:
// nothing, an empty file, a damaged cache, another version's. Not ours: a
// manifest given by mistake, a cut-off name, a symbolic link (to a cache,
// even), a folder, a FIFO.
TEST_F(Caches, NeverWritesOverWhatIsNotItsOwn) {
  using Status = VerificationCache::LoadStatus;
  const Fingerprint salt;
  CacheTable sample;
  fill_sample(sample);
  std::string good = encode_cache(sample, salt.bytes);
  std::string older = good;
  older[12] = 1;  // the version
  std::string damaged = good;
  damaged[40] ^= 1;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    Status status;
    bool replaced;
  };
  const auto bytes = [](std::string content) {
    return [content](const fs::path& at) { std::ofstream(at, std::ios::binary) << content; };
  };
  std::vector<Case> cases = {
      {"nothing", [](const fs::path&) {}, Status::kAbsent, true},
      {"an empty file", bytes(""), Status::kDamaged, true},
      {"a damaged cache", bytes(damaged), Status::kDamaged, true},
      {"another version's cache", bytes(older), Status::kLoaded, true},
      {"a manifest", bytes("[{\"name\": \"Season Pass\"}]\n"), Status::kNotUsed, false},
      {"a cut-off name", bytes("DLC-C"), Status::kNotUsed, false},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, Status::kNotUsed, false},
  };
#ifndef _WIN32
  cases.push_back({"a symbolic link to a cache",
                   [&](const fs::path& at) {
                     bytes(good)(dir / "target.cache");
                     fs::create_symlink(dir / "target.cache", at);
                   },
                   Status::kNotUsed, false});
  cases.push_back(
      {"a FIFO", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }, Status::kNotUsed, false});
#endif
  const unsigned char digest[16] = {7};
  for (const Case& c : cases) {
    const fs::path at = dir / "cache.bin";
    c.make(at);
    const auto snapshot = [&] {
      std::error_code error;
      const fs::file_status status = fs::symlink_status(at, error);
      std::string content;
      if (fs::is_regular_file(status)) {
        std::ifstream in(at, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
      }
      return std::make_pair(static_cast<int>(status.type()), content);
    };
    const auto before = snapshot();
    const std::string target_before = snapshot().second;
    VerificationCache cache(at.u8string(), 20000);
    cache.load();
    EXPECT_EQ(cache.load_status(), c.status) << c.what;
    EXPECT_EQ(cache.size(), 0u) << c.what;
    cache.store("h", 1, "/p", identity(1), digest);
    const VerificationCache::SaveResult saved = cache.save();
    EXPECT_EQ(saved.saved, c.replaced) << c.what << ": " << saved.problem;
    if (!c.replaced) {
      EXPECT_TRUE(snapshot() == before) << c.what << " was changed";
      EXPECT_NE(cache.problem().find("it was left as it is"), std::string::npos) << c.what;
    } else {
      VerificationCache reader(at.u8string(), 20000);
      reader.load();
      char hex[32];
      EXPECT_TRUE(reader.lookup("h", 1, "/p", identity(1), hex)) << c.what;
    }
    std::error_code ignored;
    fs::remove_all(at, ignored);
    fs::remove(dir / "target.cache", ignored);
  }
}

// A file put at the cache's path between its load and its save (a
// manifest written there meanwhile) is left alone all the same.
TEST_F(Caches, AFilePutThereSinceTheLoadIsLeftAlone) {
  const std::string path = (dir / "cache.bin").u8string();
  VerificationCache cache(path, 20000);
  cache.load();
  const unsigned char digest[16] = {};
  cache.store("h", 1, "/p", identity(1), digest);
  write_file("cache.bin", "{\"name\": \"a manifest\"}");
  const VerificationCache::SaveResult saved = cache.save();
  EXPECT_FALSE(saved.saved);
  EXPECT_EQ(saved.problem, "it is not a verification cache; it was left as it is");
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"name\": \"a manifest\"}");
}

// A cache another user could have written (its folder writable by others
// and not sticky) is neither read for answers nor written: a forged entry
// would otherwise pass a changed file.
TEST_F(Caches, OneOthersCouldWriteIsNeitherReadNorWritten) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows' access lists are not read";
#else
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  const std::string path = (shared / "cache.bin").u8string();
  const unsigned char digest[16] = {9};
  {
    VerificationCache cache(path, 20000);
    cache.load();
    cache.store("h", 1, "/p", identity(1), digest);
    ASSERT_TRUE(cache.save().saved);
  }
  fs::permissions(shared, fs::perms::all);
  const auto written = fs::last_write_time(path);
  VerificationCache cache(path, 20000);
  cache.load();
  EXPECT_EQ(cache.load_status(), VerificationCache::LoadStatus::kNotUsed);
  EXPECT_EQ(cache.problem(),
            "other users can write to its folder, which is not sticky; it was left as it is");
  char hex[32];
  EXPECT_FALSE(cache.lookup("h", 1, "/p", identity(1), hex));
  cache.store("h2", 2, "/p", identity(2), digest);
  EXPECT_FALSE(cache.needs_saving());
  EXPECT_FALSE(cache.save().saved);
  EXPECT_EQ(fs::last_write_time(path), written);
  fs::permissions(shared, fs::perms::owner_all);
#endif
}

// Another process holding the lock: the save says so, keeps what it has
// to write, and writes it once the lock is free. The lock stays held here
// until the save returns, so a save that waited for it would wait its whole
// patience; the time bound is only a guard against that, far above what
// any load makes of one try.
TEST_F(Caches, ABusyLockIsReportedNotAwaited) {
  const std::string path = (dir / "cache.bin").u8string();
  VerificationCache cache(path, 20000);
  cache.load();
  const unsigned char digest[16] = {};
  cache.store("h", 1, "/p", identity(1), digest);
  {
    platform::SharedFile other;
    ASSERT_EQ(other.open(path), 0);
    platform::FileLock held;
    ASSERT_EQ(other.try_lock(&held), 0);
    const auto asked = std::chrono::steady_clock::now();
    const VerificationCache::SaveResult busy = cache.save();
    EXPECT_TRUE(busy.busy);
    EXPECT_FALSE(busy.saved);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30))
        << "the save waited for the lock";
    EXPECT_TRUE(cache.needs_saving());
  }
  EXPECT_TRUE(cache.save().saved);
}

// However many and however long the entries, a saved cache loads: the
// least recently used go first.
TEST_F(Caches, SavesNeverOutgrowWhatLoads) {
  const std::string path = (dir / "cache.bin").u8string();
  CacheLimits limits;
  limits.max_file_bytes = 8192;
  const unsigned char digest[16] = {};
  for (std::uint32_t day = 20000; day < 20004; ++day) {
    VerificationCache cache(path, day, limits);
    cache.load();
    for (int i = 0; i < 10; ++i) {
      const std::string head =
          std::to_string(day) + "-" + std::to_string(i) + std::string(500, 'h');
      cache.store(head.data(), head.size(), "/p", identity(i), digest);
    }
    ASSERT_TRUE(cache.save().saved);
    EXPECT_LE(fs::file_size(path), limits.max_file_bytes);
  }
  VerificationCache reader(path, 20003, limits);
  reader.load();
  ASSERT_EQ(reader.load_status(), VerificationCache::LoadStatus::kLoaded);
  EXPECT_GT(reader.size(), 0u);
  const std::string newest = "20003-9" + std::string(500, 'h');
  char hex[32];
  EXPECT_TRUE(reader.lookup(newest.data(), newest.size(), "/p", identity(9), hex));
}

// Entries dated after today (a clock once set ahead) neither outlive their
// time nor crowd out the entries of today.
TEST_F(Caches, EntriesFromTheFutureGiveWay) {
  const std::string path = (dir / "cache.bin").u8string();
  CacheLimits limits;
  limits.max_entries = 10;
  const unsigned char digest[16] = {};
  // `count` entries, `prefix` and a number each, stored and saved on `day`.
  const auto save_on = [&](std::uint32_t day, const std::string& prefix, int count) {
    VerificationCache cache(path, day, limits);
    cache.load();
    for (int i = 0; i < count; ++i) {
      const std::string head = prefix + std::to_string(i);
      cache.store(head.data(), head.size(), "/p", identity(i), digest);
    }
    return cache.save().saved;
  };
  ASSERT_TRUE(save_on(21000, "ahead ", 10));
  ASSERT_TRUE(save_on(20000, "today ", 4));
  VerificationCache reader(path, 20000, limits);
  reader.load();
  char hex[32];
  for (int i = 0; i < 4; ++i) {
    const std::string head = "today " + std::to_string(i);
    EXPECT_TRUE(reader.lookup(head.data(), head.size(), "/p", identity(i), hex)) << head;
  }
  // And they expire as entries of yesterday would.
  VerificationCache later(path, 20000 + VerificationCache::kKeepDays + 1, limits);
  later.load();
  later.store("new", 3, "/p", identity(1), digest);
  ASSERT_TRUE(later.save().saved);
  VerificationCache last(path, 20000 + VerificationCache::kKeepDays + 1, limits);
  last.load();
  EXPECT_EQ(last.size(), 1u);
}

// A file that is no cache is read no further than it takes to tell: a
// large one costs its first piece, not its size (bytes read by this
// process, from /proc/self/io).
TEST_F(Caches, ReadingStopsAtTheFirstFault) {
#ifndef __linux__
  GTEST_SKIP() << "the bytes a process read are counted on Linux";
#else
  const auto bytes_read = [] {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
      if (key == "rchar:") return value;
    }
    return std::uint64_t{0};
  };
  const Fingerprint salt;
  CacheTable sample;
  fill_sample(sample);
  std::string absurd = encode_cache(sample, salt.bytes);
  std::memset(&absurd[12 + 4 + 16 + 8], 0xff, 4);  // the first head's size
  constexpr std::uintmax_t kLarge = std::uintmax_t{512} << 20;
  for (const std::string& start : {std::string("junk junk junk"), absurd}) {
    const std::string path = sparse_file("cache.bin", kLarge);
    {
      std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
      out << start;
    }
    const std::uint64_t before = bytes_read();
    VerificationCache cache(path, 20000);
    cache.load();
    EXPECT_NE(cache.load_status(), VerificationCache::LoadStatus::kLoaded);
    EXPECT_LT(bytes_read() - before, std::uint64_t{4} << 20) << start.substr(0, 4);
  }
#endif
}

// A kernel that counts its calls, on the scalar compression.
std::atomic<int> counting_calls{0};
void counting_compress(std::uint32_t* state, std::size_t stride, const unsigned char* const* data,
                       std::size_t blocks) {
  ++counting_calls;
  kScalarKernel.compress(state, stride, data, blocks);
}

// The file is digested, written and read, by the kernel the cache is given:
// the process's, which DLC_CHECKSUM_KERNEL may have made the scalar one.
TEST_F(Caches, DigestsWithTheKernelItIsGiven) {
  const MD5Kernel counting = {"counting", 1, 1.0, counting_compress, nullptr};
  const std::string path = (dir / "cache.bin").u8string();
  const unsigned char digest[16] = {};
  {
    VerificationCache cache(path, 20000, CacheLimits(), &counting);
    cache.load();
    cache.store("h", 1, "/p", identity(1), digest);
    ASSERT_TRUE(cache.save().saved);
  }
  const int by_the_save = counting_calls;
  EXPECT_GT(by_the_save, 0);
  VerificationCache reader(path, 20000, CacheLimits(), &counting);
  reader.load();
  EXPECT_EQ(reader.load_status(), VerificationCache::LoadStatus::kLoaded);
  EXPECT_GT(counting_calls, by_the_save);
}

// Nothing changed, nothing written: an unchanged install costs no write.
TEST_F(Caches, AnUnchangedCacheIsNotWrittenAgain) {
  const std::string path = (dir / "cache.bin").u8string();
  const unsigned char digest[16] = {};
  {
    VerificationCache cache(path, 20000);
    cache.load();
    cache.store("h", 1, "/p", identity(1), digest);
    ASSERT_TRUE(cache.save().saved);
  }
  const auto written = fs::last_write_time(path);
  VerificationCache same_day(path, 20000);
  same_day.load();
  char hex[32];
  ASSERT_TRUE(same_day.lookup("h", 1, "/p", identity(1), hex));
  EXPECT_FALSE(same_day.save().saved);
  EXPECT_EQ(fs::last_write_time(path), written);
}

#ifndef _WIN32
// A folder as /tmp is: sticky, and writable by everyone.
fs::path sticky_folder(const fs::path& dir) {
  const fs::path folder = dir / "sticky";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  return folder;
}

// A cache another user forged, with the entry `h` at `/p` for identity 1,
// owned by that user (nobody) at `at`.
void forge_cache(const fs::path& at) {
  const std::string forging = at.u8string() + ".forging";
  VerificationCache forged(forging, 20000);
  forged.load();
  const unsigned char digest[16] = {0x66};
  forged.store("h", 1, "/p", identity(1), digest);
  ASSERT_TRUE(forged.save().saved);
  ASSERT_EQ(::chown(forging.c_str(), 65534, 65534), 0);
  fs::rename(forging, at);
}
#endif

// In a sticky folder with no cache yet, another user renames a forged
// cache into place after the names were checked and before the file is
// read: at the load, or at a save that merges what is there. It is judged
// as opened, so nothing of it is read: no forged answer, nothing of it
// merged into the cache saved.
TEST_F(Caches, ACachePlantedAfterTheChecksIsNotRead) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows' access lists are not read";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make another user's file";
  const fs::path folder = sticky_folder(dir);
  const std::string path = (folder / "cache.bin").u8string();
  const unsigned char digest[16] = {0x11};
  char hex[32];
  {
    VerificationCache cache(path, 20000);
    cache.before_reading = [&] { forge_cache(path); };
    cache.load();
    EXPECT_EQ(cache.load_status(), VerificationCache::LoadStatus::kNotUsed);
    EXPECT_EQ(cache.problem(), "it belongs to another user; it was left as it is");
    EXPECT_FALSE(cache.lookup("h", 1, "/p", identity(1), hex)) << "a forged answer at the load";
  }
  fs::remove(path);
  {
    VerificationCache cache(path, 20000);
    cache.load();
    ASSERT_EQ(cache.load_status(), VerificationCache::LoadStatus::kAbsent);
    cache.store("mine", 4, "/mine", identity(2), digest);
    cache.before_reading = [&] { forge_cache(path); };
    const VerificationCache::SaveResult saved = cache.save();
    EXPECT_FALSE(saved.saved) << "written over another user's file";
    EXPECT_EQ(saved.problem, "it belongs to another user; it was left as it is");
  }
  fs::remove(path);
  VerificationCache later(path, 20000);
  later.load();
  EXPECT_FALSE(later.lookup("h", 1, "/p", identity(1), hex)) << "a forged entry merged";
#endif
}

// A lock file that is not the cache's own (another user's, or one others
// can write), even one held for ever: the cache is not used, and nothing
// waits for it. Found at the load, or put there before the save.
TEST_F(Caches, ALockThatIsNotItsOwnMeansTheCacheIsNotUsed) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows' access lists are not read";
#else
  struct Case {
    const char* what;
    int owner;  // -1: this process's user
    fs::perms mode;
    const char* why;
  };
  const fs::perms shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::group_write | fs::perms::others_read |
                           fs::perms::others_write;
  std::vector<Case> cases = {
      {"ours, but others can write it", -1, shared, "other users can write to it"}};
  if (::geteuid() == 0) {
    cases.push_back({"another user's", 65534, shared, "it belongs to another user"});
  }
  const fs::path folder = sticky_folder(dir);
  const std::string path = (folder / "cache.bin").u8string();
  const std::string lock_path = path + platform::kLockSuffix;
  const std::string expected_why = "its lock cache.bin.lock is not its own: ";
  for (const Case& c : cases) {
    const auto plant_lock = [&]() {
      std::ofstream(lock_path) << "";
      fs::permissions(lock_path, c.mode);
      if (c.owner >= 0) {
        ASSERT_EQ(::chown(lock_path.c_str(), c.owner, c.owner), 0);
      }
    };
    for (const bool at_load : {true, false}) {
      fs::remove(path);
      fs::remove(lock_path);
      if (at_load) plant_lock();
      // Its holder keeps it for ever.
      const int held = at_load ? ::open(lock_path.c_str(), O_RDONLY) : -1;
      if (at_load) {
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
      }
      VerificationCache cache(path, 20000);
      cache.load();
      const unsigned char digest[16] = {};
      cache.store("h", 1, "/p", identity(1), digest);
      if (at_load) {
        EXPECT_EQ(cache.load_status(), VerificationCache::LoadStatus::kNotUsed) << c.what;
        EXPECT_EQ(cache.problem(), expected_why + c.why + "; it was left as it is") << c.what;
        EXPECT_FALSE(cache.needs_saving()) << c.what;
        ::close(held);
        continue;
      }
      plant_lock();
      const VerificationCache::SaveResult saved = cache.save();
      EXPECT_FALSE(saved.saved) << c.what;
      EXPECT_FALSE(saved.busy) << c.what << ": waited for";
      EXPECT_EQ(saved.problem, expected_why + c.why + "; it was left as it is") << c.what;
      EXPECT_FALSE(fs::exists(path)) << c.what;
    }
  }
#endif
}

// Links on the cache's folder path are followed as the kernel's
// fs.protected_symlinks follows them, whatever the system's setting: in a
// sticky folder others can write, only a link of this process's user or of
// the folder's owner. Another user's link there would aim root's cache,
// its lock and the temporary files it removes into a folder of that user's
// choice.
TEST_F(Caches, LinksOnItsPathAreFollowedOnlyWhereTheKernelWould) {
#ifdef _WIN32
  GTEST_SKIP() << "making links needs a privilege under Windows";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make another user's link";
  {
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int value = -1;
    setting >> value;
    if (value != 0) {
      GTEST_SKIP() << "fs.protected_symlinks is not 0: the kernel refuses such links itself";
    }
  }
  struct Case {
    const char* what;
    int link_owner;
    bool followed;
  };
  const Case cases[] = {
      {"another user's link", 65534, false},
      {"the follower's own link", 0, true},
  };
  const fs::path folder = sticky_folder(dir);
  const fs::path aimed_at = dir / "roots";
  for (const Case& c : cases) {
    fs::create_directory(aimed_at);
    fs::permissions(aimed_at, fs::perms::owner_all);
    const std::string leftover = (aimed_at / "cache.bin.tmp-1-1").u8string();
    std::ofstream(leftover) << "root's";
    const fs::path link = folder / "games";
    fs::create_directory_symlink(aimed_at, link);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    VerificationCache cache((link / "cache.bin").u8string(), 20000);
    cache.load();
    const unsigned char digest[16] = {};
    cache.store("h", 1, "/p", identity(1), digest);
    const VerificationCache::SaveResult saved = cache.save();
    EXPECT_EQ(saved.saved, c.followed) << c.what;
    EXPECT_EQ(fs::exists(aimed_at / "cache.bin"), c.followed) << c.what;
    EXPECT_EQ(fs::exists(leftover), !c.followed) << c.what << ": a file removed";
    if (!c.followed) {
      EXPECT_EQ(cache.load_status(), VerificationCache::LoadStatus::kNotUsed) << c.what;
      EXPECT_EQ(cache.problem(),
                "the link games on its path belongs to another user, in a sticky folder that "
                "others can write; it was left as it is")
          << c.what;
    }
    fs::remove(link);
    fs::remove_all(aimed_at);
  }
#endif
}

// Before a cache names new entries on the disk, their files' disk is
// flushed through one of them; files that are gone meanwhile are no
// reason to forget the others, while a disk that cannot be flushed is.
TEST_F(Caches, NewEntriesAreSavedOnceTheirDiskWasFlushed) {
  const std::string path = (dir / "cache.bin").u8string();
  const std::string kept = write_file("kept.bin", "hashed");
  const unsigned char digest[16] = {};
  {
    VerificationCache cache(path, 20000);
    cache.load();
    cache.store("k", 1, kept, identity(1), digest);
    cache.store("g", 1, (dir / "gone.bin").u8string(), identity(3), digest);
    ASSERT_TRUE(cache.save().saved);
  }
  VerificationCache reader(path, 20000);
  reader.load();
  char hex[32];
  EXPECT_TRUE(reader.lookup("k", 1, kept, identity(1), hex));
  EXPECT_TRUE(reader.lookup("g", 1, (dir / "gone.bin").u8string(), identity(3), hex));
#ifndef _WIN32
  // A disk whose only stored file is there but cannot be flushed (a FIFO
  // put at its name): its entries are forgotten, the others' kept.
  platform::FileIdentity unflushable_disk = identity(2);
  unflushable_disk.volume = 8;
  const std::string unflushable = (dir / "fifo").u8string();
  ASSERT_EQ(::mkfifo(unflushable.c_str(), 0600), 0);
  {
    VerificationCache cache(path, 20000);
    cache.load();
    cache.store("r", 1, unflushable, unflushable_disk, digest);
    ASSERT_TRUE(cache.save().saved);
  }
  VerificationCache after(path, 20000);
  after.load();
  EXPECT_FALSE(after.lookup("r", 1, unflushable, unflushable_disk, hex));
  EXPECT_TRUE(after.lookup("k", 1, kept, identity(1), hex));
#endif
}

}  // namespace
}  // namespace dlc_checksum::testing
