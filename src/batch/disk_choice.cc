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

std::mutex measures_mutex;
std::map<std::string, DiskMeasure>& measures() {
  static std::map<std::string, DiskMeasure>* all = new std::map<std::string, DiskMeasure>();
  return *all;
}

}  // namespace

DiskReading reading_in_turn(unsigned at_once, unsigned most, std::uint64_t cold_bytes,
                            std::string why) {
  DiskReading reading;
  reading.in_turn = true;
  reading.at_once = at_once;
  reading.most_at_once = most;
  reading.climb = most > 1;
  reading.piece = kDiskPiece;
  reading.bytes = cold_bytes;
  reading.why = std::move(why);
  return reading;
}

DiskMeasure remembered_measure(const std::string& key) {
  std::lock_guard<std::mutex> lock(measures_mutex);
  const auto found = measures().find(key);
  return found == measures().end() ? DiskMeasure() : found->second;
}

void remember_measure(const std::string& key, const DiskMeasure& measure) {
  std::lock_guard<std::mutex> lock(measures_mutex);
  measures()[key] = measure;
}

namespace {

// Times reads, keeping count of the time they took.
class Probe {
 public:
  explicit Probe(DiskTimer& timer) : timer(timer) {}

  // Adds to `times` up to `count` times of `at_once` reads, each made only
  // while the time spent and `expected_ns` fit in `budget_ns`.
  void time(std::vector<double>& times, unsigned count, unsigned at_once, double expected_ns,
            double budget_ns) {
    for (unsigned k = 0; k < count && spent_ns + expected_ns <= budget_ns; ++k) {
      const std::int64_t took = timer.time_reads(at_once);
      if (took <= 0) return;
      times.push_back(static_cast<double>(took));
      spent_ns += static_cast<double>(took);
    }
  }

 private:
  DiskTimer& timer;
  double spent_ns = 0;
};

double median(std::vector<double> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

DiskReading choose_disk_reading(platform::SeekHint hint, std::uint64_t cold_bytes,
                                unsigned most_at_once, DiskMeasure* known, DiskTimer& timer) {
  const std::string said = std::string("the disk says ") + hint_name(hint);
  if (hint == platform::SeekHint::kNone) return in_the_lanes(said + ": in the lanes");
  // The latency: reads one at a time, their median, then two at once. The
  // first read costs a seek at most, and a tenth of the batch's time must be
  // worth that; a disk without seeks makes the others cheap, one with them
  // makes them worth a larger batch (a twentieth of its time in all).
  const double batch_ns = static_cast<double>(cold_bytes) / kSlowDiskBytesPerSecond * 1e9;
  const unsigned most = std::max(1u, std::min(kMostAtOnce, most_at_once));
  if (known->latency_ns == 0) {
    Probe probe(timer);
    std::vector<double> reads;
    probe.time(reads, 1, 1, kSlowReadNs, batch_ns * 0.1);
    if (!reads.empty()) {
      const double budget = reads[0] < kSeeklessLatencyNs ? kSlowReadNs : batch_ns * 0.05;
      // A second read, and a third when they disagree on seeks.
      probe.time(reads, 1, 1, reads[0], budget);
      if (reads.size() == 2 && (reads[0] < kSeeklessLatencyNs) != (reads[1] < kSeeklessLatencyNs)) {
        probe.time(reads, 1, 1, std::max(reads[0], reads[1]), budget);
      }
      known->latency_ns = median(reads);
      // Then 2, 4 and 8 at once, while the disk serves them at once: each
      // takes two reads' time at most, as half of them were served at once.
      for (unsigned at_once = 2; known->latency_ns >= kSeeklessLatencyNs && at_once <= most;
           at_once *= 2) {
        std::vector<double> times;
        probe.time(times, kAtOnceReads, at_once, 2 * known->latency_ns, budget);
        if (times.empty() || median(times) > kServedAtOnce * known->latency_ns) break;
        known->served_at_once = at_once;
      }
    }
  }
  if (known->latency_ns == 0) {
    // Too little to read to measure: as the disk says.
    if (hint == platform::SeekHint::kPenalty) {
      return reading_in_turn(1, 1, cold_bytes,
                             said + ", not measured (too little to read): one file at a time");
    }
    return in_the_lanes(said + ", not measured (too little to read): in the lanes");
  }
  std::string measured = said + format(", a read takes %.2f ms", known->latency_ns / 1e6);
  if (known->latency_ns < kSeeklessLatencyNs) return in_the_lanes(measured + ": in the lanes");
  if (known->served_at_once > 1) {
    measured += format(", %.0f at once take as long", known->served_at_once);
  }
  if (known->best_at_once != 0) {
    const unsigned start = std::min(known->best_at_once, most);
    DiskReading reading =
        reading_in_turn(start, start, cold_bytes,
                        measured + ": in turn, " + std::to_string(start) +
                            (start == 1 ? " file" : " files") + " at a time, as found before");
    reading.climb = false;
    return reading;
  }
  const unsigned start = std::max(1u, std::min(known->served_at_once, most));
  return reading_in_turn(start, most, cold_bytes,
                         measured + ": in turn, " + std::to_string(start) +
                             (start == 1 ? " file" : " files") + " at a time to begin with");
}

ReadersClimber::ReadersClimber(const DiskReading& reading, unsigned lanes)
    : start(std::max(1u, std::min({reading.at_once, reading.most_at_once, lanes}))),
      current(start),
      best(start),
      most(std::max(1u, std::min(reading.most_at_once, lanes))),
      piece(reading.piece),
      total(reading.bytes) {
  to_skip = skipped_for(start);
  done = !reading.climb || most == 1;
}

std::uint64_t ReadersClimber::window_for(unsigned at_once) const {
  const std::uint64_t share = std::min(kMaxWindow, std::max(kMinWindow, total / 16));
  return std::max(share, 2 * at_once * piece);
}

bool ReadersClimber::step_to(unsigned at_once) {
  const std::uint64_t cost = skipped_for(at_once) + window_for(at_once);
  const std::uint64_t left = total > read_bytes ? total - read_bytes : 0;
  // Fewer files at a time are tried as insurance: where there is twice the
  // room.
  const std::uint64_t room = (at_once < current ? 2 : 1) * kLeftPerStep * cost;
  if (at_once == 0 || at_once > most || left < room) return false;
  current = at_once;
  to_skip = skipped_for(at_once);
  window_bytes = 0;
  return true;
}

void ReadersClimber::read(std::uint64_t bytes, std::int64_t now_ns) {
  if (done) return;
  read_bytes += bytes;
  if (to_skip > 0) {
    // Pieces asked for before this step: they say nothing of it.
    to_skip = bytes >= to_skip ? 0 : to_skip - bytes;
    if (to_skip == 0) window_start = now_ns;
    return;
  }
  window_bytes += bytes;
  if (window_bytes < window_for(current) || now_ns <= window_start) return;
  const double rate =
      static_cast<double>(window_bytes) / static_cast<double>(now_ns - window_start);
  // More files at a time must pay for their memory and seeks; fewer are
  // better while they read nearly as fast as the fastest.
  const bool better = descending ? rate * kWorthIt >= best_rate : rate >= best_rate * kWorthIt;
  if (best_rate == 0 || better) {
    best = current;
    best_rate = std::max(best_rate, rate);
    if (step_to(descending ? current / 2 : current * 2)) return;
  }
  // A start above one came from reads at random places, which a single head
  // may serve out of order: fewer files at a time are tried once too.
  if (!descending && start > 1) {
    descending = true;
    if (step_to(start / 2)) return;
  }
  current = best;
  done = true;
}

}  // namespace dlc_checksum
