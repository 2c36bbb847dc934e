// The memory of a verification cache's table: handed out in order from
// blocks and all freed at once, and an allocator over it for the table's
// map.
#ifndef DLC_CHECKSUM_CACHE_ARENA_H_
#define DLC_CHECKSUM_CACHE_ARENA_H_

#include <cstddef>
#include <string_view>
#include <vector>

namespace dlc_checksum {

// Memory handed out in order from blocks, all freed at once: small blocks
// from the heap while the table is small, large ones (platform/memory.h)
// once it is not.
class Arena {
 public:
  Arena() = default;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* allocate(std::size_t size, std::size_t align);
  std::string_view copy(std::string_view text);
  // Makes the next block at least `bytes` large: one block for a table
  // whose size is known.
  void expect(std::size_t bytes) { expected = bytes; }
  // The bytes of all the blocks taken.
  std::size_t reserved() const { return reserved_bytes; }

 private:
  struct Block {
    void* start;
    std::size_t size;
    bool large;
  };
  std::vector<Block> blocks;
  char* next = nullptr;
  std::size_t left = 0;
  std::size_t expected = 0;
  std::size_t reserved_bytes = 0;
};

template <class T>
struct ArenaAllocator {
  using value_type = T;
  explicit ArenaAllocator(Arena* arena) : arena(arena) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}  // NOLINT: rebinding
  T* allocate(std::size_t count) {
    return static_cast<T*>(arena->allocate(count * sizeof(T), alignof(T)));
  }
  void deallocate(T*, std::size_t) {}
  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const {
    return arena == other.arena;
  }
  template <class U>
  bool operator!=(const ArenaAllocator<U>& other) const {
    return arena != other.arena;
  }
  Arena* arena;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_CACHE_ARENA_H_
