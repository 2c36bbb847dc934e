#include "batch/checksum_batch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "batch/lane_set.h"
#include "dlc/dlc_file.h"
#include "dlc/salt.h"
#include "md5/md5.h"

namespace dlc_checksum {
namespace {

// What the buffers of one thread's lanes may take together: 16 lanes of
// 1 MiB overflow the L2 cache and run 13-20% slower than 16 of 128 KiB.
constexpr std::size_t kLaneBuffers = std::size_t{2} << 20;
constexpr std::size_t kMinChunk = 64 * 1024;
// A lane's buffer (its chunk and the tail room) stays under glibc's mmap
// threshold of 128 KiB: above it, every batch would map and unmap each
// buffer, and a process's exit would wait for the unmapping.
constexpr std::size_t kMaxChunk = 124 * 1024;
static_assert(kMaxChunk + LaneSet::kTailRoom <= 128 * 1024 - 64, "lane buffers above 128 KiB");
// Files are statted for the plan; a stop request is seen between groups.
constexpr std::size_t kStatsBetweenStopChecks = 256;
// A thread waiting for a file slot looks at stop requests this often.
constexpr std::chrono::milliseconds kSlotWait{20};
constexpr std::size_t kNoJob = std::numeric_limits<std::size_t>::max();

}  // namespace

std::size_t ChecksumBatch::chunk_size_for(const MD5Kernel& kernel) {
  return std::min(kMaxChunk, std::max(kMinChunk, kLaneBuffers / kernel.lanes));
}

// Reports of one thread's lanes, into the batch's shared counters and its
// results (each result is written by the one thread that ran its DLC).
class ChecksumBatch::Events final : public LaneEvents {
 public:
  Events(ChecksumBatch& batch, ChecksumControl& control) : batch(batch), control(control) {}

  bool stop_requested() const override { return control.stop_requested(); }
  bool require_file() const override { return batch.require_file; }
  bool take_file_slot() override { return batch.take_file_slot(); }
  void release_file_slot() override { batch.release_file_slot(); }
  bool others_hold_files() const override { return batch.open_files() > 1; }

  void opened(std::size_t id, std::uint64_t size) override {
    batch.total.fetch_add(size - release_plan(id), std::memory_order_relaxed);
  }
  void read(std::size_t, std::uint64_t bytes) override {
    batch.transferred.fetch_add(bytes, std::memory_order_relaxed);
  }
  // A file that grew or shrank counts for what was read of it. The counters
  // are unsigned: adding `fed - size` when fed < size wraps around, which is
  // the same as subtracting the difference.
  void file_closed(std::size_t, std::uint64_t size, std::uint64_t fed) override {
    batch.total.fetch_add(fed - size, std::memory_order_relaxed);
  }
  void finished(std::size_t id, const unsigned char* digest) override {
    char hex[MD5::kHexSize];
    write_hex_digest(digest, hex);
    std::memcpy(batch.results[id].checksum, hex, sizeof batch.results[id].checksum);
    end(id);
  }
  void failed(std::size_t id, ChecksumFailure failure) override {
    batch.results[id].failure.reset(new ChecksumFailure(std::move(failure)));
    end(id);
  }

 private:
  // The planned size leaves the total once the file is opened or given up.
  std::uint64_t release_plan(std::size_t id) { return std::exchange(batch.planned_size[id], 0); }
  void end(std::size_t id) {
    batch.total.fetch_sub(release_plan(id), std::memory_order_relaxed);
    batch.finish(id);
  }

  ChecksumBatch& batch;
  ChecksumControl& control;
};

ChecksumBatch::ChecksumBatch(std::string heads, std::vector<Entry> entries, bool require_file,
                             const MD5Kernel& kernel, unsigned threads, unsigned max_open_files)
    : heads(std::move(heads)),
      entries(std::move(entries)),
      require_file(require_file),
      kernel(kernel),
      threads(threads > 0 ? threads : 1),
      max_open_files(max_open_files > 0 ? max_open_files : 1),
      results(new BatchResult[this->entries.size()]),
      ready_flags(new std::atomic<bool>[this->entries.size()]),
      planned_size(this->entries.size(), 0) {
  for (std::size_t i = 0; i < this->entries.size(); ++i) ready_flags[i].store(false);
}

ChecksumBatch::Progress ChecksumBatch::progress() const {
  return {transferred.load(std::memory_order_relaxed), total.load(std::memory_order_relaxed),
          done.load(std::memory_order_relaxed)};
}

// Once, by the first thread to arrive: the others wait for it. Sizes come
// from the files' status now; the files are opened (and checked) later.
void ChecksumBatch::plan(ChecksumControl& control) {
  std::lock_guard<std::mutex> lock(plan_mutex);
  if (planned) return;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i % kStatsBetweenStopChecks == 0 && control.stop_requested()) throw ChecksumStopped();
    if (entries[i].path.empty()) continue;
    planned_size[i] = regular_file_size(entries[i].path);
    sum += planned_size[i];
  }
  order.resize(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    return planned_size[a] > planned_size[b];
  });
  // A stream this long takes one scalar stream longer than all the lanes
  // of all the threads take for the whole batch.
  scalar_stream_threshold =
      static_cast<std::uint64_t>(static_cast<double>(sum) / (threads * kernel.speedup));
  total.store(sum, std::memory_order_relaxed);
  planned = true;
}

