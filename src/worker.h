// The workers that carry one DLC record to the host's thread pool and bring
// its checksum back to JavaScript.
#ifndef DLC_CHECKSUM_WORKER_H_
#define DLC_CHECKSUM_WORKER_H_

#include <napi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "checksum_control.h"
#include "dlc.h"
#include "md5.h"

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Not std::make_shared: its type tag needs a newer libstdc++ than some
// distributions that Node supports ship.
inline StopFlag new_stop_flag() { return StopFlag(new std::atomic<bool>(false)); }

// The control a worker runs its checksum under: it stops when its
// environment exits or its caller aborts, and reports file progress at most
// every kProgressInterval.
class WorkerControl final : public ChecksumControl {
 public:
  static constexpr std::chrono::milliseconds kProgressInterval{100};
  using ProgressSink = std::function<void(std::uint64_t fed, std::uint64_t size)>;

  WorkerControl(StopFlag exiting, StopFlag aborted, bool require)
      : exiting_(std::move(exiting)), aborted_(std::move(aborted)), require_(require) {}

  bool stop_requested() const override;
  void file_progress(std::uint64_t fed, std::uint64_t size) override;
  void file_fed(std::uint64_t bytes) override { fed_bytes_ = static_cast<std::int64_t>(bytes); }
  bool require_file() const override { return require_; }

  bool exiting() const { return exiting_->load(std::memory_order_relaxed); }
  // Bytes of the file fed whole, or -1 when no file was fed.
  std::int64_t fed_bytes() const { return fed_bytes_; }
  // Set on the pool thread, before the computation starts.
  void start_progress(ProgressSink sink);

 private:
  StopFlag exiting_;
  StopFlag aborted_;
  bool require_;
  std::int64_t fed_bytes_ = -1;
  ProgressSink sink_;
  std::chrono::steady_clock::time_point last_report_;
};

// DLCChecksum(dlc, callback): owns one record from the call to the end of
// its completion. The callback gets the checksum, or an Error when the file
// could not be read.
class AsyncDLCChecksum final : public Napi::AsyncWorker {
 public:
  AsyncDLCChecksum(const Napi::Function& callback, std::unique_ptr<DLC> dlc, StopFlag exiting)
      : Napi::AsyncWorker(callback),
        dlc(std::move(dlc)),
        control(std::move(exiting), nullptr, false) {}

  void Execute() override { dlc->checksum(control, result); }
  void OnOK() override;
  void OnError(const Napi::Error& error) override;

 private:
  std::unique_ptr<DLC> dlc;
  WorkerControl control;
  char result[MD5::kHexSize];
};

// Node's `code`, `syscall` and `path` on `error`, where the failure has them.
void set_error_properties(const Napi::Error& error, const ChecksumFailure& failure);

struct FileProgress {
  std::uint64_t fed;
  std::uint64_t size;
};

// The promise API's worker: the same computation, which its caller can
// abort, with progress and the choice to require the file. The callback gets
// the checksum or an Error (with `code` and `path` when the file is
// required but missing). Progress travels through a thread-safe function,
// made only for calls that ask for progress.
class ControlledChecksum final : public Napi::AsyncWorker {
 public:
  ControlledChecksum(const Napi::Function& callback, std::unique_ptr<DLC> dlc, StopFlag exiting,
                     StopFlag aborted, bool require_file, const Napi::Value& on_progress);
  ~ControlledChecksum() override;

  void Execute() override;
  void OnOK() override;
  void OnError(const Napi::Error& error) override;

 private:
  static void deliver_progress(Napi::Env env, Napi::Function on_progress, std::nullptr_t*,
                               FileProgress* data);
  using ProgressFunction =
      Napi::TypedThreadSafeFunction<std::nullptr_t, FileProgress, deliver_progress>;

  std::unique_ptr<DLC> dlc;
  WorkerControl control;
  Napi::FunctionReference on_progress;
  ProgressFunction progress;
  char result[MD5::kHexSize];
  // Why the checksum failed: Node's error properties where it has them.
  ChecksumFailure failure;
};

#endif  // DLC_CHECKSUM_WORKER_H_
