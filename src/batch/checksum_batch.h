// Many DLC checksums computed together by a few threads, each running a
// multi-buffer MD5 kernel: the scheduler that keeps the kernel's lanes full
// on real installs, where a few large files sit among many small ones.
//
// The threads are the caller's (pool threads); each calls work() once.
// Messages are taken largest file first. A file so large that one scalar
// stream would take longer than the other threads' lanes take for
// everything else runs alone on a thread; the others share the rest evenly,
// each thread keeping its share of lanes busy, a new message as soon as one
// ends. Lanes run the variant of the kernel fastest for how many are busy
// (batch/kernel_choice.h), down to scalar MD5 for a thread's last stream.
//
// With a verification cache, the plan answers every DLC whose file is
// unchanged from the cache, without opening it, and the files hashed whole
// and unchanged are stored in it (cache/verification_cache.h).
//
// Files on a disk that pays for seeks (a spinning one) and not in memory
// are read one after another, in pieces of several MiB, by one thread for
// each such disk: interleaved reads of many files would cost a seek each.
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
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "batch/disk_choice.h"
#include "batch/file_slots.h"
#include "batch/progress_tally.h"
#include "cache/verification_cache.h"
#include "dlc/control.h"
#include "dlc/dlc_file.h"
#include "dlc/failure.h"
#include "md5/constants.h"
#include "md5/kernels.h"
#include "platform/identity.h"

namespace dlc_checksum {

struct LaneJob;

// The outcome of one DLC of a batch, complete once ready() says so: small,
// as a batch may hold a whole install.
struct BatchResult {
  char checksum[md5::kHexDigits];  // lowercase hex digits, unless failed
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
  // descriptors a process gets by default on Linux and macOS; and at most.
  // Twins in lib/limits.js.
  static constexpr unsigned kDefaultMaxOpenFiles = 256;
  static constexpr unsigned kMostOpenFiles = std::numeric_limits<unsigned>::max();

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
    // Which files are read in turn: those on disks measured to pay for
    // seeks (disk_choice.h; DLC_CHECKSUM_SEEK_PENALTY=auto), every file
    // (as if each disk did and nothing were in memory: always), read
    // every_disk_at_once at a time from each disk, or none (never).
    enum class SeekPenalty { kMeasured, kAlways, kNever };
    SeekPenalty seek_penalty = SeekPenalty::kMeasured;
    // priority 'background': reads take turns and pause while other
    // processes read from a disk (batch/background_pacer.h).
    bool background = false;
    unsigned every_disk_at_once = 1;
    // For tests. Told of every read of a DLC's file (the DLC's index, bytes
    // read), on the thread that read it; and the clock progress is pushed
    // by (nanoseconds; the steady clock when empty).
    std::function<void(std::size_t, std::uint64_t)> on_read;
    std::function<std::int64_t()> clock;
    // How far behind its threads progress() may be, at most (and one read):
    // the caller's progress interval.
    std::int64_t progress_interval_ns = 100'000'000;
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
  // A cache that loads empty (a first fill) answers nothing: then nothing
  // is planned here, and the workers plan together, as without a cache.
  Left plan_only(ChecksumControl& control);

  // How the plan splits the streams between the threads: the largest files
  // that run alone on a thread each, and how many streams each other thread
  // keeps busy. Made by plan_only() or work().
  struct Split {
    std::size_t alone;
    unsigned lanes_per_thread;
    std::size_t disks_read_in_turn;  // disks whose files are read one after another
  };
  Split split() const { return {alone_count, lanes_per_thread, disk_queues.size()}; }
  // What the plan decided for each disk it reads files from, and why, and
  // how many files at a time read a disk fastest: one line each, for
  // NODE_DEBUG=dlc-checksum. Once no thread works.
  std::vector<std::string> disk_decisions() const;

  // Bytes a lane reads at a time when a thread keeps `streams` busy.
  static std::size_t chunk_size_for(unsigned streams);

  // For tests: the DLCs of the batch.
  std::size_t size() const { return entries.size(); }
  // About what the batch holds for its DLCs (their texts, paths, plan and
  // results), for the garbage collector's accounting.
  std::size_t memory_bytes() const;
  // For tests: files open now, and the most there were at once.
  unsigned open_files() const { return file_slots.open(); }
  unsigned most_open_files() const { return file_slots.peak(); }
  bool ready(std::size_t index) const { return ready_flags[index].load(std::memory_order_acquire); }
  // The DLCs in the order they finished: the index of the one at
  // `position` in that order, once it is known to be ready.
  bool finished_at(std::size_t position, std::size_t* index) const;
  const BatchResult& result(std::size_t index) const { return results[index]; }
  Progress progress() const;
  // The nanoseconds of Options::clock.
  std::int64_t now_ns() const;

