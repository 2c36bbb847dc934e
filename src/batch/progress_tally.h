// A batch's progress, counted by its threads. Each thread tallies its own
// and adds it to the shared counters every kEventsBetweenCounts events,
// kBytesBetweenCounts bytes or the time its owner gives (the caller's
// progress interval), whichever comes first:
// threads that all add to the same counters for every file and every read
// slow each other down, and a large file read alone in large pieces must
// still move them.
#ifndef DLC_CHECKSUM_BATCH_PROGRESS_TALLY_H_
#define DLC_CHECKSUM_BATCH_PROGRESS_TALLY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace dlc_checksum {

// What every thread adds to, and progress() reads.
struct ProgressCounters {
  std::atomic<std::uint64_t> transferred{0};  // bytes of the files read so far
  std::atomic<std::uint64_t> total{0};        // the sum of their sizes
  std::atomic<std::size_t> done{0};           // DLCs finished
  std::atomic<std::size_t> reused{0};         // of them, answered from the cache
};

// Nanoseconds on `clock`, or on the steady clock when it is empty.
std::int64_t clock_ns(const std::function<std::int64_t()>& clock);

// One thread's tally. Unsigned: adding `a - b` to the total when a < b
// wraps around, which is the same as subtracting the difference.
class ProgressTally {
 public:
  // 64 events: at 124 KiB a read, 8 MiB, a few milliseconds of a thread.
  static constexpr unsigned kEventsBetweenCounts = 64;
  static constexpr std::uint64_t kBytesBetweenCounts = std::uint64_t{64} << 20;

  ProgressTally(ProgressCounters& shared, const std::function<std::int64_t()>& clock,
                std::int64_t time_between_counts_ns)
      : shared(shared),
        clock(clock),
        time_between_counts_ns(time_between_counts_ns),
        counted_at(clock_ns(clock)) {}
  ~ProgressTally() { flush(); }
  ProgressTally(const ProgressTally&) = delete;
  ProgressTally& operator=(const ProgressTally&) = delete;

  void read(std::uint64_t bytes) {
    transferred += bytes;
    counted();
  }
  void change_total(std::uint64_t change) {
    total_change += change;
    counted();
  }
  // A DLC finished, and the total changes by `change` with it.
  void finished(std::uint64_t change) {
    total_change += change;
    ++done;
    counted();
  }
  // Adds what is tallied to the shared counters now.
  void flush();

 private:
  void counted() {
    if (++uncounted >= kEventsBetweenCounts || transferred >= kBytesBetweenCounts ||
        clock_ns(clock) - counted_at >= time_between_counts_ns) {
      flush();
    }
  }

  ProgressCounters& shared;
  const std::function<std::int64_t()>& clock;
  const std::int64_t time_between_counts_ns;
  std::uint64_t transferred = 0;
  std::uint64_t total_change = 0;
  std::size_t done = 0;
  unsigned uncounted = 0;
  std::int64_t counted_at;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_BATCH_PROGRESS_TALLY_H_
