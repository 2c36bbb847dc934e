// Which multi-buffer MD5 kernel runs: the best one that both the CPU and
// the operating system support (the OS must save the vector registers
// across context switches, which xgetbv tells), unless one is asked for.
#include <cstring>

#include "md5/kernels.h"

#if defined(DLC_CHECKSUM_X86_KERNELS)
#if defined(_MSC_VER)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace dlc_checksum {

const MD5Kernel kScalarKernel = {"scalar", 1, 1.0, md5::compress_scalar_lane, nullptr};

#if defined(DLC_CHECKSUM_X86_KERNELS)
// Speedups over one scalar stream on the same core, from bench/lanes_bench
// (which measures against OpenSSL; the scalar MD5 runs at 1.05x OpenSSL),
// built with GCC: the lanes and the scheduler choose between variants by
// them (batch/kernel_choice.h).
const MD5Kernel kAvx2NarrowKernel = {"avx2-8", 8, 2.5, md5::compress_avx2_group, nullptr};
const MD5Kernel kAvx2Kernel = {"avx2", 16, 4.8, md5::compress_avx2_lanes, &kAvx2NarrowKernel};
const MD5Kernel kAvx512NarrowKernel = {"avx512-16", 16, 7.2, md5::compress_avx512_group, nullptr};
const MD5Kernel kAvx512Kernel = {"avx512", 32, 10.2, md5::compress_avx512_lanes,
                                 &kAvx512NarrowKernel};

namespace {

struct CpuidRegisters {
  unsigned eax, ebx, ecx, edx;
};

CpuidRegisters cpuid(unsigned leaf, unsigned subleaf) {
  CpuidRegisters r{0, 0, 0, 0};
#if defined(_MSC_VER)
  int out[4];
  __cpuidex(out, static_cast<int>(leaf), static_cast<int>(subleaf));
  r = {static_cast<unsigned>(out[0]), static_cast<unsigned>(out[1]), static_cast<unsigned>(out[2]),
       static_cast<unsigned>(out[3])};
#else
  if (leaf > static_cast<unsigned>(__get_cpuid_max(0, nullptr))) return r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

// The register state the OS saves (XCR0). Read without -mxsave.
unsigned long long enabled_register_state() {
#if defined(_MSC_VER)
  return _xgetbv(0);
#else
  unsigned eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<unsigned long long>(edx) << 32) | eax;
#endif
}

constexpr unsigned kOsxsave = 1u << 27;         // leaf 1, ecx
constexpr unsigned kAvx2 = 1u << 5;             // leaf 7, ebx
constexpr unsigned kAvx512f = 1u << 16;         // leaf 7, ebx
constexpr unsigned long long kYmmState = 0x6;   // SSE and AVX halves
constexpr unsigned long long kZmmState = 0xe6;  // those, opmasks, upper ZMMs

struct Support {
  bool avx2;
  bool avx512;
};

Support detect() {
  if ((cpuid(1, 0).ecx & kOsxsave) == 0) return {false, false};
  const unsigned long long xcr0 = enabled_register_state();
  const unsigned features = cpuid(7, 0).ebx;
  return {(features & kAvx2) != 0 && (xcr0 & kYmmState) == kYmmState,
          (features & kAvx512f) != 0 && (xcr0 & kZmmState) == kZmmState};
}

}  // namespace
#endif

const MD5Kernel& choose_md5_kernel(const char* requested) {
  const bool given = requested != nullptr;
  const auto asks = [&](const char* name) { return given && std::strcmp(requested, name) == 0; };
  if (asks("scalar")) return kScalarKernel;
#if defined(DLC_CHECKSUM_X86_KERNELS)
  static const Support support = detect();
  if (asks("avx2") && support.avx2) return kAvx2Kernel;
  if (support.avx512) return kAvx512Kernel;
  if (support.avx2) return kAvx2Kernel;
#endif
  return kScalarKernel;
}

}  // namespace dlc_checksum
