// Wall-clock helpers shared by the benchmarks.
#ifndef DLC_CHECKSUM_BENCH_TIMING_H_
#define DLC_CHECKSUM_BENCH_TIMING_H_

#include <chrono>

template <typename F>
double seconds_of(F&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#endif  // DLC_CHECKSUM_BENCH_TIMING_H_
