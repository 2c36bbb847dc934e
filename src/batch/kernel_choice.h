// How fast a thread hashes a number of streams, and with which variant of
// its kernel: what both the lanes and the scheduler go by.
//
// A variant of L lanes whose speedup is S (in scalar streams, all lanes
// busy) takes L / S scalar block-times to take one block of each of its
// lanes. n streams take ceil(n / L) such calls, so a block of each of them
// costs ceil(n / L) * L / S; scalar MD5 is the variant of one lane at
// speedup 1. With the speeds bench/lanes_bench measures, the fastest is:
//   AVX-512: scalar for 1-2 streams, 16 lanes for 3-16, 32 lanes above;
//   AVX2:    scalar for 1-3 streams, 8 lanes for 4-8, 16 lanes above.
#ifndef DLC_CHECKSUM_BATCH_KERNEL_CHOICE_H_
#define DLC_CHECKSUM_BATCH_KERNEL_CHOICE_H_

#include "md5/kernels.h"

namespace dlc_checksum {

// The fastest of `kernel`, its narrower variants and scalar MD5 for
// `streams` streams (at least 1, at most kernel.lanes).
const MD5Kernel& fastest_variant(const MD5Kernel& kernel, unsigned streams);

// What one thread hashes with `streams` streams in that variant, in scalar
// streams' worth.
double thread_throughput(const MD5Kernel& kernel, unsigned streams);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_BATCH_KERNEL_CHOICE_H_
