#include "platform/thread.h"

#include <pthread.h>

namespace dlc_checksum::platform {

void name_this_thread(const char* name) {
#if defined(__APPLE__)
  pthread_setname_np(name);
#else
  pthread_setname_np(pthread_self(), name);
#endif
}

}  // namespace dlc_checksum::platform
