/*
 * Writes and splits cache keys: the head's size as kCacheKeyPrefix little-endian bytes, then the
 * head, then the path, which takes the rest.
 */
#include "cache/cache_table.h"

namespace dlc_checksum {

void make_cache_key(const char* head, std::size_t head_size, std::string_view path,
                    std::string* key) {
  key->clear();
  key->reserve(kCacheKeyPrefix + head_size + path.size());
  append_cache_key(head, head_size, path, key);
}

void append_cache_key(const char* head, std::size_t head_size, std::string_view path,
                      std::string* keys) {
  // Low byte first: a head of 300 bytes gives 0x2c, 0x01, 0x00, 0x00.
  for (std::size_t i = 0; i < kCacheKeyPrefix; ++i)
    keys->push_back(static_cast<char>(head_size >> (8 * i)));
  keys->append(head, head_size);
  keys->append(path.data(), path.size());
}

std::string cache_key(const char* head, std::size_t head_size, std::string_view path) {
  std::string key;
  make_cache_key(head, head_size, path, &key);
  return key;
}

CacheKeyParts parts_of_cache_key(std::string_view key) {
  std::size_t head_size = 0;
  for (std::size_t i = 0; i < kCacheKeyPrefix; ++i) {
    head_size |= static_cast<std::size_t>(static_cast<unsigned char>(key[i])) << (8 * i);
  }
  // The path needs no stored size: it runs from the head's end to the key's end.
  return {key.substr(kCacheKeyPrefix, head_size), key.substr(kCacheKeyPrefix + head_size)};
}

}  // namespace dlc_checksum
