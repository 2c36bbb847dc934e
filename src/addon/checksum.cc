// On the JavaScript thread a call validates its arguments, copies the DLC
// object into a native record and queues a worker; the worker computes the
// checksum on the host's thread pool and hands it to the callback.
#include "addon/checksum.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

#include "addon/addon_state.h"
#include "addon/dlc_object.h"
#include "addon/failure_error.h"
#include "addon/queued_work.h"
#include "addon/worker_control.h"
#include "dlc/dlc.h"
#include "md5/md5.h"

namespace dlc_checksum {
namespace {

// Throws `error` again from a microtask, where the host reports it as any
// uncaught exception.
void throw_from_microtask(Napi::Env env, const Napi::Value& error) {
  std::shared_ptr<Napi::Reference<Napi::Value>> held(
      new Napi::Reference<Napi::Value>(Napi::Persistent(error)));
  const Napi::Function thrower = Napi::Function::New(env, [held](const Napi::CallbackInfo& info) {
    throw Napi::Error(info.Env(), held->Value());
  });
  const Napi::Value queue = env.Global().Get("queueMicrotask");
  if (!queue.IsFunction()) throw Napi::Error(env, error);
  queue.As<Napi::Function>().Call({thrower});
}

// The caller's callback, once. What it throws is thrown again from a
// microtask rather than out of this work's completion: Deno keeps an
// exception thrown into a completion pending, and the add-on's next call
// then throws it in place of its own work (CONTRIBUTING.md, "Runtimes").
void call_back(Napi::Env env, const Napi::FunctionReference& callback, const Napi::Value& receiver,
               const std::initializer_list<napi_value>& args) {
  try {
    callback.Call(receiver, args);
  } catch (const Napi::Error& error) {
    throw_from_microtask(env, error.Value());
  }
}

// DLCChecksum(dlc, callback): owns one record from the call to the end of
// its completion. The callback gets the checksum, or an Error when the file
// could not be read. Work stopped because its environment is exiting calls
// nothing: no JavaScript may run any more.
class AsyncDLCChecksum final : public Napi::AsyncWorker {
 public:
  AsyncDLCChecksum(const Napi::Function& callback, std::unique_ptr<DLC> record, StopFlag exiting)
      : Napi::AsyncWorker(callback),
        dlc(std::move(record)),
        control(std::move(exiting), nullptr, false, false) {}

  void Execute() override { dlc->checksum(control, result); }

  void OnOK() override {
    if (control.exiting()) return;
    Napi::HandleScope scope(Env());
    call_back(Env(), Callback(), Env().Undefined(),
              {Napi::String::New(Env(), result, md5::kHexDigits)});
  }

  // The receiver is the worker's empty object, as for any AsyncWorker error.
  void OnError(const Napi::Error& error) override {
    if (control.exiting()) return;
    Napi::HandleScope scope(Env());
    call_back(Env(), Callback(), Receiver().Value(), {error.Value()});
  }

 private:
  std::unique_ptr<DLC> dlc;
  WorkerControl control;
  char result[MD5::kHexSize];
};

struct FileProgress {
  std::uint64_t fed;
  std::uint64_t size;
};

// The promise API's worker: the same computation, which its caller can
// abort, with progress and the choice to require the file. The callback gets
// the checksum or an Error (with `code` and `path` when the file is
// required but missing). Progress travels through a thread-safe function,
// made only for calls that ask for progress.
class AsyncControlledChecksum final : public Napi::AsyncWorker {
 public:
  AsyncControlledChecksum(const Napi::Function& callback, std::unique_ptr<DLC> record,
                          StopFlag exiting, StopFlag aborted, bool require_file,
                          const Napi::Value& progress_listener,
                          std::chrono::milliseconds progress_interval)
      : Napi::AsyncWorker(callback),
        dlc(std::move(record)),
        control(std::move(exiting), std::move(aborted), require_file, true) {
    control.set_progress_interval(progress_interval);
    if (!progress_listener.IsFunction()) return;
    const Napi::Function function = progress_listener.As<Napi::Function>();
    on_progress = Napi::Persistent(function);
    progress = ProgressFunction::New(Env(), function, "dlc-checksum progress", 0, 1);
    // Progress alone must not keep the event loop alive.
    progress.Unref(Env());
  }

  ~AsyncControlledChecksum() override {
    if (!on_progress.IsEmpty()) progress.Release();
  }

