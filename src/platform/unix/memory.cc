// Large blocks on POSIX systems: mapped, and on Linux offered to
// transparent huge pages.
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace dlc_checksum::platform {

void* allocate_large(std::size_t size) {
  // Mapped with room to align, the unaligned ends given back.
  const std::size_t mapped = size + kLargeBlock;
  void* start = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) return nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t aligned = (address + kLargeBlock - 1) & ~(kLargeBlock - 1);
  if (aligned > address) ::munmap(start, aligned - address);
  const std::uintptr_t end = address + mapped;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  ::madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

void free_large(void* block, std::size_t size) {
  if (block != nullptr) ::munmap(block, size);
}

}  // namespace dlc_checksum::platform
