#include "worker.h"

#include <initializer_list>
#include <memory>
#include <utility>

bool WorkerControl::stop_requested() const {
  return exiting() || (aborted_ && aborted_->load(std::memory_order_relaxed));
}

void WorkerControl::start_progress(ProgressSink sink) {
  sink_ = std::move(sink);
  last_report_ = std::chrono::steady_clock::now();
}

// Throttled here, on the pool thread, so that a fast read loop costs one
// clock read per read and JavaScript sees about ten reports a second.
void WorkerControl::file_progress(std::uint64_t fed, std::uint64_t size) {
  if (!sink_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_report_ < kProgressInterval) return;
  last_report_ = now;
  sink_(fed, size);
}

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
// then throws it in place of its own work (README, "Runtimes").
void call_back(Napi::Env env, const Napi::FunctionReference& callback, const Napi::Value& receiver,
               const std::initializer_list<napi_value>& args) {
  try {
    callback.Call(receiver, args);
  } catch (const Napi::Error& error) {
    throw_from_microtask(env, error.Value());
  }
}

}  // namespace

// Work stopped because its environment is exiting calls nothing: no
// JavaScript may run any more.
void AsyncDLCChecksum::OnOK() {
  if (control.exiting()) return;
  Napi::HandleScope scope(Env());
  call_back(Env(), Callback(), Env().Undefined(),
            {Napi::String::New(Env(), result, MD5::kHexSize - 1)});
}

// The receiver is the worker's empty object, as for any AsyncWorker error.
void AsyncDLCChecksum::OnError(const Napi::Error& error) {
  if (control.exiting()) return;
  Napi::HandleScope scope(Env());
  call_back(Env(), Callback(), Receiver().Value(), {error.Value()});
}

ControlledChecksum::ControlledChecksum(const Napi::Function& callback, std::unique_ptr<DLC> dlc,
                                       StopFlag exiting, StopFlag aborted, bool require_file,
                                       const Napi::Value& on_progress)
    : Napi::AsyncWorker(callback),
      dlc(std::move(dlc)),
      control(std::move(exiting), std::move(aborted), require_file) {
  if (!on_progress.IsFunction()) return;
  const Napi::Function function = on_progress.As<Napi::Function>();
  this->on_progress = Napi::Persistent(function);
  progress = ProgressFunction::New(Env(), function, "dlc-checksum progress", 0, 1);
  // Progress alone must not keep the event loop alive.
  progress.Unref(Env());
}

ControlledChecksum::~ControlledChecksum() {
  if (!on_progress.IsEmpty()) progress.Release();
}

void ControlledChecksum::Execute() {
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

void set_error_properties(const Napi::Error& error, const ChecksumFailure& failure) {
  if (failure.code.empty()) return;
  const Napi::Env env = error.Env();
  error.Set("code", Napi::String::New(env, failure.code));
  error.Set("syscall", Napi::String::New(env, failure.syscall));
  error.Set("path", Napi::String::New(env, failure.path));
}

// On the JavaScript thread. A report can arrive after the result; the
// promise API ignores it then. Nothing may be thrown back into the host.
void ControlledChecksum::deliver_progress(Napi::Env env, Napi::Function on_progress,
                                          std::nullptr_t*, FileProgress* data) {
  const std::unique_ptr<FileProgress> owned(data);
  if (env == nullptr || on_progress.IsEmpty()) return;
  try {
    on_progress.Call({Napi::Number::New(env, static_cast<double>(data->fed)),
                      Napi::Number::New(env, static_cast<double>(data->size))});
  } catch (const Napi::Error&) {
    // The environment is going away.
  }
}

// The last progress report says the whole file is done, before the result.
void ControlledChecksum::OnOK() {
  if (control.exiting()) return;
  Napi::HandleScope scope(Env());
  if (!on_progress.IsEmpty() && control.fed_bytes() >= 0) {
    const auto bytes = static_cast<double>(control.fed_bytes());
    on_progress.Call({Napi::Number::New(Env(), bytes), Napi::Number::New(Env(), bytes)});
  }
  Callback().Call({Napi::String::New(Env(), result, MD5::kHexSize - 1)});
}

void ControlledChecksum::OnError(const Napi::Error& error) {
  if (control.exiting()) return;
  Napi::HandleScope scope(Env());
  set_error_properties(error, failure);
  Callback().Call({error.Value()});
}
