// The add-on's registration: DLCChecksum(dlc, callback), the one public
// function, and the three internal functions behind the promise API.
//
// On the JavaScript thread a call validates its arguments, copies the DLC
// object into a native record and queues a worker; the worker computes the
// checksum on the host's thread pool and hands it to the callback.
#include <napi.h>

#include <atomic>
#include <memory>
#include <utility>

#include "addon_state.h"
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
    env.SetInstanceData(new AddonState());
    stop_on_exit(env);
  }
  const Napi::String key = Napi::String::New(env, kExportName, sizeof kExportName - 1);
  // No name of its own: the exports key carries it.
  const Napi::Function function = Napi::Function::New(env, DLCChecksum);
  exports.Set(key, function);
  exports.Set("prepareChecksum", Napi::Function::New(env, PrepareChecksum));
  exports.Set("startChecksum", Napi::Function::New(env, StartChecksum));
  exports.Set("abortChecksum", Napi::Function::New(env, AbortChecksum));
  return exports;
}

}  // namespace

NODE_API_MODULE(DLCChecksum, Init)
