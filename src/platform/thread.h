// The calling thread's name, as debuggers and /proc/self/task show it,
// and its priority.
#ifndef DLC_CHECKSUM_PLATFORM_THREAD_H_
#define DLC_CHECKSUM_PLATFORM_THREAD_H_

namespace dlc_checksum::platform {

// At most 15 characters are kept (Linux's limit). Nothing where threads
// have no name to set.
void name_this_thread(const char* name);

// Gives the calling thread the lowest CPU priority and the idle I/O class
// the system has, so that it runs only when nothing else wants the CPU or
// the disk: SCHED_IDLE and ioprio's idle class on Linux, the background
// QoS class and throttled I/O on macOS, background mode on Windows. An
// unprivileged thread cannot take it back: call it only on a thread that
// ends after its work. Returns false when the system refused it all.
bool lower_this_thread();

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_THREAD_H_
