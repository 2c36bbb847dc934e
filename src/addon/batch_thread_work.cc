/*
 * Carries batch work between the JavaScript thread and the batch threads. queue counts outstanding
 * work and refs the channel's thread-safe function while any is pending. A batch thread runs
 * Execute, then hands the work to finished, which posts the raw pointer to complete on the
 * JavaScript thread. The end cleanup hook sets the stop flag and marks the channel ended under the
 * mutex. From then on, finished posts nothing and the work's callback reference is left to the
 * environment.
 */
#include "addon/batch_thread_work.h"

#include <system_error>
#include <utility>

#include "addon/failure_error.h"

namespace dlc_checksum {

BatchChannel::BatchChannel(Napi::Env env, StopFlag exiting_flag)
    : completion(Completion::New(env, "dlc-checksum batch", 0, 1, this)),
      exiting(std::move(exiting_flag)) {
  // Idle, it keeps nothing alive.
  completion.Unref(env);
  env.AddCleanupHook(end, static_cast<void*>(this));
}

void BatchChannel::queue(Napi::Env env, std::unique_ptr<BatchThreadWork> work, bool background) {
  work->channel = this;
  // Only the step from zero to one refs, so one ref covers every outstanding work item.
  if (outstanding++ == 0) completion.Ref(env);
  try {
    BatchThreads::process().submit(this, std::move(work), background);
  } catch (const std::system_error& error) {
    // This undoes the count and the ref taken above, so a failed start does not hold the event
    // loop open.
    if (--outstanding == 0) completion.Unref(env);
    throw Napi::Error::New(
        env, std::string("No thread could be started for the batch: ") + error.what());
  }
}

void BatchChannel::finished(std::unique_ptr<BatchThreadWork> work) {
  std::lock_guard<std::mutex> lock(mutex);
  // The mutex orders this against end, so no call is posted once ended is set. On napi_ok the
  // pointer is released because complete takes ownership of it.
  if (!ended && completion.NonBlockingCall(work.get()) == napi_ok) {
    work.release();
    return;
  }
  // The environment is going: its completion never runs.
  work->forget_callback();
}

void BatchChannel::complete(Napi::Env env, Napi::Function, BatchChannel* channel,
                            BatchThreadWork* work) {
  std::unique_ptr<BatchThreadWork> owned(work);
  // The thread-safe function's end, with this completion still queued.
  if (env == nullptr) {
    owned->forget_callback();
    return;
  }
  // The count drops before the exiting check, so the ref stays balanced even when no completion
  // runs.
  if (--channel->outstanding == 0) channel->completion.Unref(env);
  if (channel->exiting->load(std::memory_order_relaxed)) return;
  Napi::HandleScope scope(env);
  owned->Complete(env, owned->callback.Value());
}

// The environment's cleanup hook: its batch work stops at its next read, what
// has not started never will, and nothing completes any more.
void BatchChannel::end(void* data) {
  auto* channel = static_cast<BatchChannel*>(data);
  channel->exiting->store(true, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(channel->mutex);
    channel->ended = true;
  }
  BatchThreads::process().end_owner(channel);
}

BatchThreadWork::BatchThreadWork(const Napi::Function& callback_function)
    : callback(Napi::Persistent(callback_function)) {}

BatchThreadWork::~BatchThreadWork() = default;

void BatchThreadWork::run(std::unique_ptr<BatchThreads::Task> self) {
  Execute();
  // This is the same object as this, cast back from the Task that the pool held.
  channel->finished(
      std::unique_ptr<BatchThreadWork>(static_cast<BatchThreadWork*>(self.release())));
}

void BatchThreadWork::dropped(std::unique_ptr<BatchThreads::Task> self) {
  static_cast<BatchThreadWork*>(self.get())->forget_callback();
}

}  // namespace dlc_checksum
