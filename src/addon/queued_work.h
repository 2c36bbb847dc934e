// What every exported function that starts work on the pool does: take the
// callback argument, make the worker, queue it and let go of it.
#ifndef DLC_CHECKSUM_ADDON_QUEUED_WORK_H_
#define DLC_CHECKSUM_ADDON_QUEUED_WORK_H_

#include <napi.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "addon/failure_error.h"
#include "addon/worker_control.h"

namespace dlc_checksum {

// `value` as the callback a worker calls when it ends; a TypeError with
// code ERR_INVALID_ARG_TYPE if it is not a function.
inline Napi::Function callback_argument(const Napi::Value& value) {
  if (!value.IsFunction()) {
    throw with_code(Napi::TypeError::New(value.Env(), "Expected a callback function"),
                    kInvalidArgType);
  }
  return value.As<Napi::Function>();
}

// A progress interval from JavaScript, in milliseconds (lib/options.js
// checks it): WorkerControl::kProgressInterval when not a number in range.
inline std::chrono::milliseconds progress_interval_argument(const Napi::Value& value) {
  if (!value.IsNumber()) return WorkerControl::kProgressInterval;
  const double ms = value.As<Napi::Number>().DoubleValue();
  return ms >= 1 && ms <= 3'600'000 ? std::chrono::milliseconds(static_cast<std::int64_t>(ms))
                                    : WorkerControl::kProgressInterval;
}

// Queues a new Work(args...) on the pool. Once queued it deletes itself
// after its completion, so it is released here.
template <typename Work, typename... Args>
void queue_work(Args&&... args) {
  auto worker = std::make_unique<Work>(std::forward<Args>(args)...);
  worker->Queue();
  worker.release();
}

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_ADDON_QUEUED_WORK_H_
