// The verification cache: the checksum of a DLC whose head, path and file
// identity are those it had when it was stored, and the build's salt the
// same, is the answer without reading the file.
//
// What is stored, and when:
//  - only DLCs with a file, a head and a path of at most kMaxCachedText
//    bytes;
//  - only when the file's identity read from the open file is the same
//    before and after it was hashed (it did not change while read);
//  - only when its times of modification and change are at least
//    kRacyWindow older than the batch's start: a write within one tick of
//    the file system's clock (a few milliseconds on Linux, 1-2 s on some
//    file systems) would not change them;
//  - only on a file system whose change times can be trusted
//    (platform/identity.h).
// Entries unused for kKeepDays days are dropped when the cache is saved,
// and past kMaxEntries the least recently used ones.
#ifndef DLC_CHECKSUM_CACHE_VERIFICATION_CACHE_H_
#define DLC_CHECKSUM_CACHE_VERIFICATION_CACHE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cache/cache_file.h"
#include "platform/identity.h"

namespace dlc_checksum {

class VerificationCache {
 public:
  static constexpr std::chrono::seconds kRacyWindow{2};
  static constexpr std::uint32_t kKeepDays = 30;
  static constexpr std::size_t kMaxEntries = 500000;
  // How long a save waits for another process's lock.
  static constexpr std::chrono::milliseconds kLockPatience{1000};

  enum class LoadStatus { kNotLoaded, kLoaded, kAbsent, kDamaged };
  struct SaveResult {
    bool saved;
    std::string problem;  // why not, when it matters; empty otherwise
  };

  // `path`: the cache file. `today`: days since 1970, for the entries' use.
  VerificationCache(std::string path, std::uint32_t today);

  // Reads the file, once. A file that does not check out is an empty
  // cache, with the reason in damage().
  void load();
  LoadStatus load_status() const;
  const std::string& damage() const { return damage_reason; }

  // Whether a file with this identity may be stored (see above), for a
  // batch started at `started_ns` (nanoseconds since 1970).
  static bool storable(const platform::FileIdentity& identity, std::int64_t started_ns);

  // The stored checksum's 32 hex digits into `hex` when head, path and
  // identity are those stored.
  bool lookup(const char* head, std::size_t head_size, const std::string& path,
              const platform::FileIdentity& identity, char* hex);
  // Stores a checksum's 16-byte digest.
  void store(const char* head, std::size_t head_size, const std::string& path,
             const platform::FileIdentity& identity, const unsigned char* digest);

  // Writes the entries when they changed, merged with those another process
  // saved meanwhile, under the file's lock. A cache never loaded is not
  // saved. A save that fails changes nothing.
  SaveResult save();

  std::size_t size() const;
  // Whether save() has anything to write.
  bool needs_saving() const;

 private:
  void merge_saved_meanwhile();
  void prune();

  const std::string path;
  const std::uint32_t today;
  unsigned char fingerprint[16];
  mutable std::mutex mutex;
  std::unique_ptr<CacheTable> entries;
  LoadStatus status = LoadStatus::kNotLoaded;
  std::string damage_reason;
  // The file as it was when loaded: another process may replace it.
  bool had_file = false;
  platform::FileIdentity loaded_identity;
  bool dirty = false;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_CACHE_VERIFICATION_CACHE_H_
