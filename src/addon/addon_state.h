// What one JavaScript environment's instance of the add-on shares among its
// calls: whether that environment is exiting, and the MD5 kernel it runs.
#ifndef DLC_CHECKSUM_ADDON_ADDON_STATE_H_
#define DLC_CHECKSUM_ADDON_ADDON_STATE_H_

#include <napi.h>

#include <memory>

#include "addon/batch_thread_work.h"
#include "addon/worker_control.h"
#include "batch/checksum_batch.h"
#include "md5/kernels.h"

namespace dlc_checksum {

struct AddonState {
  // Set on the process's 'exit' event. Workers hold their own reference, so
  // a pool thread can still read it while the environment goes away.
  StopFlag exiting = new_stop_flag();
  // The multi-buffer kernel batches run on, chosen when the add-on loads.
  const MD5Kernel* kernel = &kScalarKernel;
  // Which files batches read one after another (DLC_CHECKSUM_SEEK_PENALTY).
  ChecksumBatch::Options::SeekPenalty seek_penalty = ChecksumBatch::Options::SeekPenalty::kMeasured;
  // The classes of file errors, from lib/errors.js (setErrorClasses): the
  // file cannot be hashed, or could not be read to its end.
  Napi::FunctionReference unavailable_error;
  Napi::FunctionReference unreadable_error;
  // The way back from the batch threads (addon/batch_thread_work.h).
  std::unique_ptr<BatchChannel> batch_channel;
};

inline AddonState& addon_state(Napi::Env env) { return *env.GetInstanceData<AddonState>(); }

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_ADDON_ADDON_STATE_H_
