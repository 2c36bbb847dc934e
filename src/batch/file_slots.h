// The files a batch holds open at once, over all its threads: a count that
// never blocks a taker (take() says no at the limit, and the taker decides
// whether to wait for a release), with the marks that tell a thread refused
// a descriptor whether others held files meanwhile.
#ifndef DLC_CHECKSUM_BATCH_FILE_SLOTS_H_
#define DLC_CHECKSUM_BATCH_FILE_SLOTS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace dlc_checksum {

class FileSlots {
 public:
  // A waiter looks at stop requests this often.
  static constexpr std::chrono::milliseconds kWait{20};

  explicit FileSlots(unsigned most) : most(most) {}

  bool take();
  void release();
  // Files open now, and the most there were at once.
  unsigned open() const { return open_count.load(std::memory_order_relaxed); }
  unsigned peak() const { return open_peak.load(std::memory_order_relaxed); }
  // How many slots have been given back so far.
  std::uint64_t released() const { return released_count.load(); }
  // Waits until a slot is given back after `released` were, kWait at most:
  // the caller looks at stop requests in between.
  void wait_for_release(std::uint64_t released);

  // The counts a taker notes just before it takes its slot, so that when
  // it then runs out of descriptors it can ask whether others held files
  // meanwhile (which may have closed already by the time it asks).
  struct Mark {
    std::uint64_t taken = 0;
    std::uint64_t released = 0;
  };
  Mark mark() const { return {taken_count.load(), released_count.load()}; }
  // Others held files at `mark` if they still do, took one since, or gave
  // one back since (so they held it then).
  bool others_held_since(const Mark& mark) const {
    return open() > 1 || taken_count.load() > mark.taken + 1 ||
           released_count.load() > mark.released;
  }

 private:
  const unsigned most;
  std::atomic<unsigned> open_count{0};
  std::atomic<unsigned> open_peak{0};
  std::atomic<std::uint64_t> taken_count{0};
  std::atomic<std::uint64_t> released_count{0};
  std::atomic<unsigned> waiters{0};
  std::mutex mutex;
  std::condition_variable released_signal;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_BATCH_FILE_SLOTS_H_
