// The add-on's registration: DLCChecksum(dlc, callback), the one public
// function, and the three internal functions behind the promise API.
//
// On the JavaScript thread a call validates its arguments, copies the DLC
// object into a native record and queues a worker; the worker computes the
// checksum on the host's thread pool and hands it to the callback.
#include <napi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "addon_state.h"
#include "batch_worker.h"
#include "conversion.h"
#include "worker.h"

namespace {

constexpr char kExportName[] = "DLCChecksum";

StopFlag exiting_flag(Napi::Env env) { return env.GetInstanceData<AddonState>()->exiting; }

void DLCChecksum(const Napi::CallbackInfo& info) {
  const Napi::Function callback = info[1].As<Napi::Function>();
  std::unique_ptr<DLC> dlc = dlc_from_object(info);
  auto worker =
      std::make_unique<AsyncDLCChecksum>(callback, std::move(dlc), exiting_flag(info.Env()));
  worker->Queue();
  // Queued: the worker deletes itself after its completion.
  worker.release();
}

// A record made at call time and kept until the promise API's queue starts
// it: conversion and validation belong to the call, not to its turn. The
// handle also aborts the checksum, queued or running.
struct PreparedRecord {
  std::unique_ptr<DLC> dlc;
  StopFlag aborted = new_stop_flag();
};

PreparedRecord* prepared_record(const Napi::Value& handle) {
  if (!handle.IsExternal())
    throw Napi::TypeError::New(handle.Env(), "Expected a prepared checksum");
  return handle.As<Napi::External<PreparedRecord>>().Data();
}

// prepareChecksum(dlc) -> handle. Throws the TypeErrors of DLCChecksum.
Napi::Value PrepareChecksum(const Napi::CallbackInfo& info) {
  const Napi::Object object = validated_dlc_object(info[0]);
  auto prepared = std::make_unique<PreparedRecord>();
  prepared->dlc = record_from_object(object);
  auto handle = Napi::External<PreparedRecord>::New(
      info.Env(), prepared.get(), [](Napi::Env, PreparedRecord* record) { delete record; });
  prepared.release();
  return handle;
}

// startChecksum(handle, callback, requireFile, onProgress). The record
// moves to the worker; a handle starts at most once.
void StartChecksum(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  PreparedRecord* prepared = prepared_record(info[0]);
  if (!info[1].IsFunction()) throw Napi::TypeError::New(env, "Expected a callback function");
  if (!prepared->dlc) throw Napi::Error::New(env, "This checksum was started already");
  auto worker = std::make_unique<ControlledChecksum>(
      info[1].As<Napi::Function>(), std::move(prepared->dlc), exiting_flag(env), prepared->aborted,
      info[2].ToBoolean().Value(), info[3]);
  worker->Queue();
  worker.release();
}

// abortChecksum(handle): a running checksum stops at its next read.
void AbortChecksum(const Napi::CallbackInfo& info) {
  prepared_record(info[0])->aborted->store(true, std::memory_order_relaxed);
}

PreparedBatch* prepared_batch(const Napi::Value& handle) {
  if (!handle.IsExternal()) throw Napi::TypeError::New(handle.Env(), "Expected a prepared batch");
  return handle.As<Napi::External<PreparedBatch>>().Data();
}

// prepareBatch(joined, lengths, paths, requireFile, maxWorkers) ->
// [handle, workers]: a batch of DLCs that JavaScript has read and checked
// (see batch_entries). `workers`: how many pool workers it wants, at most
// maxWorkers and one for each DLC file.
Napi::Value PrepareBatch(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!info[0].IsArray() || !info[1].IsTypedArray() || !info[2].IsString() ||
      info[1].As<Napi::TypedArray>().TypedArrayType() != napi_float64_array) {
    throw Napi::TypeError::New(env, "Expected the texts of a batch");
  }
  std::string heads;
  std::vector<ChecksumBatch::Entry> entries =
      batch_entries(info[0].As<Napi::Array>(), info[1].As<Napi::Float64Array>(),
                    info[2].As<Napi::String>(), heads);
  const bool require_file = info[3].ToBoolean().Value();
  const double max_workers = info[4].ToNumber().DoubleValue();
  const auto files = static_cast<double>(
      std::count_if(entries.begin(), entries.end(),
                    [](const ChecksumBatch::Entry& e) { return !e.path.empty(); }));
  const auto workers = static_cast<unsigned>(std::max(1.0, std::min({max_workers, files, 1024.0})));
  auto prepared = std::make_unique<PreparedBatch>();
  // Not std::make_shared: see new_stop_flag.
  prepared->batch = std::shared_ptr<ChecksumBatch>(
      new ChecksumBatch(std::move(heads), std::move(entries), require_file,
                        *env.GetInstanceData<AddonState>()->kernel, workers));
  auto handle = Napi::External<PreparedBatch>::New(
      env, prepared.get(), [](Napi::Env, PreparedBatch* batch) { delete batch; });
  prepared.release();
  Napi::Array result = Napi::Array::New(env, 2);
  result.Set(0u, handle);
  result.Set(1u, Napi::Number::New(env, workers));
  return result;
}

