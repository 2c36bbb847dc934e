// The add-on's registration: Init sets the exported functions of each group
// (checksum.cc, batch.cc, failure_error.cc, dlc_object.cc,
// streaming_checksum.cc) on the exports object, makes the
// environment's instance data once and hooks the process's exit.
#include <napi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "addon/addon_state.h"
#include "addon/batch.h"
#include "addon/checksum.h"
#include "addon/dlc_object.h"
#include "addon/failure_error.h"
#include "addon/streaming_checksum.h"
#include "md5/kernels.h"

namespace dlc_checksum {
namespace {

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
    addon_state(info.Env()).exiting->store(true, std::memory_order_relaxed);
  });
  on.As<Napi::Function>().Call(process, {Napi::String::New(env, "exit"), listener});
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  if (env.GetInstanceData<AddonState>() == nullptr) {
    auto* state = new AddonState();
    // Forces a kernel for tests and benchmarks; one the CPU lacks falls back
    // to the best it has.
    state->kernel = &choose_md5_kernel(std::getenv("DLC_CHECKSUM_KERNEL"));
    // "always" reads every file of a batch one after another, as on a
    // spinning disk with nothing in memory; "never" reads none so, whatever
    // a disk is. Anything else ("auto"): as each disk measures
    // (batch/disk_choice.h).
    const char* seek_penalty = std::getenv("DLC_CHECKSUM_SEEK_PENALTY");
    using SeekPenalty = ChecksumBatch::Options::SeekPenalty;
    if (seek_penalty != nullptr && std::strcmp(seek_penalty, "always") == 0) {
      state->seek_penalty = SeekPenalty::kAlways;
    } else if (seek_penalty != nullptr && std::strcmp(seek_penalty, "never") == 0) {
      state->seek_penalty = SeekPenalty::kNever;
    }
    env.SetInstanceData(state);
    state->batch_channel = std::make_unique<BatchChannel>(env, state->exiting);
    stop_on_exit(env);
  }
  add_checksum_functions(env, exports);
  add_batch_functions(env, exports);
  add_failure_error_functions(env, exports);
  add_dlc_object_functions(env, exports);
  add_streaming_checksum_functions(env, exports);
  return exports;
}

}  // namespace
}  // namespace dlc_checksum

// The registration macro names the function without a namespace.
using dlc_checksum::Init;
NODE_API_MODULE(DLCChecksum, Init)
