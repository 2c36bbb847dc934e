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
  // Puts `entry` under `key`, which the table copies if it is new.
  void put(std::string_view key, const CacheEntry& entry) {
    const auto found = map.find(key);
    if (found != map.end()) {
      found->second = entry;
    } else {
      map.emplace(arena.copy(key), entry);
    }
  }
  // Puts `entry` under a key the table has not yet, without looking: the
  // caller has (under a key it has, the entry there would stay, and the
  // key's copy be wasted).
  void add_new(std::string_view key, const CacheEntry& entry) {
    map.emplace(arena.copy(key), entry);
  }
  CacheEntry* find(std::string_view key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
  }
  std::size_t size() const { return map.size(); }
  std::size_t memory_bytes() const { return arena.reserved(); }
  void clear() { map.clear(); }

  Map::iterator begin() { return map.begin(); }
  Map::iterator end() { return map.end(); }
  Map::const_iterator begin() const { return map.begin(); }
  Map::const_iterator end() const { return map.end(); }
  Map::iterator erase(Map::const_iterator at) { return map.erase(at); }
  void erase(std::string_view key) { map.erase(key); }

 private:
  // Before the map: made first, freed last.
  Arena arena;
  Map map;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_CACHE_CACHE_TABLE_H_
