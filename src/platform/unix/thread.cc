#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>

#if defined(__APPLE__)
#include <pthread/qos.h>
#include <sys/resource.h>
#elif defined(__linux__)
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace dlc_checksum::platform {

// On Linux through prctl: glibc's pthread_setname_np has the symbol
// version of 2.34, and Linux builds must load on 2.28.
void name_this_thread(const char* name) {
#if defined(__APPLE__)
  pthread_setname_np(name);
#elif defined(__linux__)
  ::prctl(PR_SET_NAME, name, 0, 0, 0);
#else
  static_cast<void>(name);
#endif
}

bool lower_this_thread() {
#if defined(__APPLE__)
  const bool cpu = pthread_set_qos_class_self_np(QOS_CLASS_BACKGROUND, 0) == 0;
  const bool disk = setiopolicy_np(IOPOL_TYPE_DISK, IOPOL_SCOPE_THREAD, IOPOL_THROTTLE) == 0;
  return cpu || disk;
#elif defined(__linux__)
  // nice 19 first, which SCHED_IDLE then overrides where it exists.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  const bool nice = ::setpriority(PRIO_PROCESS, tid, 19) == 0;
  sched_param param{};
  param.sched_priority = 0;
  const bool idle = pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
  // ioprio_set(IOPRIO_WHO_PROCESS, this thread, IOPRIO_CLASS_IDLE << 13):
  // glibc has no wrapper.
  constexpr int kWhoProcess = 1;
  constexpr int kIdleClass = 3 << 13;
  const bool disk = ::syscall(SYS_ioprio_set, kWhoProcess, 0, kIdleClass) == 0;
  return nice || idle || disk;
#else
  // Elsewhere a priority is the whole process's: nothing is lowered.
  return false;
#endif
}

}  // namespace dlc_checksum::platform
