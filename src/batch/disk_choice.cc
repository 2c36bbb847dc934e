#include "batch/disk_choice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace dlc_checksum {
namespace {

const char* hint_name(platform::SeekHint hint) {
  switch (hint) {
    case platform::SeekHint::kNone:
      return "solid state";
    case platform::SeekHint::kPenalty:
      return "spinning";
    case platform::SeekHint::kUnknown:
      break;
  }
  return "unknown";
}

// The seconds the batch would take to read `cold_bytes` from a slow disk.
double slow_read_seconds(std::uint64_t cold_bytes) {
  return static_cast<double>(cold_bytes) / kSlowDiskBytesPerSecond;
}

std::string format(const char* pattern, double a, double b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

DiskReading in_the_lanes(std::string why) {
  DiskReading reading;
  reading.why = std::move(why);
  return reading;
}

DiskReading in_turn(unsigned at_once, std::string why) {
  DiskReading reading;
  reading.in_turn = true;
  reading.at_once = at_once;
  // Several files at once share the pieces' memory: each a fraction.
  reading.piece = std::max<std::size_t>(kDiskPiece / at_once, std::size_t{1} << 20);
  reading.why = std::move(why);
  return reading;
}

std::mutex measures_mutex;
std::map<std::string, DiskMeasure>& measures() {
  static std::map<std::string, DiskMeasure>* all = new std::map<std::string, DiskMeasure>();
  return *all;
}

}  // namespace

DiskMeasure remembered_measure(const std::string& key) {
  std::lock_guard<std::mutex> lock(measures_mutex);
  const auto found = measures().find(key);
  return found == measures().end() ? DiskMeasure() : found->second;
}

void remember_measure(const std::string& key, const DiskMeasure& measure) {
  std::lock_guard<std::mutex> lock(measures_mutex);
  measures()[key] = measure;
}

DiskReading choose_disk_reading(platform::SeekHint hint, std::uint64_t cold_bytes,
                                unsigned most_at_once, DiskMeasure* known, DiskTimer& timer) {
  const std::string said = std::string("the disk says ") + hint_name(hint);
  if (hint == platform::SeekHint::kNone) return in_the_lanes(said + ": in the lanes");
  // The latency: reads one at a time, their median. The first costs a seek
  // at most, and the batch must be worth that; a disk without seeks makes
  // the others cheap, one with them makes them worth a larger batch.
  if (known->latency_ns == 0 && slow_read_seconds(cold_bytes) * 0.1 >= kSlowReadNs / 1e9) {
    std::vector<double> reads;
    for (unsigned k = 0; k < kLatencyReads; ++k) {
      const bool worth = reads.empty() || reads[0] < kSeeklessLatencyNs ||
                         slow_read_seconds(cold_bytes) * 0.05 >= kLatencyReads * kSlowReadNs / 1e9;
      if (!worth) break;
      const std::int64_t took = timer.time_reads(1, 1);
      if (took <= 0) break;
      reads.push_back(static_cast<double>(took));
    }
    if (!reads.empty()) {
      std::sort(reads.begin(), reads.end());
      known->latency_ns = reads[reads.size() / 2];
    }
  }
  if (known->latency_ns == 0) {
    // Too little to read to measure: as the disk says.
    if (hint == platform::SeekHint::kPenalty) {
      return in_turn(1, said + ", not measured (too little to read): one file at a time");
    }
    return in_the_lanes(said + ", not measured (too little to read): in the lanes");
  }
  const std::string measured = said + format(", a read takes %.2f ms", known->latency_ns / 1e6);
  if (known->latency_ns < kSeeklessLatencyNs) return in_the_lanes(measured + ": in the lanes");
  // It pays for seeks: how many reads it serves at once, when the batch is
  // worth measuring that too.
  if (known->speedup == 0 && most_at_once > 1) {
    const double cost = kConcurrencyReads * known->latency_ns / 1e9;
    if (slow_read_seconds(cold_bytes) * 0.025 >= cost) {
      const std::int64_t took = timer.time_reads(kConcurrencyReads, kConcurrencyAtOnce);
      if (took > 0) {
        const double at_once_ns = static_cast<double>(took) / kConcurrencyReads;
        known->speedup = known->latency_ns / at_once_ns;
      }
    }
  }
  if (known->speedup == 0) return in_turn(1, measured + ": one file at a time");
  // Rounded down, from a half: a mirror of two serves 1.8 to 2 times one.
  const auto served = static_cast<unsigned>(std::floor(known->speedup + 0.4));
  const unsigned at_once = std::max(1u, std::min({served, kMostAtOnce, most_at_once}));
  return in_turn(at_once, measured + format(", %.1f at once as fast as one: %.0f files at a time",
                                            known->speedup, at_once));
}

}  // namespace dlc_checksum
