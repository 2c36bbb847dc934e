// Batch work on the library's own threads (batch/batch_threads.h), as a
// Napi::AsyncWorker is on the host's pool: Execute() on a batch thread,
// then Complete() on the JavaScript thread, through the environment's
// BatchChannel, one thread-safe function for all its batch work.
//
// When the environment is torn down (a worker terminated, the process
// ending) its channel's cleanup hook stops its batch work, drops what has
// not started and waits for what runs, which stops within one read: the
// host waits for its own pool's work first, and no batch holds any of it.
#ifndef DLC_CHECKSUM_ADDON_BATCH_THREAD_WORK_H_
#define DLC_CHECKSUM_ADDON_BATCH_THREAD_WORK_H_

#include <napi.h>

#include <memory>
#include <mutex>

#include "addon/worker_control.h"
#include "batch/batch_threads.h"

namespace dlc_checksum {

class BatchThreadWork;

// One environment's way back from the batch threads.
class BatchChannel {
 public:
  // Made once per environment, after which its cleanup hook is registered:
  // hooks run last registered first, so it runs before the thread-safe
  // function's own, while that still takes calls.
  BatchChannel(Napi::Env env, StopFlag exiting);

  // Queues `work` on the batch threads, in the background or not (see
  // BatchThreads::submit); throws a JavaScript Error when no thread could
  // start.
  void queue(Napi::Env env, std::unique_ptr<BatchThreadWork> work, bool background);
  // From a batch thread, once the work's Execute() returned.
  void finished(std::unique_ptr<BatchThreadWork> work);

 private:
  static void complete(Napi::Env env, Napi::Function, BatchChannel* channel, BatchThreadWork* work);
  using Completion = Napi::TypedThreadSafeFunction<BatchChannel, BatchThreadWork, complete>;
  static void end(void* channel);

  Completion completion;
  StopFlag exiting;
  // Work queued or running whose completion has not run yet: while there is
  // some, the channel keeps the event loop alive, as pool work does.
  unsigned outstanding = 0;
  std::mutex mutex;
  bool ended = false;
};

class BatchThreadWork : public BatchThreads::Task {
 public:
  explicit BatchThreadWork(const Napi::Function& callback);
  ~BatchThreadWork() override;

  // On a batch thread. Reports failures in its own fields.
  virtual void Execute() = 0;
  // On the JavaScript thread, in a handle scope, unless the environment is
  // exiting.
  virtual void Complete(Napi::Env env, const Napi::Function& callback) = 0;

 private:
  friend class BatchChannel;
  void run(std::unique_ptr<BatchThreads::Task> self) override;
  void dropped(std::unique_ptr<BatchThreads::Task> self) override;
  // Never released through Node-API once the environment is going: the
  // environment frees its references itself.
  void forget_callback() { callback.SuppressDestruct(); }

  Napi::FunctionReference callback;
  BatchChannel* channel = nullptr;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_ADDON_BATCH_THREAD_WORK_H_