bool ChecksumBatch::claim(std::size_t* index) {
  const std::size_t claimed = next.fetch_add(1, std::memory_order_relaxed);
  if (claimed >= order.size()) return false;
  *index = order[claimed];
  return true;
}

void ChecksumBatch::finish(std::size_t index) {
  ready_flags[index].store(true, std::memory_order_release);
  done.fetch_add(1, std::memory_order_relaxed);
}

bool ChecksumBatch::take_file_slot() {
  unsigned open = open_file_count.load(std::memory_order_relaxed);
  do {
    if (open >= max_open_files) return false;
  } while (!open_file_count.compare_exchange_weak(open, open + 1, std::memory_order_relaxed));
  unsigned peak = open_file_peak.load(std::memory_order_relaxed);
  while (open + 1 > peak &&
         !open_file_peak.compare_exchange_weak(peak, open + 1, std::memory_order_relaxed)) {
  }
  return true;
}

void ChecksumBatch::release_file_slot() {
  open_file_count.fetch_sub(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(slot_mutex);
    ++released_slots;
  }
  slot_released.notify_all();
}

std::uint64_t ChecksumBatch::file_slots_released() const {
  std::lock_guard<std::mutex> lock(slot_mutex);
  return released_slots;
}

void ChecksumBatch::wait_for_file_slot(std::uint64_t released) {
  std::unique_lock<std::mutex> lock(slot_mutex);
  slot_released.wait_for(lock, kSlotWait, [&] { return released_slots != released; });
}

void ChecksumBatch::work(ChecksumControl& control) {
  plan(control);
  Events events(*this, control);
  LaneSet lanes(kernel, chunk_size_for(kernel), events);
  // Below this many busy lanes, scalar MD5 one message after the other is
  // faster than the kernel with most of its lanes idle.
  const unsigned scalar_tail = static_cast<unsigned>(kernel.lanes / kernel.speedup);
  std::unique_ptr<LaneSet> scalar_stream;
  const auto job = [this](std::size_t i) {
    const Entry& entry = entries[i];
    return LaneJob{i,
                   heads.data() + entry.head_offset,
                   entry.head_size,
                   &entry.path,
                   kChecksumSalt,
                   sizeof kChecksumSalt};
  };

  // A job claimed but not started: its file has no descriptor yet.
  std::size_t pending = kNoJob;
  bool exhausted = false;
  for (;;) {
    if (control.stop_requested()) throw ChecksumStopped();
    const std::uint64_t released = file_slots_released();
    while (!exhausted && !lanes.full()) {
      if (pending == kNoJob && !claim(&pending)) {
        exhausted = true;
        break;
      }
      if (kernel.lanes > 1 && lanes.active() == 0 &&
          planned_size[pending] > scalar_stream_threshold) {
        if (!scalar_stream) {
          scalar_stream.reset(new LaneSet(kScalarKernel, chunk_size_for(kScalarKernel), events));
        }
        if (!scalar_stream->start(job(pending))) break;
        pending = kNoJob;
        while (scalar_stream->active() > 0) {
          if (control.stop_requested()) throw ChecksumStopped();
          scalar_stream->advance();
        }
        continue;
      }
      if (!lanes.start(job(pending))) break;
      pending = kNoJob;
    }
    if (lanes.active() == 0) {
      // Holding no file, this thread waits for other threads' files.
      if (pending != kNoJob) wait_for_file_slot(released);
      if (exhausted) return;
      continue;
    }
    if (exhausted && lanes.active() <= scalar_tail) {
      lanes.finish_scalar();
    } else {
      lanes.advance();
    }
  }
}

}  // namespace dlc_checksum
