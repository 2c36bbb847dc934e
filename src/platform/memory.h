// Large blocks of memory that take few page faults to fill: on Linux the
// system is asked for huge pages (2 MiB), where a block of 4 KiB pages
// would fault once a page, which costs most on virtual machines.
#ifndef DLC_CHECKSUM_PLATFORM_MEMORY_H_
#define DLC_CHECKSUM_PLATFORM_MEMORY_H_

#include <cstddef>

namespace dlc_checksum::platform {

// The size large blocks are best made in.
inline constexpr std::size_t kLargeBlock = std::size_t{2} << 20;

// `size` bytes, aligned for any object (to kLargeBlock where huge pages
// are asked for), or null; freed with free_large.
void* allocate_large(std::size_t size);
void free_large(void* block, std::size_t size);

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_MEMORY_H_
