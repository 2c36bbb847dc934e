// MD5 throughput of the core against OpenSSL's MD5 in the same process, over
// the same 64 MiB buffer, in alternating runs; the best run of each counts.
#include <openssl/evp.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "md5/md5.h"
#include "timing.h"

using namespace dlc_checksum;

namespace {

constexpr std::size_t kBufferSize = std::size_t{64} << 20;
constexpr int kRounds = 9;

volatile unsigned char sink;

void core_md5(const std::vector<unsigned char>& data) {
  MD5 md5;
  // The whole buffer goes in one update: its 64 MiB fit the uint32_t length.
  md5.update(data.data(), static_cast<std::uint32_t>(data.size()));
  md5.finalize();
  char hex[MD5::kHexSize];
  // Writing into the volatile sink keeps the compiler from dropping the digest as unused.
  sink = static_cast<unsigned char>(md5.hex_digest(hex)[0]);
}

void openssl_md5(const std::vector<unsigned char>& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
  sink = digest[0];
}

}  // namespace

int main() {
  std::vector<unsigned char> data(kBufferSize);
  std::uint32_t x = 12345;
  // A fixed seed gives the same bytes on every run.
  for (auto& byte : data) byte = static_cast<unsigned char>((x = x * 1103515245 + 12345) >> 16);

  double core_best = 1e9, openssl_best = 1e9;
  std::uint64_t core_ticks = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The TSC is read around the core run only, and its ticks are kept for the fastest run.
    const std::uint64_t t0 = __rdtsc();
    const double core = seconds_of([&] { core_md5(data); });
    const std::uint64_t t1 = __rdtsc();
    if (core < core_best) {
      core_best = core;
      core_ticks = t1 - t0;
    }
    // The OpenSSL run follows the core run in each round, so drift in clock speed or heat affects
    // both.
    openssl_best = std::min(openssl_best, seconds_of([&] { openssl_md5(data); }));
  }
  const double mib = static_cast<double>(kBufferSize) / (1 << 20);
  std::printf("MD5 over 64 MiB, best of %d alternating runs\n", kRounds);
  std::printf("  core MD5      %8.1f MiB/s  (%.2f TSC ticks/byte)\n", mib / core_best,
              static_cast<double>(core_ticks) / kBufferSize);
  std::printf("  OpenSSL MD5   %8.1f MiB/s\n", mib / openssl_best);
  // OpenSSL's best time over the core's: above 1 means the core was faster.
  std::printf("  ratio core/OpenSSL: %.3fx\n", openssl_best / core_best);
}
