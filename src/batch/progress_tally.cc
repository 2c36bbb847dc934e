/*
 * Keeps one thread's progress counts locally and adds them into the shared atomic totals on flush,
 * timed by the given clock or else the steady clock.
 */
#include "batch/progress_tally.h"

#include <chrono>
#include <utility>

namespace dlc_checksum {

std::int64_t clock_ns(const std::function<std::int64_t()>& clock) {
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ProgressTally::flush() {
  // With nothing counted since the last flush, the shared totals and counted_at stay as they are.
  if (uncounted == 0) return;
  shared.transferred.fetch_add(std::exchange(transferred, 0), std::memory_order_relaxed);
  shared.total.fetch_add(std::exchange(total_change, 0), std::memory_order_relaxed);
  shared.done.fetch_add(std::exchange(done, 0), std::memory_order_relaxed);
  uncounted = 0;
  counted_at = clock_ns(clock);
}

}  // namespace dlc_checksum
