#include "checksum_batch.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "dlc_file.h"
#include "lane_set.h"
#include "md5.h"
#include "salt.h"

namespace {

// What the buffers of one thread's lanes may take together: 16 lanes of
// 1 MiB overflow the L2 cache and run 13-20% slower than 16 of 128 KiB.
constexpr std::size_t kLaneBuffers = std::size_t{2} << 20;
constexpr std::size_t kMinChunk = 64 * 1024;
constexpr std::size_t kMaxChunk = 256 * 1024;
// Files are statted for the plan; a stop request is seen between groups.
constexpr std::size_t kStatsBetweenStopChecks = 256;

std::size_t chunk_for(const MD5Kernel& kernel) {
  return std::min(kMaxChunk, std::max(kMinChunk, kLaneBuffers / kernel.lanes));
}

}  // namespace

// Reports of one thread's lanes, into the batch's shared counters and its
// results (each result is written by the one thread that ran its DLC).
class ChecksumBatch::Events final : public LaneEvents {
 public:
  Events(ChecksumBatch& batch, ChecksumControl& control) : batch_(batch), control_(control) {}

  bool stop_requested() const override { return control_.stop_requested(); }
  bool require_file() const override { return batch_.require_file_; }

  void opened(std::size_t id, std::uint64_t size) override {
    batch_.total_.fetch_add(size - release_plan(id), std::memory_order_relaxed);
  }
  void read(std::size_t, std::uint64_t bytes) override {
    batch_.transferred_.fetch_add(bytes, std::memory_order_relaxed);
  }
  // A file that grew or shrank counts for what was read of it.
  void file_closed(std::size_t, std::uint64_t size, std::uint64_t fed) override {
    batch_.total_.fetch_add(fed - size, std::memory_order_relaxed);
  }
  void finished(std::size_t id, const unsigned char* digest) override {
    char hex[MD5::kHexSize];
    md5_hex(digest, hex);
    std::memcpy(batch_.results_[id].checksum, hex, sizeof batch_.results_[id].checksum);
    end(id);
  }
  void failed(std::size_t id, ChecksumFailure failure) override {
    batch_.results_[id].failure.reset(new ChecksumFailure(std::move(failure)));
    end(id);
  }

 private:
  // The planned size leaves the total once the file is opened or given up.
  std::uint64_t release_plan(std::size_t id) { return std::exchange(batch_.planned_size_[id], 0); }
  void end(std::size_t id) {
    batch_.total_.fetch_sub(release_plan(id), std::memory_order_relaxed);
    batch_.finish(id);
  }

  ChecksumBatch& batch_;
  ChecksumControl& control_;
};

ChecksumBatch::ChecksumBatch(std::string heads, std::vector<Entry> entries, bool require_file,
                             const MD5Kernel& kernel, unsigned threads)
    : heads_(std::move(heads)),
      entries_(std::move(entries)),
      require_file_(require_file),
      kernel_(kernel),
      threads_(threads > 0 ? threads : 1),
      results_(new BatchResult[entries_.size()]),
      ready_(new std::atomic<bool>[entries_.size()]),
      planned_size_(entries_.size(), 0) {
  for (std::size_t i = 0; i < entries_.size(); ++i) ready_[i].store(false);
}

ChecksumBatch::Progress ChecksumBatch::progress() const {
  return {transferred_.load(std::memory_order_relaxed), total_.load(std::memory_order_relaxed),
          done_.load(std::memory_order_relaxed)};
}

// Once, by the first thread to arrive: the others wait for it. Sizes come
// from the files' status now; the files are opened (and checked) later.
void ChecksumBatch::plan(ChecksumControl& control) {
  std::lock_guard<std::mutex> lock(plan_mutex_);
  if (planned_) return;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i % kStatsBetweenStopChecks == 0 && control.stop_requested()) throw ChecksumStopped();
    if (entries_[i].path.empty()) continue;
    planned_size_[i] = regular_file_size(entries_[i].path);
    total += planned_size_[i];
  }
  order_.resize(entries_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  std::stable_sort(order_.begin(), order_.end(), [this](std::size_t a, std::size_t b) {
    return planned_size_[a] > planned_size_[b];
  });
  // A stream this long takes one scalar stream longer than all the lanes
  // of all the threads take for the whole batch.
  long_stream_ =
      static_cast<std::uint64_t>(static_cast<double>(total) / (threads_ * kernel_.speedup));
  total_.store(total, std::memory_order_relaxed);
  planned_ = true;
}

bool ChecksumBatch::claim(std::size_t* index) {
  const std::size_t next = next_.fetch_add(1, std::memory_order_relaxed);
  if (next >= order_.size()) return false;
  *index = order_[next];
  return true;
}

void ChecksumBatch::finish(std::size_t index) {
  ready_[index].store(true, std::memory_order_release);
  done_.fetch_add(1, std::memory_order_relaxed);
}

void ChecksumBatch::work(ChecksumControl& control) {
  plan(control);
  Events events(*this, control);
  LaneSet lanes(kernel_, chunk_for(kernel_), events);
  // Below this many busy lanes, scalar MD5 one message after the other is
  // faster than the kernel with most of its lanes idle.
  const unsigned scalar_tail = static_cast<unsigned>(kernel_.lanes / kernel_.speedup);
  std::unique_ptr<LaneSet> single;
  const auto job = [this](std::size_t i) {
    const Entry& entry = entries_[i];
    return LaneJob{i,
                   heads_.data() + entry.head_offset,
                   entry.head_size,
                   &entry.path,
                   kChecksumSalt,
                   sizeof kChecksumSalt};
  };

  bool exhausted = false;
  for (;;) {
    if (control.stop_requested()) throw ChecksumStopped();
    while (!exhausted && !lanes.full()) {
      std::size_t i;
      if (!claim(&i)) {
        exhausted = true;
        break;
      }
      if (kernel_.lanes > 1 && lanes.active() == 0 && planned_size_[i] > long_stream_) {
        if (!single) single.reset(new LaneSet(kScalarKernel, kMaxChunk, events));
        single->start(job(i));
        while (single->active() > 0) {
          if (control.stop_requested()) throw ChecksumStopped();
          single->round();
        }
        continue;
      }
      lanes.start(job(i));
    }
    if (lanes.active() == 0) {
      if (exhausted) return;
      continue;
    }
    if (exhausted && lanes.active() <= scalar_tail) {
      lanes.finish_scalar();
    } else {
      lanes.round();
    }
  }
}
