// The functions behind the promise API's checksumAll(): a batch of DLCs
// read by JavaScript, hashed together on a few pool threads, its results
// taken as they finish.
#ifndef DLC_CHECKSUM_ADDON_BATCH_H_
#define DLC_CHECKSUM_ADDON_BATCH_H_

#include <napi.h>

namespace dlc_checksum {

// Sets prepareBatch, planBatch, startBatchWorker, abortBatch, batchProgress,
// takeBatchResults, batchCache, saveBatchCache, batchDisks, releaseBatch and
// kernelName.
void add_batch_functions(Napi::Env env, Napi::Object exports);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_ADDON_BATCH_H_