 private:
  class Events;
  friend class Events;

  struct FileSystems;
  void plan(ChecksumControl& control);
  // Stats the files of the chunk'th group of entries and, with `cache`
  // (null for none, or one that loaded empty), answers those unchanged.
  void examine(std::size_t chunk, ChecksumControl& control, VerificationCache* cache,
               FileSystems& file_systems);
  void order_plan(ChecksumControl& control);
  // Takes the files to read one after another out of `order`, into a
  // queue for each disk.
  void queue_by_disk(ChecksumControl& control);
  // Reads the files of the disk queues this thread claims, one after
  // another.
  void read_disks(Events& events, ChecksumControl& control);
  LaneJob job_of(std::size_t index) const;
  // Splits the streams between the threads (the files that run alone, the
  // lanes each other thread keeps busy), for `sum` bytes of files.
  void plan_threads(std::uint64_t sum);
  // Positions in `order` a thread has claimed and not yet taken.
  struct Claimed {
    std::size_t from = 0;
    std::size_t to = 0;
  };
  // The position in `order` of the thread's next message to start, or false
  // when none is left.
  bool claim(Claimed& claimed, std::size_t* position);
  void finish(std::size_t index);
  // The DLC's result is complete: ready, and next in the finishing order.
  void mark_ready(std::size_t index);

  void answer_from_cache(std::size_t index, const char* hex);
  // Loads the cache once, under plan_mutex: whether it held any entry
  // then.
  bool cache_has_entries();

  const std::string heads;
  std::vector<Entry> entries;
  const MD5Kernel& kernel;
  const Options options;
  std::unique_ptr<BatchResult[]> results;
  std::unique_ptr<std::atomic<bool>[]> ready_flags;
  // Position in the finishing order -> index + 1 (0: not written yet).
  std::unique_ptr<std::atomic<std::size_t>[]> finish_log;
  std::atomic<std::size_t> finish_positions{0};

  std::mutex plan_mutex;
  std::condition_variable plan_changed;
  bool cache_loaded = false;               // under plan_mutex
  bool cache_answers = false;              // it loaded with entries; under plan_mutex
  std::size_t plan_next_chunk = 0;         // under plan_mutex
  std::size_t plan_chunks_done = 0;        // under plan_mutex
  std::vector<std::size_t> plan_returned;  // chunks handed back, under plan_mutex
  std::atomic<bool> planned{false};
  std::vector<std::size_t> order;  // largest file first
  // The first files of `order` that run alone on a thread each.
  std::size_t alone_count = 0;
  // The streams a thread keeps busy at most: an even share.
  unsigned lanes_per_thread = 1;
  // From this position of `order` on, the files are small and claimed
  // claim_block at a time.
  std::size_t small_files_from = 0;
  unsigned claim_block = 1;
  std::vector<std::uint64_t> planned_size;
  // The device each file is on, to group files by disk: without a cache
  // platform::FileStatus::device, with one platform::FileIdentity::volume
  // (the same number on POSIX systems, unix/stat.h's device_number; on
  // Windows the drive and the volume's serial number: each batch uses one
  // kind for all its files).
  std::vector<std::uint64_t> planned_device;
  // The files of each disk read in turn (disk_choice.h), in input order.
  struct DiskQueue {
    std::vector<std::size_t> files;
    DiskReading reading;
    std::string disk_key;
    std::size_t note;  // its line of disk_notes
    // The files at a time found to read it fastest, by the thread that read
    // it (0: not found).
    unsigned found_at_once = 0;
  };
  std::vector<DiskQueue> disk_queues;
  std::vector<std::string> disk_notes;
  std::atomic<std::size_t> next_disk{0};
  // The threads that run lanes: those not reading a disk's queue.
  unsigned lane_threads = 1;
  // The plan found a regular file at the path (each written by the thread
  // that examined its chunk, read after the plan).
  std::unique_ptr<bool[]> known_regular;
  std::atomic<std::size_t> next{0};

  FileSlots file_slots;
  ProgressCounters counters;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_BATCH_CHECKSUM_BATCH_H_
