// What every worker runs its checksum under: it stops when its environment
// exits or its caller aborts, and reports the file's progress at most every
// progress interval (kProgressInterval unless the caller says).
#ifndef DLC_CHECKSUM_ADDON_WORKER_CONTROL_H_
#define DLC_CHECKSUM_ADDON_WORKER_CONTROL_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "dlc/control.h"

namespace dlc_checksum {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Not std::make_shared (see src/platform/README.md, "Compatibility rules").
inline StopFlag new_stop_flag() { return StopFlag(new std::atomic<bool>(false)); }

class WorkerControl final : public ChecksumControl {
 public:
  static constexpr std::chrono::milliseconds kProgressInterval{100};
  using ProgressSink = std::function<void(std::uint64_t fed, std::uint64_t size)>;

  // `aborted` may be null: a checksum no caller can abort. `size_fixed`:
  // ChecksumControl::file_size_fixed.
  WorkerControl(StopFlag exiting, StopFlag aborted, bool require, bool size_fixed)
      : exiting_flag(std::move(exiting)),
        aborted_flag(std::move(aborted)),
        require(require),
        size_fixed(size_fixed) {}

  bool stop_requested() const override;
  void file_progress(std::uint64_t fed, std::uint64_t size) override;
  void file_fed(std::uint64_t bytes) override { fed_whole = static_cast<std::int64_t>(bytes); }
  bool require_file() const override { return require; }
  bool file_size_fixed() const override { return size_fixed; }

  bool exiting() const { return exiting_flag->load(std::memory_order_relaxed); }
  // Bytes of the file fed whole, or -1 when no file was fed.
  std::int64_t fed_bytes() const { return fed_whole; }
  // Set on the pool thread, before the computation starts.
  void start_progress(ProgressSink sink);
  void set_progress_interval(std::chrono::milliseconds interval) { progress_interval = interval; }

 private:
  StopFlag exiting_flag;
  StopFlag aborted_flag;
  bool require;
  bool size_fixed;
  std::int64_t fed_whole = -1;
  ProgressSink sink;
  std::chrono::milliseconds progress_interval = kProgressInterval;
  std::chrono::steady_clock::time_point last_report;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_ADDON_WORKER_CONTROL_H_
