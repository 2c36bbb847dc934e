/*
 * Runs a checksumAll() batch's scheduler on a pool thread, treating a stop as a normal end, and
 * reports to JavaScript only while the environment is not exiting; take_ready_results then hands
 * out finished results in input order, each once.
 */
#include "batch_worker.h"

// A stop is no failure: the caller that aborted has settled already, and
// only needs its pool slot back.
void BatchWorker::Execute() {
  try {
    batch->work(control);
  } catch (const ChecksumStopped&) {
  }
}

void BatchWorker::OnOK() {
  if (control.exiting()) return;
  Napi::HandleScope scope(Env());
  Callback().Call({});
}

void BatchWorker::OnError(const Napi::Error& error) {
  if (control.exiting()) return;
  Napi::AsyncWorker::OnError(error);
}

namespace {

// The Error checksum() rejects with for the same DLC.
Napi::Value error_of(Napi::Env env, const ChecksumFailure& result) {
  const Napi::Error error = Napi::Error::New(env, result.message);
  set_error_properties(error, result);
  return error.Value();
}

}  // namespace

Napi::Array take_ready_results(Napi::Env env, PreparedBatch& prepared, std::size_t most) {
  const ChecksumBatch& batch = *prepared.batch;
  std::size_t end = prepared.taken;
  // Compares the remainder with most rather than adding first, so a huge most cannot overflow:
  // with 10 DLCs, taken 4 and most 3, last is 7.
  const std::size_t last =
      batch.size() - prepared.taken > most ? prepared.taken + most : batch.size();
  while (end < last && batch.ready(end)) ++end;
  std::string digits;
  digits.reserve((end - prepared.taken) * sizeof BatchResult::checksum);
  Napi::Array errors = Napi::Array::New(env);
  for (std::size_t i = prepared.taken; i < end; ++i) {
    const BatchResult& result = batch.result(i);
    if (result.failure) {
      const std::uint32_t slot = errors.Length();
      errors.Set(slot, Napi::Number::New(env, static_cast<double>(i)));
      errors.Set(slot + 1, error_of(env, *result.failure));
    } else {
      digits.append(result.checksum, sizeof result.checksum);
    }
  }
  prepared.taken = end;
  Napi::Array taken = Napi::Array::New(env, 2);
  taken.Set(0u, Napi::String::New(env, digits));
  taken.Set(1u, errors);
  return taken;
}
