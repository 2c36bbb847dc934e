#include "platform/thread.h"

#include <windows.h>

#ifndef THREAD_MODE_BACKGROUND_BEGIN
#define THREAD_MODE_BACKGROUND_BEGIN 0x00010000
#endif

namespace dlc_checksum::platform {

// SetThreadDescription needs Windows 10 1607 and is not in every mingw's
// headers: the threads stay unnamed.
void name_this_thread(const char*) {}

// Background mode lowers the thread's CPU, I/O and memory priorities.
bool lower_this_thread() {
  return SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN) != 0;
}

}  // namespace dlc_checksum::platform
