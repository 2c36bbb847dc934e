// Many DLC checksums computed together by a few threads, each running a
// multi-buffer MD5 kernel: the scheduler that keeps the kernel's lanes full
// on real installs, where a few large files sit among many small ones.
//
// The threads are the caller's (pool threads); each calls work() once.
// Messages are taken largest file first. A file so large that one scalar
// stream would take longer than the lanes take for everything else goes to
// a scalar stream of its own; the others fill lanes, a new message as soon
// as one ends; the last few messages of a thread finish on scalar MD5.
#ifndef DLC_CHECKSUM_CHECKSUM_BATCH_H_
#define DLC_CHECKSUM_CHECKSUM_BATCH_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "checksum_control.h"
#include "md5_kernels.h"

// The outcome of one DLC of a batch, complete once ready() says so: small,
// as a batch may hold a whole install.
struct BatchResult {
  char checksum[32];  // lowercase hex digits, unless failed
  std::unique_ptr<ChecksumFailure> failure;
};

class ChecksumBatch {
 public:
  struct Entry {
    std::size_t head_offset;  // of the bytes fed before the file, in `heads`
    std::size_t head_size;
    std::string path;  // the DLC file, resolved; empty for none
  };
  struct Progress {
    std::uint64_t transferred;  // bytes of the files read so far
    std::uint64_t total;        // the sum of their sizes
    std::size_t done;           // DLCs finished
  };

  // `threads`: how many threads will call work(), for the scheduler's
  // estimate of how long the lanes take.
  // `heads`: the texts fed before each DLC's file, one after the other.
  ChecksumBatch(std::string heads, std::vector<Entry> entries, bool require_file,
                const MD5Kernel& kernel, unsigned threads);

  // Computes checksums until none is left to start, on the calling thread.
  // Throws ChecksumStopped when the control asks to stop.
  void work(ChecksumControl& control);

  std::size_t size() const { return entries_.size(); }
  bool ready(std::size_t index) const { return ready_[index].load(std::memory_order_acquire); }
  const BatchResult& result(std::size_t index) const { return results_[index]; }
  Progress progress() const;
  const MD5Kernel& kernel() const { return kernel_; }

 private:
  class Events;
  friend class Events;

  void plan(ChecksumControl& control);
  // The next message to start, in plan order, or false when none is left.
  bool claim(std::size_t* index);
  void finish(std::size_t index);

  const std::string heads_;
  std::vector<Entry> entries_;
  const bool require_file_;
  const MD5Kernel& kernel_;
  const unsigned threads_;
  std::unique_ptr<BatchResult[]> results_;
  std::unique_ptr<std::atomic<bool>[]> ready_;

  std::mutex plan_mutex_;
  bool planned_ = false;
  std::vector<std::size_t> order_;  // largest file first
  std::uint64_t long_stream_ = 0;   // sizes above it get a scalar stream
  std::vector<std::uint64_t> planned_size_;
  std::atomic<std::size_t> next_{0};

  std::atomic<std::uint64_t> transferred_{0};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::size_t> done_{0};
};

#endif  // DLC_CHECKSUM_CHECKSUM_BATCH_H_
