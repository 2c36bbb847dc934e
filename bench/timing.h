// Wall-clock helpers shared by the benchmarks.
#ifndef DLC_CHECKSUM_BENCH_TIMING_H_
#define DLC_CHECKSUM_BENCH_TIMING_H_

#include <algorithm>
#include <chrono>
#include <vector>

template <typename F>
double seconds_of(F&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The least, the median and the most of some measures (at least one).
struct Spread {
  double min;
  double median;
  double max;
};

inline Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

#endif  // DLC_CHECKSUM_BENCH_TIMING_H_