  void Execute() override {
    if (!on_progress.IsEmpty()) {
      control.start_progress([this](std::uint64_t fed, std::uint64_t size) {
        progress.NonBlockingCall(new FileProgress{fed, size});
      });
    }
    try {
      dlc->checksum(control, result);
    } catch (const std::exception&) {
      failure = failure_being_handled();
      throw;
    }
  }

  // The last progress report says the whole file is done, before the result.
  void OnOK() override {
    if (control.exiting()) return;
    Napi::HandleScope scope(Env());
    if (!on_progress.IsEmpty() && control.fed_bytes() >= 0) {
      const auto bytes = static_cast<double>(control.fed_bytes());
      on_progress.Call({Napi::Number::New(Env(), bytes), Napi::Number::New(Env(), bytes)});
    }
    Callback().Call({Napi::String::New(Env(), result, md5::kHexDigits)});
  }

  // A file error as its class says; anything else (memory that ran out)
  // with its code.
  void OnError(const Napi::Error&) override {
    if (control.exiting()) return;
    Napi::HandleScope scope(Env());
    Callback().Call({error_of(Env(), failure)});
  }

 private:
  // On the JavaScript thread. A report can arrive after the result; the
  // promise API ignores it then. Nothing may be thrown back into the host.
  static void deliver_progress(Napi::Env env, Napi::Function listener, std::nullptr_t*,
                               FileProgress* data) {
    const std::unique_ptr<FileProgress> owned(data);
    if (env == nullptr || listener.IsEmpty()) return;
    try {
      listener.Call({Napi::Number::New(env, static_cast<double>(data->fed)),
                     Napi::Number::New(env, static_cast<double>(data->size))});
    } catch (const Napi::Error&) {
      // The environment is going away.
    }
  }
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

void DLCChecksum(const Napi::CallbackInfo& info) {
  const Napi::Function callback = info[1].As<Napi::Function>();
  std::unique_ptr<DLC> dlc = dlc_from_object(info);
  queue_work<AsyncDLCChecksum>(callback, std::move(dlc), addon_state(info.Env()).exiting);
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
    throw with_code(Napi::TypeError::New(handle.Env(), "Expected a prepared checksum"),
                    kInvalidArgType);
  return handle.As<Napi::External<PreparedRecord>>().Data();
}

// prepareChecksum(dlc[, cwd]) -> handle: a relative absolute_path resolves
// against `cwd` (an absolute folder) when given. Throws the TypeErrors of
// DLCChecksum.
Napi::Value PrepareChecksum(const Napi::CallbackInfo& info) {
  const Napi::Object object = validated_dlc_object(info[0]);
  const std::string base = info[1].IsString() ? info[1].As<Napi::String>().Utf8Value() : "";
  auto prepared = std::make_unique<PreparedRecord>();
  prepared->dlc = record_from_object(object, Api::kPromise, base);
  auto handle = Napi::External<PreparedRecord>::New(
      info.Env(), prepared.get(), [](Napi::Env, PreparedRecord* record) { delete record; });
  prepared.release();
  return handle;
}

// startChecksum(handle, callback, requireFile, onProgress,
// progressInterval). The record moves to the worker; a handle starts at
// most once. progressInterval: milliseconds, checked by lib/options.js.
void StartChecksum(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  PreparedRecord* prepared = prepared_record(info[0]);
  const Napi::Function callback = callback_argument(info[1]);
  if (!prepared->dlc) {
    throw with_code(Napi::Error::New(env, "This checksum was started already"), kInvalidState);
  }
  queue_work<AsyncControlledChecksum>(callback, std::move(prepared->dlc), addon_state(env).exiting,
                                      prepared->aborted, info[2].ToBoolean().Value(), info[3],
                                      progress_interval_argument(info[4]));
}

// abortChecksum(handle): a running checksum stops at its next read.
void AbortChecksum(const Napi::CallbackInfo& info) {
  prepared_record(info[0])->aborted->store(true, std::memory_order_relaxed);
}

}  // namespace

void add_checksum_functions(Napi::Env env, Napi::Object exports) {
  static constexpr char kExportName[] = "DLCChecksum";
  const Napi::String key = Napi::String::New(env, kExportName, sizeof kExportName - 1);
  // No name of its own: the exports key carries it.
  const Napi::Function function = Napi::Function::New(env, DLCChecksum);
  exports.Set(key, function);
  exports.Set("prepareChecksum", Napi::Function::New(env, PrepareChecksum));
  exports.Set("startChecksum", Napi::Function::New(env, StartChecksum));
  exports.Set("abortChecksum", Napi::Function::New(env, AbortChecksum));
}

}  // namespace dlc_checksum
