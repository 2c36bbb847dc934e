// The verification cache: its file read back as written and refused in
// every damaged form, what may be stored, lookups that need the very same
// identity, and saves that merge with other processes' and keep the file
// bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "cache/cache_file.h"
#include "cache/verification_cache.h"
#include "dlc/salt.h"
#include "fixtures.h"
#include "md5/digest.h"
#include "platform/durable.h"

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

TEST(CacheFile, ReadsBackWhatItWrote) {
  const Fingerprint salt;
  CacheTable entries;
  fill_sample(entries);
  CacheTable read;
  std::string reason;
  ASSERT_TRUE(decode_cache(encode_cache(entries, salt.bytes), salt.bytes, &read, &reason))
      << reason;
  ASSERT_EQ(read.size(), entries.size());
  for (const auto& [key, entry] : entries) {
    const CacheEntry* back = read.find(key);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->identity == entry.identity);
    EXPECT_EQ(std::memcmp(back->digest, entry.digest, 16), 0);
    EXPECT_EQ(back->last_used_day, entry.last_used_day);
  }
}

// Whatever is wrong with the bytes, they are refused: never read as
// entries, never read past their end.
TEST(CacheFile, RefusesEveryDamagedForm) {
  const Fingerprint salt;
  CacheTable sample;
  fill_sample(sample);
  const std::string bytes = encode_cache(sample, salt.bytes);
  CacheTable read;
  std::string reason;
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(decode_cache(bytes.substr(0, length), salt.bytes, &read, &reason)) << length;
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (int bit = 0; bit < 8; bit += 3) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      EXPECT_FALSE(decode_cache(flipped, salt.bytes, &read, &reason)) << at << " bit " << bit;
    }
  }
  EXPECT_FALSE(decode_cache(bytes + "x", salt.bytes, &read, &reason));
  EXPECT_FALSE(decode_cache(std::string(bytes.size(), '\xff'), salt.bytes, &read, &reason));
  unsigned char other[16];
  std::memcpy(other, salt.bytes, 16);
  other[0] ^= 1;
  EXPECT_FALSE(decode_cache(bytes, other, &read, &reason));
  EXPECT_EQ(reason, "it was written by a build with another salt");
}

// Sizes that check out in the digest but make no sense are refused too:
// the digest is no seal, anyone may write one.
TEST(CacheFile, RefusesAbsurdSizesUnderAGoodDigest) {
  const Fingerprint salt;
  CacheTable sample;
  fill_sample(sample);
  std::string bytes = encode_cache(sample, salt.bytes);
  bytes.resize(bytes.size() - 16);
  const auto resealed = [&](std::string body) {
    unsigned char digest[16];
    md5::digest_of(body.data(), body.size(), digest);
    return body + std::string(reinterpret_cast<const char*>(digest), 16);
  };
  CacheTable read;
  std::string reason;
  std::string count = bytes;
  std::memset(&count[12 + 4 + 16], 0xff, 8);  // the entry count
  EXPECT_FALSE(decode_cache(resealed(count), salt.bytes, &read, &reason));
  EXPECT_EQ(reason, "it ends before its entries do");
  std::string head = bytes;
  std::memset(&head[12 + 4 + 16 + 8], 0xff, 4);  // the first head's size
  EXPECT_FALSE(decode_cache(resealed(head), salt.bytes, &read, &reason));
  std::string version = bytes;
  version[12] = 9;
  EXPECT_FALSE(decode_cache(resealed(version), salt.bytes, &read, &reason));
  EXPECT_EQ(reason, "it was written by another version of the add-on");
}

TEST(VerificationCacheRules, OnlyFilesUnchangedForTheRacyWindowAreStored) {
  using std::chrono::nanoseconds;
  const std::int64_t started = 1'700'000'000LL * 1'000'000'000LL;
  const std::int64_t window = nanoseconds(VerificationCache::kRacyWindow).count();
  platform::FileIdentity file = identity(1);
  file.modified = file.changed = started - window;
  EXPECT_TRUE(VerificationCache::storable(file, started));
  file.changed = started - window + 1;
  EXPECT_FALSE(VerificationCache::storable(file, started)) << "changed within the window";
  file.changed = started - window;
  file.modified = started - window + 1;
  EXPECT_FALSE(VerificationCache::storable(file, started)) << "modified within the window";
  file.modified = started + window;
  EXPECT_FALSE(VerificationCache::storable(file, started)) << "from the future";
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

// A file that does not check out is an empty cache that says why; nothing
// is saved over something that is no regular file.
TEST_F(Caches, DamageIsAnEmptyCacheWithAReason) {
  const std::string path = write_file("cache.bin", "garbage");
  VerificationCache cache(path, 20000);
  cache.load();
  EXPECT_EQ(cache.load_status(), VerificationCache::LoadStatus::kDamaged);
  EXPECT_EQ(cache.damage(), "it is too short to be a verification cache");
  EXPECT_EQ(cache.size(), 0u);

  VerificationCache folder(dir.u8string(), 20000);
  folder.load();
  EXPECT_EQ(folder.load_status(), VerificationCache::LoadStatus::kDamaged);
  const unsigned char digest[16] = {};
  folder.store("h", 1, "/p", identity(1), digest);
  const VerificationCache::SaveResult saved = folder.save();
  EXPECT_FALSE(saved.saved);
  EXPECT_EQ(saved.problem, "it is not a regular file");
  EXPECT_TRUE(fs::is_directory(dir));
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

}  // namespace
}  // namespace dlc_checksum::testing
