// Multi-buffer MD5: kernels that compress one 64-byte block of several
// independent messages ("lanes") per step, and the choice among them.
//
// Each kernel is built in its own file with its own instruction-set flags;
// nothing else is. The choice is made once, at run time, from what the CPU
// and the operating system support.
#ifndef DLC_CHECKSUM_MD5_KERNELS_H_
#define DLC_CHECKSUM_MD5_KERNELS_H_

#include <cstddef>
#include <cstdint>

namespace dlc_checksum {

// Compresses `blocks` consecutive 64-byte blocks of every lane. `state` holds
// the chaining words row by row: a row of `stride` words (at least the
// kernel's lanes) for a, then for b, c and d; the kernel uses the first
// words of each row. `data[i]` is lane i's input; every lane reads
// blocks * 64 bytes of it.
using MD5LanesCompress = void (*)(std::uint32_t* state, std::size_t stride,
                                  const unsigned char* const* data, std::size_t blocks);

struct MD5Kernel {
  const char* name;
  // Messages compressed side by side.
  unsigned lanes;
  // Throughput with every lane busy, in single-stream scalar MD5s: what the
  // scheduler weighs lanes against each other and a scalar stream with.
  double speedup;
  MD5LanesCompress compress;
  // The same instructions on half the lanes (one group where this kernel
  // interleaves two), for when no more than half are busy; null for none.
  const MD5Kernel* narrow;
};

// The kernels this build has; those for other ISAs are absent, not stubs.
extern const MD5Kernel kScalarKernel;
#if defined(DLC_CHECKSUM_X86_KERNELS)
extern const MD5Kernel kAvx2Kernel;
extern const MD5Kernel kAvx2NarrowKernel;
extern const MD5Kernel kAvx512Kernel;
extern const MD5Kernel kAvx512NarrowKernel;
#endif

// The kernel for `requested` ("auto", "scalar", "avx2", "avx512"; null or
// anything else means auto): the one named when this CPU and OS can run it,
// else the best one they can.
const MD5Kernel& choose_md5_kernel(const char* requested);

namespace md5 {

// Kernel entry points, each defined in its own file.
void compress_scalar_lane(std::uint32_t* state, std::size_t stride,
                          const unsigned char* const* data, std::size_t blocks);
#if defined(DLC_CHECKSUM_X86_KERNELS)
void compress_avx2_lanes(std::uint32_t* state, std::size_t stride,
                         const unsigned char* const* data, std::size_t blocks);
void compress_avx2_group(std::uint32_t* state, std::size_t stride,
                         const unsigned char* const* data, std::size_t blocks);
void compress_avx512_lanes(std::uint32_t* state, std::size_t stride,
                           const unsigned char* const* data, std::size_t blocks);
void compress_avx512_group(std::uint32_t* state, std::size_t stride,
                           const unsigned char* const* data, std::size_t blocks);
#endif

}  // namespace md5
}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_MD5_KERNELS_H_
