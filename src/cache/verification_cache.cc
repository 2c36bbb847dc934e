#include "cache/verification_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "dlc/salt.h"
#include "md5/md5.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace dlc_checksum {
namespace {

std::string problem_of(int error) {
  if (error == EFBIG) return "it is larger than a verification cache can be";
  if (error == platform::kNotRegularFile) {
    return "it is not a regular file (a symbolic link is not followed)";
  }
  return platform::error_message(error);
}

// Left alone: said in the warning, so that nobody wonders where the file
// went.
std::string left_alone(const std::string& why) { return why + "; it was left as it is"; }

}  // namespace

VerificationCache::VerificationCache(std::string cache_path, std::uint32_t day, CacheLimits limits,
                                     const MD5Kernel* digest_kernel)
    : path(std::move(cache_path)),
      today(day),
      limits(limits),
      kernel(digest_kernel != nullptr ? *digest_kernel : choose_md5_kernel(nullptr)),
      entries(new CacheTable()) {
  salt_fingerprint(fingerprint);
}

void VerificationCache::not_used(std::string why) {
  entries->clear();
  status = LoadStatus::kNotUsed;
  load_problem = std::move(why);
}

// What the file at the name is, read whole into `into` from one open file,
// whose identity goes to `*identity`: the rules of trust are those of that
// open file, so that nothing put at the name meanwhile is read. A file too
// large to be read is looked at for its first bytes: ours, or not ours.
bool VerificationCache::read_file(CacheTable* into, platform::FileIdentity* identity,
                                  LoadStatus* kind, std::string* why) {
  std::unique_ptr<CacheReader> reader;
  std::string untrusted;
  const auto read = [&](const char* data, std::size_t count) {
    if (!reader) reader.reset(new CacheReader(fingerprint, into, identity->size, kernel));
    return reader->read(data, count);
  };
  int error = file.read(kMaxCacheFile, read, identity, &untrusted);
  if (error == EFBIG) {
    std::string head;
    error = file.read(
        std::numeric_limits<std::size_t>::max(),
        [&head](const char* data, std::size_t count) {
          head.append(data, std::min(count, sizeof kCacheMagic - head.size()));
          return head.size() < sizeof kCacheMagic;
        },
        nullptr, &untrusted);
    if (error != platform::kUntrusted) {
      const bool ours = error == 0 && head == std::string(kCacheMagic, sizeof kCacheMagic);
      into->clear();
      *kind = ours ? LoadStatus::kDamaged : LoadStatus::kNotUsed;
      *why = ours ? problem_of(EFBIG) : left_alone("it is not a verification cache");
      return false;
    }
  }
  if (error == ENOENT) {
    into->clear();
    *kind = LoadStatus::kAbsent;
    return true;
  }
  if (error != 0) {
    into->clear();
    *kind = LoadStatus::kNotUsed;
    if (error == platform::kUntrusted) {
      *why = left_alone(untrusted);
    } else if (error == platform::kNotRegularFile) {
      *why = left_alone(problem_of(error));
    } else {
      *why = left_alone("it cannot be read: " + problem_of(error));
    }
    return false;
  }
  if (!reader) reader.reset(new CacheReader(fingerprint, into, 0, kernel));
  switch (reader->finish(why)) {
    case CacheFileKind::kGood:
      *kind = LoadStatus::kLoaded;
      return true;
    case CacheFileKind::kOtherVersion:
      // Quietly empty: replaced by this version's at the next save.
      why->clear();
      *kind = LoadStatus::kLoaded;
      return true;
    case CacheFileKind::kForeign:
      *kind = LoadStatus::kNotUsed;
      *why = left_alone(*why);
      return false;
    case CacheFileKind::kDamaged:
      break;
  }
  *kind = LoadStatus::kDamaged;
  return false;
}

void VerificationCache::load() {
  std::lock_guard<std::mutex> lock(mutex);
  if (status != LoadStatus::kNotLoaded) return;
  std::string refused;
  if (const int error = file.open(path, &refused)) {
    if (error == platform::kUntrusted) {
      not_used(left_alone(refused));
    } else if (platform::is_out_of_descriptors(error)) {
      // A batch's files need the descriptors more than the cache does.
      not_used("no file descriptor was free for it");
    } else {
      // Nothing to read; the save says why it cannot write either.
      status = LoadStatus::kAbsent;
      load_problem = problem_of(error);
    }
    return;
  }
  file_open = true;
  std::string untrusted = file.untrusted_because();
  if (untrusted.empty()) untrusted = file.lock_untrusted_because();
  if (!untrusted.empty()) {
    not_used(left_alone(untrusted));
    return;
  }
  if (before_reading) before_reading();
  LoadStatus kind;
  std::string why;
  read_file(entries.get(), &loaded_identity, &kind, &why);
  status = kind;
  load_problem = why;
  had_file = kind != LoadStatus::kNotUsed && kind != LoadStatus::kAbsent;
  if (status == LoadStatus::kLoaded) {
    // A clock once set ahead: such entries count as used yesterday, so that
    // they expire in time and give way to those used today.
    entries->move_days_after(today, today - 1);
  }
}

