// Large blocks on Windows: committed at once. (Large pages need a privilege
// that processes seldom have.)
#include "platform/memory.h"

#include "platform/win/handle.h"

namespace dlc_checksum::platform {

void* allocate_large(std::size_t size) {
  return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void free_large(void* block, std::size_t) {
  if (block != nullptr) ::VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace dlc_checksum::platform
