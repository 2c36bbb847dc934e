// The pool workers of one checksumAll() batch: each runs the batch's
// scheduler on its pool thread until no DLC is left to start.
#ifndef DLC_CHECKSUM_BATCH_WORKER_H_
#define DLC_CHECKSUM_BATCH_WORKER_H_

#include <napi.h>

#include <memory>

#include "checksum_batch.h"
#include "worker.h"

// A batch made at call time, with what stops it. Its workers share it.
struct PreparedBatch {
  std::shared_ptr<ChecksumBatch> batch;
  StopFlag aborted = new_stop_flag();
  // DLCs whose results have gone to JavaScript: each is taken once.
  std::size_t taken = 0;
};

// The callback gets nothing when the worker ran out of work, or an Error
// when the batch failed as a whole (memory ran out). A batch stopped by its
// abort or by the environment's exit calls nothing.
class BatchWorker final : public Napi::AsyncWorker {
 public:
  BatchWorker(const Napi::Function& callback, std::shared_ptr<ChecksumBatch> batch,
              StopFlag exiting, StopFlag aborted)
      : Napi::AsyncWorker(callback),
        batch(std::move(batch)),
        control(std::move(exiting), std::move(aborted), false) {}

  void Execute() override;
  void OnOK() override;
  void OnError(const Napi::Error& error) override;

 private:
  std::shared_ptr<ChecksumBatch> batch;
  WorkerControl control;
};

// The results of the DLCs ready in input order from `prepared.taken` on (at
// most `most` of them), as
// [checksums, errors]: the checksums in order as one string of hex digits,
// and [index, Error, ...] for the DLCs that have none. Advances `taken`
// past them. One string rather than one a DLC: a whole install's results
// cost little to hand over.
Napi::Array take_ready_results(Napi::Env env, PreparedBatch& prepared, std::size_t most);

#endif  // DLC_CHECKSUM_BATCH_WORKER_H_
