// The calling thread's name, as debuggers and /proc/self/task show it.
#ifndef DLC_CHECKSUM_PLATFORM_THREAD_H_
#define DLC_CHECKSUM_PLATFORM_THREAD_H_

namespace dlc_checksum::platform {

// At most 15 characters are kept (Linux's limit). Nothing where threads
// have no name to set.
void name_this_thread(const char* name);

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_THREAD_H_
