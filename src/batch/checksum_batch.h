// Many DLC checksums computed together by a few threads, each running a
// multi-buffer MD5 kernel: the scheduler that keeps the kernel's lanes full
// on real installs, where a few large files sit among many small ones.
//
// The threads are the caller's (pool threads); each calls work() once.
// Messages are taken largest file first. A file so large that one scalar
// stream would take longer than the lanes take for everything else goes to
// a scalar stream of its own; the others fill lanes, a new message as soon
// as one ends; the last few messages of a thread finish on scalar MD5.
//
// With a verification cache, the plan answers every DLC whose file is
// unchanged from the cache, without opening it, and the files hashed whole
// and unchanged are stored in it (cache/verification_cache.h).
//
// The batch holds at most max_open_files files open at once, over all its
// threads. A process that runs out of descriptors all the same (a launcher
// holding most of its own) waits for those the batch holds; holding none,
// the DLC fails with EMFILE. Running out is never "no file".
#ifndef DLC_CHECKSUM_BATCH_CHECKSUM_BATCH_H_
#define DLC_CHECKSUM_BATCH_CHECKSUM_BATCH_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cache/verification_cache.h"
#include "dlc/control.h"
#include "dlc/failure.h"
#include "md5/kernels.h"
#include "platform/identity.h"

namespace dlc_checksum {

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
    std::uint64_t total;        // the sum of their sizes, less those answered from the cache
    std::size_t done;           // DLCs finished
    std::size_t reused;         // of them, answered from the cache
  };

  // Files a batch holds open at once by default: well under the 1,024
  // descriptors a process gets by default on Linux and macOS.
  static constexpr unsigned kDefaultMaxOpenFiles = 256;

  struct Options {
    bool require_file = false;
    // How many threads will call work(), for the scheduler's estimate of
    // how long the lanes take.
    unsigned threads = 1;
    unsigned max_open_files = kDefaultMaxOpenFiles;
    // Null for none.
    std::shared_ptr<VerificationCache> cache;
    // When the batch started, in nanoseconds since 1970: files changed since
    // kRacyWindow before it are not stored in the cache.
    std::int64_t started_ns = 0;
  };

  // `heads`: the texts fed before each DLC's file, one after the other.
  ChecksumBatch(std::string heads, std::vector<Entry> entries, const MD5Kernel& kernel,
                Options options);

  // Computes checksums until none is left to start, on the calling thread.
  // Throws ChecksumStopped when the control asks to stop.
  void work(ChecksumControl& control);
  // The plan alone (work() makes it, once, if it is not made yet): the
  // files are statted and, with a cache, unchanged ones answered. Returns
  // how many DLCs are left to hash, and how many of them have a file.
  struct Left {
    std::size_t dlcs;
    std::size_t files;
  };
  Left plan_only(ChecksumControl& control);

  // Bytes a lane of this kernel reads at a time.
  static std::size_t chunk_size_for(const MD5Kernel& kernel);

  std::size_t size() const { return entries.size(); }
  // Files open now, and the most there were at once.
  unsigned open_files() const { return open_file_count.load(std::memory_order_relaxed); }
  unsigned most_open_files() const { return open_file_peak.load(std::memory_order_relaxed); }
  bool ready(std::size_t index) const { return ready_flags[index].load(std::memory_order_acquire); }
  const BatchResult& result(std::size_t index) const { return results[index]; }
  Progress progress() const;

 private:
  class Events;
  friend class Events;

  void plan(ChecksumControl& control);
  // The next message to start, in plan order, or false when none is left.
  bool claim(std::size_t* index);
  void finish(std::size_t index);

  bool take_file_slot();
  void release_file_slot();
  // How many file slots have been given back so far.
  std::uint64_t file_slots_released() const;
  // Waits until a slot is given back after `released` were, a short while
  // at most: the caller looks at stop requests in between.
  void wait_for_file_slot(std::uint64_t released);

  void answer_from_cache(std::size_t index, const char* hex);

  const std::string heads;
  std::vector<Entry> entries;
  const MD5Kernel& kernel;
  const Options options;
  std::unique_ptr<BatchResult[]> results;
  std::unique_ptr<std::atomic<bool>[]> ready_flags;

  std::mutex plan_mutex;
  bool planned = false;
  std::vector<std::size_t> order;  // largest file first
  // Files larger than this get a scalar stream of their own.
  std::uint64_t scalar_stream_threshold = 0;
  std::vector<std::uint64_t> planned_size;
  std::atomic<std::size_t> next{0};
  // The identity of each DLC's file read whole and unchanged, to store in
  // the cache once its checksum is done (each written by one thread).
  std::unique_ptr<platform::FileIdentity[]> unchanged_identity;
  std::unique_ptr<bool[]> unchanged;

  std::atomic<unsigned> open_file_count{0};
  std::atomic<unsigned> open_file_peak{0};
  mutable std::mutex slot_mutex;
  std::condition_variable slot_released;
  std::uint64_t released_slots = 0;  // under slot_mutex

  std::atomic<std::uint64_t> transferred{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> reused{0};
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_BATCH_CHECKSUM_BATCH_H_