// startBatchWorker(handle, callback): one more pool thread for the batch.
void StartBatchWorker(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  PreparedBatch* prepared = prepared_batch(info[0]);
  if (!info[1].IsFunction()) throw Napi::TypeError::New(env, "Expected a callback function");
  auto worker = std::make_unique<BatchWorker>(info[1].As<Napi::Function>(), prepared->batch,
                                              exiting_flag(env), prepared->aborted);
  worker->Queue();
  worker.release();
}

// abortBatch(handle): every worker of the batch stops within one read.
void AbortBatch(const Napi::CallbackInfo& info) {
  prepared_batch(info[0])->aborted->store(true, std::memory_order_relaxed);
}

// batchProgress(handle) -> [transferred, total, done].
Napi::Value BatchProgress(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const ChecksumBatch::Progress progress = prepared_batch(info[0])->batch->progress();
  Napi::Array result = Napi::Array::New(env, 3);
  result.Set(0u, Napi::Number::New(env, static_cast<double>(progress.transferred)));
  result.Set(1u, Napi::Number::New(env, static_cast<double>(progress.total)));
  result.Set(2u, Napi::Number::New(env, static_cast<double>(progress.done)));
  return result;
}

// takeBatchResults(handle, most) -> [checksums, errors]: the results ready
// next in input order, at most `most` (see take_ready_results).
Napi::Value TakeBatchResults(const Napi::CallbackInfo& info) {
  const double most = info[1].ToNumber().DoubleValue();
  return take_ready_results(info.Env(), *prepared_batch(info[0]),
                            most >= 1 ? static_cast<std::size_t>(most) : 1);
}

Napi::Value KernelName(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), info.Env().GetInstanceData<AddonState>()->kernel->name);
}

// On the process's 'exit' event (process.exit(), a signal handler that
// calls it, or a worker thread's own exit) every checksum of this
// environment stops at its next read and queued ones return at once: Node
// waits for running pool work before the process or thread can end.
void stop_on_exit(Napi::Env env) {
  const Napi::Value process = env.Global().Get("process");
  if (!process.IsObject()) return;
  const Napi::Value on = process.As<Napi::Object>().Get("on");
  if (!on.IsFunction()) return;
  const Napi::Function listener = Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
    info.Env().GetInstanceData<AddonState>()->exiting->store(true, std::memory_order_relaxed);
  });
  on.As<Napi::Function>().Call(process, {Napi::String::New(env, "exit"), listener});
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  if (env.GetInstanceData<AddonState>() == nullptr) {
    auto* state = new AddonState();
    // Forces a kernel for tests and benchmarks; one the CPU lacks falls back
    // to the best it has.
    state->kernel = &choose_md5_kernel(std::getenv("DLC_CHECKSUM_KERNEL"));
    env.SetInstanceData(state);
    stop_on_exit(env);
  }
  const Napi::String key = Napi::String::New(env, kExportName, sizeof kExportName - 1);
  // No name of its own: the exports key carries it.
  const Napi::Function function = Napi::Function::New(env, DLCChecksum);
  exports.Set(key, function);
  exports.Set("prepareChecksum", Napi::Function::New(env, PrepareChecksum));
  exports.Set("startChecksum", Napi::Function::New(env, StartChecksum));
  exports.Set("abortChecksum", Napi::Function::New(env, AbortChecksum));
  exports.Set("prepareBatch", Napi::Function::New(env, PrepareBatch));
  exports.Set("startBatchWorker", Napi::Function::New(env, StartBatchWorker));
  exports.Set("abortBatch", Napi::Function::New(env, AbortBatch));
  exports.Set("batchProgress", Napi::Function::New(env, BatchProgress));
  exports.Set("takeBatchResults", Napi::Function::New(env, TakeBatchResults));
  exports.Set("kernelName", Napi::Function::New(env, KernelName));
  return exports;
}

}  // namespace

NODE_API_MODULE(DLCChecksum, Init)
