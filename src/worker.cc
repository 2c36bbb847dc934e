#include "worker.h"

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

// Work stopped because its environment is exiting calls nothing: no
// JavaScript may run any more.
void AsyncDLCChecksum::OnOK() {
  if (control.exiting()) return;
  Napi::HandleScope scope(Env());
  Callback().Call({Napi::String::New(Env(), result)});
}

void AsyncDLCChecksum::OnError(const Napi::Error& error) {
  if (control.exiting()) return;
  Napi::AsyncWorker::OnError(error);
}

ControlledChecksum::ControlledChecksum(const Napi::Function& callback, std::unique_ptr<DLC> dlc,
                                       StopFlag exiting, StopFlag aborted, bool require_file,
                                       const Napi::Value& on_progress)
    : Napi::AsyncProgressWorker<FileProgress>(callback),
      dlc(std::move(dlc)),
      control(std::move(exiting), std::move(aborted), require_file) {
  if (on_progress.IsFunction()) {
    this->on_progress = Napi::Persistent(on_progress.As<Napi::Function>());
  }
}

void ControlledChecksum::Execute(const ExecutionProgress& progress) {
  if (!on_progress.IsEmpty()) {
    control.start_progress([&progress](std::uint64_t fed, std::uint64_t size) {
      const FileProgress data{fed, size};
      progress.Send(&data, 1);
    });
  }
  try {
    result = dlc->checksum(control);
  } catch (const FileUnavailable& error) {
    unavailable_code = error.code;
    unavailable_path = error.path;
    throw;
  }
}

void ControlledChecksum::report_progress(std::uint64_t fed, std::uint64_t size) {
  Napi::HandleScope scope(Env());
  on_progress.Call({Napi::Number::New(Env(), static_cast<double>(fed)),
                    Napi::Number::New(Env(), static_cast<double>(size))});
}

void ControlledChecksum::OnProgress(const FileProgress* data, std::size_t count) {
  if (data == nullptr || count == 0 || control.stop_requested()) return;
  report_progress(data->fed, data->size);
}

// The last progress report says the whole file is done, before the result.
void ControlledChecksum::OnOK() {
  if (control.exiting()) return;
  if (!on_progress.IsEmpty() && control.fed_bytes() >= 0) {
    const auto bytes = static_cast<std::uint64_t>(control.fed_bytes());
    report_progress(bytes, bytes);
  }
  Napi::HandleScope scope(Env());
  Callback().Call({Napi::String::New(Env(), result)});
}

void ControlledChecksum::OnError(const Napi::Error& error) {
  if (control.exiting()) return;
  Napi::HandleScope scope(Env());
  if (!unavailable_code.empty()) {
    error.Set("code", Napi::String::New(Env(), unavailable_code));
    error.Set("syscall", Napi::String::New(Env(), "open"));
    error.Set("path", Napi::String::New(Env(), unavailable_path));
  }
  Callback().Call({error.Value()});
}
