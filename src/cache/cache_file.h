// The verification cache's file: a versioned header, the entries, and a
// digest over all of it. Little-endian throughout:
//
//   "DLC-CACHE" 0x00 0x1a 0x0a    kCacheMagic: the name, a zero, ^Z and a line end
//   u32 version                   kCacheVersion
//   u8[16] salt fingerprint       of the build that wrote it (dlc/salt.h)
//   u64 entry count
//   entries:
//     u32 head size, u32 path size, head bytes, path bytes,
//     u64 volume, u8[16] file ID, u64 size, i64 modified, i64 changed,
//     u32 type, u8[16] volume ID (platform/identity.h),
//     u8[16] the checksum's digest, u32 the day it was last used
//   u8[16] the striped digest (md5/striped_digest.h) of every byte before it
//
// Version 2 added the volume ID; version 3 digests the file in stripes, where
// it took MD5 of it, a third of a first fill's save.
#ifndef DLC_CHECKSUM_CACHE_CACHE_FILE_H_
#define DLC_CHECKSUM_CACHE_CACHE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cache/cache_table.h"
#include "dlc/salt.h"
#include "md5/kernels.h"
#include "md5/striped_digest.h"
#include "platform/durable.h"

namespace dlc_checksum {

inline constexpr std::uint32_t kCacheVersion = 3;
// Every cache file begins with it: a file that does not is not ours.
inline constexpr char kCacheMagic[12] = {'D', 'L', 'C', '-',  'C',  'A',
                                         'C', 'H', 'E', 0x00, 0x1a, 0x0a};
// Longer heads and paths are never stored.
inline constexpr std::size_t kMaxCachedText = 64 * 1024;
// A larger file is not a cache.
inline constexpr std::size_t kMaxCacheFile = std::size_t{1} << 30;

// The bytes of a file of these entries.
std::uint64_t cache_file_size(const CacheTable& entries);
// The bytes one entry under `key` takes in the file.
std::size_t cache_entry_size(std::string_view key);

// Writes the file for these entries through `write`, in pieces, digested
// by `kernel`: 0 or the errno value a write returned.
int write_cache(const CacheTable& entries, const unsigned char* salt_fingerprint,
                const platform::WritePiece& write,
                const MD5Kernel& kernel = choose_md5_kernel(nullptr));
// The same, as one string: for the tests, which read it back whole.
std::string encode_cache(const CacheTable& entries, const unsigned char* salt_fingerprint);

// What a file read whole turned out to be.
enum class CacheFileKind {
  kGood,          // entries read
  kOtherVersion,  // the cache's header, another version: empty, quietly
  kForeign,       // not a cache at all (not its header): never replaced
  kDamaged,       // the cache's header, the rest does not check out
};

// Reads a file given in pieces into `entries`, which finish() leaves empty
// unless all of it checks out: memory grows with what the file holds,
// whatever its header claims. read() says whether more is worth reading:
// false once the file is known not to check out.
class CacheReader {
 public:
  // `size_hint`: the file's size, when known, to make room at once.
  // `kernel` digests it (every kernel gives the same digest).
  CacheReader(const unsigned char* salt_fingerprint, CacheTable* entries,
              std::uint64_t size_hint = 0, const MD5Kernel& kernel = choose_md5_kernel(nullptr));
  bool read(const char* data, std::size_t size);
  // What the file is, with why it cannot be used in `*reason` when it is
  // not kGood: short, damaged, another salt, absurd sizes.
  CacheFileKind finish(std::string* reason);

 private:
  std::size_t parse(const char* data, std::size_t size);
  std::size_t fail(CacheFileKind kind, const char* why);

  unsigned char fingerprint[kSaltFingerprintSize];
  CacheTable* entries;
  const std::uint64_t size_hint;
  std::string pending;
  std::string key;  // kept: one allocation for all the keys read
  md5::StripedDigest digest;
  bool header_read = false;
  std::uint64_t count = 0;
  std::uint64_t parsed = 0;
  CacheFileKind failed = CacheFileKind::kGood;
  const char* reason = nullptr;
};

// The entries of a file's bytes, as CacheReader reads them.
CacheFileKind decode_cache(const std::string& bytes, const unsigned char* salt_fingerprint,
                           CacheTable* entries, std::string* reason);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_CACHE_CACHE_FILE_H_
