// prepareBatch's options, read from the object lib/options.js builds for it
// (engineOptions, its twin; test/verify.test.js holds the binding's own
// checks). That object has a null prototype and every field its own, so no
// read here reaches a getter. A new batch option is one field there, one
// in ChecksumBatch::Options and one line in batch_options.cc.
#ifndef DLC_CHECKSUM_ADDON_BATCH_OPTIONS_H_
#define DLC_CHECKSUM_ADDON_BATCH_OPTIONS_H_

#include <napi.h>

#include <string>

#include "batch/checksum_batch.h"

namespace dlc_checksum {

struct BatchSettings {
  // What the engine is told; threads, cache, clock and seek penalty are the
  // binding's to fill in.
  ChecksumBatch::Options engine;
  // The most workers the caller's concurrency limit allows.
  double max_workers = 1;
  // The verification cache's file, resolved; empty for none.
  std::string cache;
};

// Throws a TypeError or RangeError (with its code) for a field the engine
// could not use.
BatchSettings batch_settings(const Napi::Value& options);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_ADDON_BATCH_OPTIONS_H_
