#include "addon/worker_control.h"

#include <utility>

namespace dlc_checksum {

bool WorkerControl::stop_requested() const {
  return exiting() || (aborted_flag && aborted_flag->load(std::memory_order_relaxed));
}

void WorkerControl::start_progress(ProgressSink progress_sink) {
  sink = std::move(progress_sink);
  last_report = std::chrono::steady_clock::now();
}

// Throttled here, on the pool thread, so that a fast read loop costs one
// clock read per read and JavaScript sees a report every progress interval
// (and one read).
void WorkerControl::file_progress(std::uint64_t fed, std::uint64_t size) {
  if (!sink) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_report < progress_interval) return;
  last_report = now;
  sink(fed, size);
}

}  // namespace dlc_checksum
