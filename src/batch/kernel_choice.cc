/*
 * Picks the cheapest of a kernel, its chain of narrower variants and scalar MD5 for a number of
 * streams, and turns that cost into one thread's throughput.
 */
#include "batch/kernel_choice.h"

namespace dlc_checksum {
namespace {

// Scalar block-times for one block of each of `streams` streams.
double cost(const MD5Kernel& variant, unsigned streams) {
  // Idle lanes of the last call still cost: 3 streams on 16 lanes take one call, 16 / speedup.
  const unsigned calls = (streams + variant.lanes - 1) / variant.lanes;
  return calls * variant.lanes / variant.speedup;
}

}  // namespace

const MD5Kernel& fastest_variant(const MD5Kernel& kernel, unsigned streams) {
  if (streams == 0) streams = 1;
  const MD5Kernel* best = &kScalarKernel;
  for (const MD5Kernel* variant = &kernel; variant != nullptr; variant = variant->narrow) {
    // Strict less: a tie keeps scalar, or else the wider variant seen first.
    if (cost(*variant, streams) < cost(*best, streams)) best = variant;
  }
  return *best;
}

double thread_throughput(const MD5Kernel& kernel, unsigned streams) {
  if (streams == 0) return 0;
  return streams / cost(fastest_variant(kernel, streams), streams);
}

}  // namespace dlc_checksum
