// The entries of a verification cache in memory, keyed by the head's size,
// the head and the path (cache_key). Keys and nodes live in large blocks
// that are freed together with the table: a table is built once, from its
// file, and filling it takes a few page faults rather than one a page.
#ifndef DLC_CHECKSUM_CACHE_CACHE_TABLE_H_
#define DLC_CHECKSUM_CACHE_CACHE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cache/arena.h"
#include "md5/constants.h"
#include "platform/identity.h"

namespace dlc_checksum {

struct CacheEntry {
  platform::FileIdentity identity;
  unsigned char digest[md5::kDigestSize];
  std::uint32_t last_used_day;
  // Stored since the cache was last saved: its disk is not yet known to
  // hold the bytes hashed (never written to the file).
  bool fresh = false;
};

// A key: the head's size (kCacheKeyPrefix bytes, little-endian), the head,
// then the path. The one writer of the layout, and its one reader.
constexpr std::size_t kCacheKeyPrefix = 4;
void make_cache_key(const char* head, std::size_t head_size, std::string_view path,
                    std::string* key);
// The same key added at the end of `keys`.
void append_cache_key(const char* head, std::size_t head_size, std::string_view path,
                      std::string* keys);
std::string cache_key(const char* head, std::size_t head_size, std::string_view path);
struct CacheKeyParts {
  std::string_view head;
  std::string_view path;
};
CacheKeyParts parts_of_cache_key(std::string_view key);

class CacheTable {
 public:
  using Map = std::unordered_map<std::string_view, CacheEntry, std::hash<std::string_view>,
                                 std::equal_to<std::string_view>,
                                 ArenaAllocator<std::pair<const std::string_view, CacheEntry>>>;

  CacheTable()
      : map(0, std::hash<std::string_view>(), std::equal_to<std::string_view>(),
            Map::allocator_type(&arena)) {}
  CacheTable(const CacheTable&) = delete;
  CacheTable& operator=(const CacheTable&) = delete;

  // Room for `count` entries whose keys take `key_bytes` together.
  void reserve(std::size_t count, std::size_t key_bytes) {
    // A node holds the key's view, the entry, the hash and a link.
    arena.expect(key_bytes + count * (sizeof(Map::value_type) + 2 * sizeof(void*)) +
                 2 * count * sizeof(void*));
    map.reserve(count);
  }
  // Puts `entry` under `key`, with one look into the table: the key is
  // copied first, and under a key the table has already, the copy is left
  // unused in the arena (a looked-up key, then its copy for the insert,
  // cost two hashes and two walks of the table for each entry of a first
  // fill, under the cache's lock).
  void put(std::string_view key, const CacheEntry& entry) {
    const auto [at, added] = map.emplace(arena.copy(key), entry);
    if (added) {
      keys_bytes += key.size();
    } else {
      at->second = entry;
    }
    counted(entry);
  }
  CacheEntry* find(std::string_view key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
  }
  std::size_t size() const { return map.size(); }
  // The keys' bytes together.
  std::uint64_t key_bytes() const { return keys_bytes; }
  // No entry was last used before this day: the day of every entry put,
  // at its least (a day set through find() is a later one, today's).
  std::uint32_t no_use_before() const { return oldest_day; }
  // Every day after `day` becomes `to`.
  void move_days_after(std::uint32_t day, std::uint32_t to) {
    for (auto& [key, entry] : map) {
      if (entry.last_used_day > day) {
        entry.last_used_day = to;
        counted(entry);
      }
    }
  }
  std::size_t memory_bytes() const { return arena.reserved(); }
  void clear() {
    map.clear();
    keys_bytes = 0;
    oldest_day = kNoDay;
  }

  Map::iterator begin() { return map.begin(); }
  Map::iterator end() { return map.end(); }
  Map::const_iterator begin() const { return map.begin(); }
  Map::const_iterator end() const { return map.end(); }
  Map::iterator erase(Map::const_iterator at) {
    keys_bytes -= at->first.size();
    return map.erase(at);
  }
  void erase(std::string_view key) {
    if (map.erase(key) != 0) keys_bytes -= key.size();
  }

 private:
  static constexpr std::uint32_t kNoDay = 0xffffffff;
  void counted(const CacheEntry& entry) {
    if (entry.last_used_day < oldest_day) oldest_day = entry.last_used_day;
  }

  // Before the map: made first, freed last.
  Arena arena;
  Map map;
  std::uint64_t keys_bytes = 0;
  std::uint32_t oldest_day = kNoDay;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_CACHE_CACHE_TABLE_H_
