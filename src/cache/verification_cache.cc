#include "cache/verification_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "dlc/salt.h"
#include "md5/md5.h"
#include "platform/durable.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace dlc_checksum {
namespace {

std::string problem_of(int error) {
  if (error == EFBIG) return "it is larger than a verification cache can be";
  if (error == platform::kNotRegularFile) return "it is not a regular file";
  return platform::error_message(error);
}

}  // namespace

VerificationCache::VerificationCache(std::string cache_path, std::uint32_t day)
    : path(std::move(cache_path)), today(day), entries(new CacheTable()) {
  salt_fingerprint(fingerprint);
}

void VerificationCache::load() {
  std::lock_guard<std::mutex> lock(mutex);
  if (status != LoadStatus::kNotLoaded) return;
  platform::FileIdentity before;
  const bool identified = platform::identity_of_path(path, &before) == 0;
  CacheReader reader(fingerprint, entries.get(), identified ? before.size : 0);
  const int error = platform::read_regular_file(
      path, kMaxCacheFile,
      [&reader](const char* data, std::size_t size) { reader.read(data, size); });
  if (error == ENOENT) {
    status = LoadStatus::kAbsent;
    return;
  }
  if (error != 0) {
    entries->clear();
    status = LoadStatus::kDamaged;
    damage_reason = problem_of(error);
    return;
  }
  had_file = identified;
  loaded_identity = before;
  if (!reader.finish(&damage_reason)) {
    status = LoadStatus::kDamaged;
    return;
  }
  status = LoadStatus::kLoaded;
}

VerificationCache::LoadStatus VerificationCache::load_status() const {
  std::lock_guard<std::mutex> lock(mutex);
  return status;
}

bool VerificationCache::storable(const platform::FileIdentity& identity, std::int64_t started_ns) {
  const std::int64_t newest = started_ns - std::chrono::nanoseconds(kRacyWindow).count();
  return identity.modified <= newest && identity.changed <= newest;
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

void VerificationCache::store(const char* head, std::size_t head_size, const std::string& file,
                              const platform::FileIdentity& identity, const unsigned char* digest) {
  if (head_size > kMaxCachedText || file.size() > kMaxCachedText) return;
  CacheEntry entry;
  entry.identity = identity;
  std::memcpy(entry.digest, digest, sizeof entry.digest);
  entry.last_used_day = today;
  const std::string key = cache_key(head, head_size, file);
  std::lock_guard<std::mutex> lock(mutex);
  entries->put(key, entry);
  dirty = true;
}

bool VerificationCache::needs_saving() const {
  std::lock_guard<std::mutex> lock(mutex);
  return status != LoadStatus::kNotLoaded && dirty;
}

std::size_t VerificationCache::size() const {
  std::lock_guard<std::mutex> lock(mutex);
  return entries->size();
}

// Another process may have saved since this one loaded: its entries join
// these, the more recently used of two for one key winning.
void VerificationCache::merge_saved_meanwhile() {
  platform::FileIdentity now;
  const int error = platform::identity_of_path(path, &now);
  if (error != 0 || (had_file && now == loaded_identity)) return;
  CacheTable saved;
  CacheReader reader(fingerprint, &saved, now.size);
  std::string reason;
  if (platform::read_regular_file(
          path, kMaxCacheFile,
          [&reader](const char* data, std::size_t size) { reader.read(data, size); }) != 0 ||
      !reader.finish(&reason)) {
    return;
  }
  for (const auto& [key, entry] : saved) {
    CacheEntry* mine = entries->find(key);
    if (mine == nullptr) {
      entries->add(key, entry);
    } else if (entry.last_used_day > mine->last_used_day) {
      *mine = entry;
    }
  }
}

// Entries unused for kKeepDays go; past kMaxEntries, the least recently
// used go too.
void VerificationCache::prune() {
  for (auto entry = entries->begin(); entry != entries->end();) {
    const std::uint32_t last = entry->second.last_used_day;
    if (today >= last && today - last > kKeepDays) {
      entry = entries->erase(entry);
    } else {
      ++entry;
    }
  }
  if (entries->size() <= kMaxEntries) return;
  std::vector<std::uint32_t> days;
  days.reserve(entries->size());
  for (const auto& [key, entry] : *entries) days.push_back(entry.last_used_day);
  std::nth_element(days.begin(), days.begin() + static_cast<long>(days.size() - kMaxEntries),
                   days.end());
  const std::uint32_t oldest_kept = days[days.size() - kMaxEntries];
  for (auto entry = entries->begin(); entry != entries->end() && entries->size() > kMaxEntries;) {
    if (entry->second.last_used_day < oldest_kept) {
      entry = entries->erase(entry);
    } else {
      ++entry;
    }
  }
  for (auto entry = entries->begin(); entry != entries->end() && entries->size() > kMaxEntries;) {
    entry = entries->erase(entry);
  }
}

VerificationCache::SaveResult VerificationCache::save() {
  std::lock_guard<std::mutex> lock(mutex);
  if (status == LoadStatus::kNotLoaded || !dirty) return {false, ""};
  // Something other than a regular file stays as it is.
  platform::FileStatus existing;
  if (platform::stat_path(path, &existing) == 0 && !existing.regular) {
    return {false, problem_of(platform::kNotRegularFile)};
  }
  platform::FileLock file_lock;
  const int locked = file_lock.lock(path, kLockPatience);
  // Another process saving for that long: its entries stand, these come
  // back next time.
  if (locked == EWOULDBLOCK) return {false, ""};
  if (locked != 0) return {false, problem_of(locked)};
  platform::remove_leftover_temporaries(path);
  merge_saved_meanwhile();
  prune();
  const int error = platform::replace_file(path, [this](const platform::WritePiece& write) {
    return write_cache(*entries, fingerprint, write);
  });
  if (error != 0) return {false, problem_of(error)};
  dirty = false;
  had_file = platform::identity_of_path(path, &loaded_identity) == 0;
  return {true, ""};
}

}  // namespace dlc_checksum
