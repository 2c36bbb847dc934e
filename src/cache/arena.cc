#include "cache/arena.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/memory.h"

namespace dlc_checksum {
namespace {

// The first block is small: most tables are, and a large block costs its
// mapping and, with huge pages, their clearing. Each block doubles the last
// up to a few huge pages: a cache of 100,000 entries takes about ten.
constexpr std::size_t kFirstBlock = 64 * 1024;
constexpr std::size_t kLargestBlock = 4 * platform::kLargeBlock;

}  // namespace

Arena::~Arena() {
  for (const Block& block : blocks) {
    if (block.large) {
      platform::free_large(block.start, block.size);
    } else {
      ::operator delete(block.start);
    }
  }
}

void* Arena::allocate(std::size_t size, std::size_t align) {
  const std::size_t skip = (align - reinterpret_cast<std::uintptr_t>(next) % align) % align;
  if (next == nullptr || skip + size > left) {
    const std::size_t grown = blocks.empty() ? kFirstBlock : blocks.back().size * 2;
    const std::size_t bytes = std::max({size + align, std::min(grown, kLargestBlock), expected});
    expected = 0;
    const bool large = bytes >= platform::kLargeBlock;
    void* start = large ? platform::allocate_large(bytes) : ::operator new(bytes);
    if (start == nullptr) throw std::bad_alloc();
    blocks.push_back({start, bytes, large});
    reserved_bytes += bytes;
    next = static_cast<char*>(start);
    left = bytes;
    return allocate(size, align);
  }
  char* at = next + skip;
  next = at + size;
  left -= skip + size;
  return at;
}

std::string_view Arena::copy(std::string_view text) {
  if (text.empty()) return std::string_view();
  char* at = static_cast<char*>(allocate(text.size(), 1));
  std::memcpy(at, text.data(), text.size());
  return std::string_view(at, text.size());
}

}  // namespace dlc_checksum