VerificationCache::LoadStatus VerificationCache::load_status() const {
  std::lock_guard<std::mutex> lock(mutex);
  return status;
}

std::uint32_t VerificationCache::current_day() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::hours>(now).count() /
                                    24);
}

std::int64_t VerificationCache::newest_storable(std::int64_t started_ns) {
  return started_ns - std::chrono::nanoseconds(kRacyWindow).count();
}

bool VerificationCache::lookup(const char* head, std::size_t head_size, const std::string& file,
                               const platform::FileIdentity& identity, char* hex) {
  if (head_size > kMaxCachedText || file.size() > kMaxCachedText) return false;
  const std::string key = cache_key(head, head_size, file);
  std::lock_guard<std::mutex> lock(mutex);
  CacheEntry* found = entries->find(key);
  if (found == nullptr || found->identity != identity) return false;
  if (found->last_used_day != today) {
    found->last_used_day = today;
    dirty = true;
  }
  char text[MD5::kHexSize];
  write_hex_digest(found->digest, text);
  std::memcpy(hex, text, MD5::kHexSize - 1);
  return true;
}

void VerificationCache::expect_stores(std::size_t count, std::size_t text_bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  if (status == LoadStatus::kNotUsed) return;
  entries->reserve(entries->size() + count, text_bytes + count * kCacheKeyPrefix);
}

void VerificationCache::store(const char* head, std::size_t head_size, const std::string& file,
                              const platform::FileIdentity& identity, const unsigned char* digest) {
  Stores one;
  one.add(head, head_size, file, identity, digest);
  store_all(&one);
}

void VerificationCache::Stores::add(const char* head, std::size_t head_size,
                                    const std::string& path, const platform::FileIdentity& identity,
                                    const unsigned char* digest) {
  if (head_size > kMaxCachedText || path.size() > kMaxCachedText) return;
  Kept entry;
  entry.key_at = keys.size();
  append_cache_key(head, head_size, path, &keys);
  entry.key_size = keys.size() - entry.key_at;
  entry.identity = identity;
  std::memcpy(entry.digest, digest, sizeof entry.digest);
  kept.push_back(entry);
}

void VerificationCache::store_all(Stores* stores) {
  if (stores->kept.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (status != LoadStatus::kNotUsed) {
      CacheEntry entry;
      entry.last_used_day = today;
      entry.fresh = true;
      const std::string_view keys = stores->keys;
      // Files of one volume, mostly: one look into the set for each run.
      const std::uint64_t* last_volume = nullptr;
      for (const Stores::Kept& kept : stores->kept) {
        entry.identity = kept.identity;
        std::memcpy(entry.digest, kept.digest, sizeof entry.digest);
        entries->put(keys.substr(kept.key_at, kept.key_size), entry);
        if (last_volume == nullptr || *last_volume != kept.identity.volume) {
          last_volume = &kept.identity.volume;
          fresh_volumes.insert(*last_volume);
        }
      }
      dirty = true;
    }
  }
  stores->keys.clear();
  stores->kept.clear();
}

bool VerificationCache::needs_saving() const {
  std::lock_guard<std::mutex> lock(mutex);
  return status != LoadStatus::kNotLoaded && status != LoadStatus::kNotUsed && dirty;
}

std::size_t VerificationCache::size() const {
  std::lock_guard<std::mutex> lock(mutex);
  return entries->size();
}

std::size_t VerificationCache::memory_bytes() const {
  std::lock_guard<std::mutex> lock(mutex);
  return entries->memory_bytes();
}

// Another process may have saved since this one loaded: its entries join
// these, the more recently used of two for one key winning. What is there
// now must still be a cache to be written over: false, with why, when not.
bool VerificationCache::merge_saved_meanwhile(std::string* why) {
  if (before_reading) before_reading();
  platform::FileIdentity now;
  const int error = file.identity(&now);
  if (error == ENOENT) return true;
  if (error != 0) {
    *why = left_alone(problem_of(error));
    return false;
  }
  if (had_file && now == loaded_identity) return true;
  CacheTable saved;
  platform::FileIdentity read;
  LoadStatus kind;
  if (!read_file(&saved, &read, &kind, why)) {
    // A damaged cache of ours is written over; anything else is not ours.
    return kind == LoadStatus::kDamaged;
  }
  for (auto& [key, entry] : saved) {
    if (entry.last_used_day > today) entry.last_used_day = today - 1;
    CacheEntry* mine = entries->find(key);
    if (mine == nullptr) {
      entries->put(key, entry);
    } else if (entry.last_used_day > mine->last_used_day) {
      *mine = entry;
    }
  }
  return true;
}

