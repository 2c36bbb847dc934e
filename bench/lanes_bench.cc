// Each multi-buffer kernel this machine has, on one core, against OpenSSL's
// single-stream MD5 in the same process: the kernel compresses one distinct
// 256 KiB buffer a lane, OpenSSL digests all of them one after the other.
// Prints min / median / max of the ratios over alternating rounds.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "md5/kernels.h"
#include "timing.h"

using namespace dlc_checksum;

namespace {

constexpr std::size_t kLaneBytes = 256 * 1024;
constexpr int kRounds = 7;
// Each timed run passes over at least this much data.
constexpr std::size_t kRunBytes = std::size_t{1} << 30;

volatile unsigned char sink;

double kernel_seconds(const MD5Kernel& kernel, const std::vector<unsigned char>& data) {
  std::vector<const unsigned char*> lanes(kernel.lanes);
  for (unsigned i = 0; i < kernel.lanes; ++i) lanes[i] = data.data() + i * kLaneBytes;
  std::vector<std::uint32_t> state(4 * kernel.lanes, 1);
  const std::size_t passes = kRunBytes / (kLaneBytes * kernel.lanes);
  const double seconds = seconds_of([&] {
    for (std::size_t pass = 0; pass < passes; ++pass) {
      kernel.compress(state.data(), kernel.lanes, lanes.data(), kLaneBytes / 64);
    }
  });
  sink = static_cast<unsigned char>(state[0]);
  return seconds / static_cast<double>(passes * kLaneBytes * kernel.lanes);
}

double openssl_seconds(const MD5Kernel& kernel, const std::vector<unsigned char>& data) {
  const std::size_t passes = kRunBytes / (kLaneBytes * kernel.lanes);
  const double seconds = seconds_of([&] {
    for (std::size_t pass = 0; pass < passes; ++pass) {
      for (unsigned i = 0; i < kernel.lanes; ++i) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_Digest(data.data() + i * kLaneBytes, kLaneBytes, digest, &size, EVP_md5(), nullptr);
        sink = digest[0];
      }
    }
  });
  return seconds / static_cast<double>(passes * kLaneBytes * kernel.lanes);
}

}  // namespace

int main() {
  std::printf("kernel   lanes   x OpenSSL MD5, one core: min / median / max of %d rounds\n",
              kRounds);
  std::vector<const MD5Kernel*> kernels;
  for (const char* name : {"scalar", "avx2", "avx512"}) {
    const MD5Kernel& kernel = choose_md5_kernel(name);
    if (std::strcmp(kernel.name, name) != 0) continue;
    kernels.push_back(&kernel);
    // And the same instructions on half the lanes.
    if (kernel.narrow != nullptr) kernels.push_back(kernel.narrow);
  }
  for (const MD5Kernel* each : kernels) {
    const MD5Kernel& kernel = *each;
    std::vector<unsigned char> data(kLaneBytes * kernel.lanes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
      const double ours = kernel_seconds(kernel, data);
      ratios.push_back(openssl_seconds(kernel, data) / ours);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%-9s %5u   %.2f / %.2f / %.2f\n", kernel.name, kernel.lanes, ratios.front(),
                ratios[ratios.size() / 2], ratios.back());
  }
  return 0;
}
