#include "batch/file_slots.h"

namespace dlc_checksum {

bool FileSlots::take() {
  unsigned open = open_count.load(std::memory_order_relaxed);
  do {
    if (open >= most) return false;
  } while (!open_count.compare_exchange_weak(open, open + 1, std::memory_order_relaxed));
  taken_count.fetch_add(1);
  unsigned peak = open_peak.load(std::memory_order_relaxed);
  while (open + 1 > peak &&
         !open_peak.compare_exchange_weak(peak, open + 1, std::memory_order_relaxed)) {
  }
  return true;
}

// The mutex only when a thread waits: a waiter counts itself before it
// looks at released_count, and a release counts itself before it looks at
// the waiters (both sequentially consistent), so either the waiter sees the
// release or the release sees the waiter and wakes it under the mutex.
void FileSlots::release() {
  open_count.fetch_sub(1, std::memory_order_relaxed);
  released_count.fetch_add(1);
  if (waiters.load() == 0) return;
  { std::lock_guard<std::mutex> lock(mutex); }
  released_signal.notify_all();
}

// On the system clock: libstdc++ waits on the steady clock with
// pthread_cond_clockwait, which glibc has only since 2.34, and Linux builds
// must load on 2.28. A clock set back makes one wait longer, but a release
// still ends it, and every thread that holds a file releases it within a
// read once a stop is asked for.
void FileSlots::wait_for_release(std::uint64_t released) {
  waiters.fetch_add(1);
  {
    std::unique_lock<std::mutex> lock(mutex);
    released_signal.wait_until(lock, std::chrono::system_clock::now() + kWait,
                               [&] { return released_count.load() != released; });
  }
  waiters.fetch_sub(1);
}

}  // namespace dlc_checksum
