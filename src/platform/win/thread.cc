#include "platform/thread.h"

namespace dlc_checksum::platform {

// SetThreadDescription needs Windows 10 1607 and is not in every mingw's
// headers: the threads stay unnamed.
void name_this_thread(const char*) {}

}  // namespace dlc_checksum::platform