// The bytes hashed for the entries stored since the last save are on their
// disks before a cache that names them is: one flush for each disk, through
// a stored file that is still there. A stored file that is gone can never
// be answered for (a file made at its name has a later change time). The
// entries of a disk that could not be flushed are forgotten: hashed again.
// Must come before replace(), whose flush covers the cache's own disk.
void VerificationCache::flush_fresh_entries() {
  // The cache's own disk is flushed with its file, before the file names
  // anything: with no other disk, nothing to do.
  std::uint64_t own = 0;
  const bool own_known = file.volume(&own) == 0;
  bool elsewhere = false;
  for (const std::uint64_t volume : fresh_volumes)
    elsewhere = elsewhere || !own_known || volume != own;
  fresh_volumes.clear();
  if (!elsewhere) return;
  std::map<std::uint64_t, bool> flushed;  // false: it failed so far
  if (own_known) flushed[own] = true;
  for (auto& [key, entry] : *entries) {
    if (!entry.fresh) continue;
    const auto known = flushed.find(entry.identity.volume);
    if (known != flushed.end() && known->second) continue;
    const int error = platform::flush_disk_of(std::string(parts_of_cache_key(key).path));
    const bool done = error == 0 || error == ENOTSUP;
    const bool gone = error == ENOENT || error == ENOTDIR;
    if (done || !gone) flushed[entry.identity.volume] = done;
  }
  for (auto entry = entries->begin(); entry != entries->end();) {
    if (!entry->second.fresh) {
      ++entry;
      continue;
    }
    const auto known = flushed.find(entry->second.identity.volume);
    if (known != flushed.end() && !known->second) {
      entry = entries->erase(entry);
      continue;
    }
    entry->second.fresh = false;
    ++entry;
  }
}

// Entries unused for kKeepDays go; past the limits, the least recently
// used go too.
void VerificationCache::prune() {
  // Nothing too old, nothing too much (a first fill, a cache used daily):
  // no walk through the entries.
  const auto too_old = [this](std::uint32_t last_used) {
    return today >= last_used && today - last_used > kKeepDays;
  };
  if (!too_old(entries->no_use_before()) && entries->size() <= limits.max_entries &&
      cache_file_size(*entries) <= limits.max_file_bytes) {
    return;
  }
  for (auto entry = entries->begin(); entry != entries->end();) {
    if (too_old(entry->second.last_used_day)) {
      entry = entries->erase(entry);
    } else {
      ++entry;
    }
  }
  const std::uint64_t file_bytes = cache_file_size(*entries);
  if (entries->size() <= limits.max_entries && file_bytes <= limits.max_file_bytes) return;
  std::vector<std::pair<std::uint32_t, std::string_view>> by_use;
  by_use.reserve(entries->size());
  for (const auto& [key, entry] : *entries) by_use.emplace_back(entry.last_used_day, key);
  std::stable_sort(by_use.begin(), by_use.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // The file's own bytes: a table of no entries.
  std::uint64_t bytes = cache_file_size(CacheTable());
  std::size_t kept = 0;
  // The keys' bytes stay where they are until the table goes: erasing by
  // them is safe.
  for (const auto& [day, key] : by_use) {
    const std::uint64_t more = cache_entry_size(key);
    if (kept < limits.max_entries && bytes + more <= limits.max_file_bytes) {
      bytes += more;
      ++kept;
    } else {
      entries->erase(key);
    }
  }
}

VerificationCache::SaveResult VerificationCache::save() {
  std::lock_guard<std::mutex> lock(mutex);
  if (status == LoadStatus::kNotLoaded || status == LoadStatus::kNotUsed || !dirty) return {};
  if (!file_open) return {false, false, load_problem};
  flush_fresh_entries();
  std::string why;
  platform::FileLock file_lock;
  const int locked = file.try_lock(&file_lock, &why);
  if (locked == EWOULDBLOCK) return {false, true, ""};
  if (locked == platform::kUntrusted) return {false, false, left_alone(why)};
  if (locked != 0) return {false, false, "its lock: " + problem_of(locked)};
  file.remove_leftover_temporaries();
  // Looked at again under the lock: another user's hand, or a file put
  // there since, is left alone as at the load.
  why = file.untrusted_because();
  if (!why.empty()) return {false, false, left_alone(why)};
  if (!merge_saved_meanwhile(&why)) return {false, false, why};
  prune();
  const int error = file.replace([this](const platform::WritePiece& write) {
    return write_cache(*entries, fingerprint, write, kernel);
  });
  if (error != 0) return {false, false, problem_of(error)};
  dirty = false;
  had_file = file.identity(&loaded_identity) == 0;
  return {true, false, ""};
}

}  // namespace dlc_checksum
