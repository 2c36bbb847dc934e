// The verification cache: the checksum of a DLC whose head, path and file
// identity are those it had when it was stored, and the build's salt the
// same, is the answer without reading the file.
//
// What is stored, and when (the rule: a stored checksum is an answer only
// where hashing again would give the same answer):
//  - only DLCs with a file, a head and a path of at most kMaxCachedText
//    bytes;
//  - only when the file's identity read from the open file is the same
//    before and after it was hashed (it did not change while read);
//  - only when its times of modification and change are at least
//    kRacyWindow older than the batch's start: a write within one tick of
//    the file system's clock (a few milliseconds on Linux, 1-2 s on some
//    file systems) would not change them;
//  - only on a file system whose change times can be trusted
//    (platform/identity.h), and once the file's dirty pages were written
//    back before it was read (DLCFile::open): a store through a shared
//    mapping into a page already dirty moves no time. Each disk that holds
//    stored files is flushed before the cache is saved, so that no saved
//    entry names bytes that a power cut could take back.
// A stored checksum answers only a file this process may read.
// Entries unused for kKeepDays days are dropped when the cache is saved,
// and past the limits (CacheLimits) the least recently used ones. An entry
// dated after today (a clock once set ahead) counts as used yesterday.
//
// The file is the cache's own, or it is left alone: a file at its path that
// does not begin with a cache's header, a symbolic link, anything but a
// regular file, a file this process cannot read, or one that another user
// could have written (SharedFile::untrusted_because, checked on the file
// opened for reading) is never read for answers nor written over. A lock
// file that another user could have made or written means the cache is
// not used: its holder could keep every save waiting.
#ifndef DLC_CHECKSUM_CACHE_VERIFICATION_CACHE_H_
#define DLC_CHECKSUM_CACHE_VERIFICATION_CACHE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cache/cache_file.h"
#include "md5/constants.h"
#include "md5/kernels.h"
#include "platform/durable.h"
#include "platform/identity.h"

namespace dlc_checksum {

// What a verification cache keeps at most when it is saved: the file then
// always loads (CacheReader refuses larger ones).
struct CacheLimits {
  std::size_t max_entries = 500000;
  std::uint64_t max_file_bytes = kMaxCacheFile;
};

class VerificationCache {
 public:
  static constexpr std::chrono::seconds kRacyWindow{2};
  static constexpr std::uint32_t kKeepDays = 30;

  enum class LoadStatus {
    kNotLoaded,
    kLoaded,   // read whole, or an older version's: quietly empty then
    kAbsent,   // no file yet
    kDamaged,  // the cache's own file, damaged: empty, and replaced on save
    kNotUsed,  // not the cache's to use or replace (see above): never saved
  };
  struct SaveResult {
    bool saved = false;
    // Another process holds the file's lock: try again later.
    bool busy = false;
    // Why not, when it matters; empty otherwise.
    std::string problem;
  };

  // `path`: the cache file. `today`: days since 1970, for the entries' use.
  // `kernel` digests the file (the process's, which DLC_CHECKSUM_KERNEL may
  // choose; null: the best this CPU runs).
  VerificationCache(std::string path, std::uint32_t today, CacheLimits limits = CacheLimits(),
                    const MD5Kernel* kernel = nullptr);

  // Reads the file, once. A file that cannot be used is an empty cache,
  // with the reason in problem().
  void load();
  LoadStatus load_status() const;
  // Why the file was not used (kDamaged, kNotUsed).
  const std::string& problem() const { return load_problem; }

  // Days since 1970 by the system clock, in UTC: the day a batch that
  // starts now uses its entries on.
  static std::uint32_t current_day();

  // Files whose times are not after this, for a batch started at
  // `started_ns` (nanoseconds since 1970), may be stored.
  static std::int64_t newest_storable(std::int64_t started_ns);

  // The stored checksum's 32 hex digits into `hex` when head, path and
  // identity are those stored.
  bool lookup(const char* head, std::size_t head_size, const std::string& path,
              const platform::FileIdentity& identity, char* hex);
  // Room for `count` stores whose heads and paths take `text_bytes`
  // together: a first fill grows the table once rather than step by step.
  void expect_stores(std::size_t count, std::size_t text_bytes);
  // Stores a checksum's 16-byte digest. For tests: a batch keeps its
  // stores in Stores, below.
  void store(const char* head, std::size_t head_size, const std::string& path,
             const platform::FileIdentity& identity, const unsigned char* digest);

  // Stores one thread keeps, to be stored together (store_all): the threads
  // of a first fill store thousands each, and the cache's lock taken for
  // each kept them waiting on one another.
  class Stores {
   public:
    // As store() would: a head or path longer than kMaxCachedText is not.
    void add(const char* head, std::size_t head_size, const std::string& path,
             const platform::FileIdentity& identity, const unsigned char* digest);
    std::size_t size() const { return kept.size(); }

   private:
    friend class VerificationCache;
    struct Kept {
      std::size_t key_at;
      std::size_t key_size;
      platform::FileIdentity identity;
      unsigned char digest[md5::kDigestSize];
    };
    // The keys one after the other (append_cache_key).
    std::string keys;
    std::vector<Kept> kept;
  };
  // Stores all of `stores` under one lock, and empties it.
  void store_all(Stores* stores);

  // Writes the entries when they changed, merged with those another process
  // saved meanwhile, under the file's lock, which it tries once: `busy`
  // when another process holds it. A cache never loaded, or not ours to
  // write, is not saved. A save that fails changes nothing.
  SaveResult save();

  std::size_t size() const;
  // Whether save() has anything to write.
  bool needs_saving() const;
  // Memory the entries take, for the garbage collector's accounting.
  std::size_t memory_bytes() const;

  // A seam for tests: runs where another user could put a file at the
  // cache's name, after the names were checked and before the file is
  // opened to be read (at the load, and at a save that merges).
  std::function<void()> before_reading;

 private:
  void not_used(std::string why);
  // Reads the file into `into`: true when its entries can be used (none for
  // another version's); what it is in `*status`, and why not in `*why`.
  bool read_file(CacheTable* into, platform::FileIdentity* identity, LoadStatus* status,
                 std::string* why);
  bool merge_saved_meanwhile(std::string* why);
  void flush_fresh_entries();
  void prune();

  const std::string path;
  const std::uint32_t today;
  const CacheLimits limits;
  const MD5Kernel& kernel;
  unsigned char fingerprint[kSaltFingerprintSize];
  mutable std::mutex mutex;
  std::unique_ptr<CacheTable> entries;
  platform::SharedFile file;
  bool file_open = false;
  LoadStatus status = LoadStatus::kNotLoaded;
  std::string load_problem;
  // The file as it was when loaded: another process may replace it.
  bool had_file = false;
  platform::FileIdentity loaded_identity;
  bool dirty = false;
  // The disks of the entries stored since the last save (CacheEntry::fresh).
  std::set<std::uint64_t> fresh_volumes;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_CACHE_VERIFICATION_CACHE_H_
