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
  bool require_file() const override { return batch.options.require_file; }
  bool take_file_slot() override { return batch.take_file_slot(); }
  void release_file_slot() override { batch.release_file_slot(); }
  bool others_hold_files() const override { return batch.open_files() > 1; }
  bool wants_file_identity() const override { return batch.options.cache != nullptr; }
  void file_unchanged(std::size_t id, const platform::FileIdentity& identity) override {
    if (!VerificationCache::storable(identity, batch.options.started_ns)) return;
    batch.unchanged_identity[id] = identity;
    batch.unchanged[id] = true;
  }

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
    if (batch.options.cache && batch.unchanged[id]) {
      const Entry& entry = batch.entries[id];
      batch.options.cache->store(batch.heads.data() + entry.head_offset, entry.head_size,
                                 entry.path, batch.unchanged_identity[id], digest);
    }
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

namespace {

ChecksumBatch::Options checked(ChecksumBatch::Options options) {
  if (options.threads == 0) options.threads = 1;
  if (options.max_open_files == 0) options.max_open_files = 1;
  return options;
}

}  // namespace

ChecksumBatch::ChecksumBatch(std::string heads, std::vector<Entry> entries, const MD5Kernel& kernel,
                             Options batch_options)
    : heads(std::move(heads)),
      entries(std::move(entries)),
      kernel(kernel),
      options(checked(std::move(batch_options))),
      results(new BatchResult[this->entries.size()]),
      ready_flags(new std::atomic<bool>[this->entries.size()]),
      planned_size(this->entries.size(), 0) {
  for (std::size_t i = 0; i < this->entries.size(); ++i) ready_flags[i].store(false);
  if (options.cache) {
    unchanged_identity.reset(new platform::FileIdentity[this->entries.size()]);
    unchanged.reset(new bool[this->entries.size()]());
  }
}

ChecksumBatch::Progress ChecksumBatch::progress() const {
  return {transferred.load(std::memory_order_relaxed), total.load(std::memory_order_relaxed),
          done.load(std::memory_order_relaxed), reused.load(std::memory_order_relaxed)};
}

void ChecksumBatch::answer_from_cache(std::size_t index, const char* hex) {
  std::memcpy(results[index].checksum, hex, sizeof results[index].checksum);
  reused.fetch_add(1, std::memory_order_relaxed);
  finish(index);
}

// Once, by the first thread to arrive: the others wait for it. Sizes come
// from the files' status now; the files are opened (and checked) later.
// With a cache, it is loaded first, and a DLC whose file is unchanged is
// answered now and never planned.
void ChecksumBatch::plan(ChecksumControl& control) {
  std::lock_guard<std::mutex> lock(plan_mutex);
  if (planned) return;
  VerificationCache* cache = options.cache.get();
  if (cache) cache->load();
  // Whether each file system met can be trusted, by volume.
  std::vector<std::pair<std::uint64_t, bool>> trusted_volumes;
  const auto trusted = [&trusted_volumes](const platform::FileIdentity& identity,
                                          const std::string& path) {
    for (const auto& [volume, trust] : trusted_volumes) {
      if (volume == identity.volume) return trust;
    }
    bool trust = false;
    if (platform::trusted_file_system(path, &trust) != 0) trust = false;
    trusted_volumes.emplace_back(identity.volume, trust);
    return trust;
  };
  std::uint64_t sum = 0;
  order.clear();
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i % kStatsBetweenStopChecks == 0 && control.stop_requested()) throw ChecksumStopped();
    const Entry& entry = entries[i];
    if (!entry.path.empty() && cache) {
      platform::FileIdentity identity;
      if (platform::identity_of_path(entry.path, &identity) == 0) {
        char hex[MD5::kHexSize];
        if (trusted(identity, entry.path) &&
            cache->lookup(heads.data() + entry.head_offset, entry.head_size, entry.path, identity,
                          hex)) {
          answer_from_cache(i, hex);
          continue;
        }
        planned_size[i] = identity.size;
      }
    } else if (!entry.path.empty()) {
      planned_size[i] = regular_file_size(entry.path);
    }
    sum += planned_size[i];
    order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    return planned_size[a] > planned_size[b];
  });
  // A stream this long takes one scalar stream longer than all the lanes
  // of all the threads take for the whole batch.
  scalar_stream_threshold =
      static_cast<std::uint64_t>(static_cast<double>(sum) / (options.threads * kernel.speedup));
  total.store(sum, std::memory_order_relaxed);
  planned = true;
}

ChecksumBatch::Left ChecksumBatch::plan_only(ChecksumControl& control) {
  plan(control);
  Left left{order.size(), 0};
  for (const std::size_t index : order) left.files += entries[index].path.empty() ? 0 : 1;
  return left;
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
    if (open >= options.max_open_files) return false;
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

// On the system clock: libstdc++ waits on the steady clock with
// pthread_cond_clockwait, which glibc has only since 2.34, and Linux builds
// must load on 2.28. A clock set back makes one wait longer, but a release
// still ends it, and every thread that holds a file releases it within a
// read once a stop is asked for.
void ChecksumBatch::wait_for_file_slot(std::uint64_t released) {
  std::unique_lock<std::mutex> lock(slot_mutex);
  slot_released.wait_until(lock, std::chrono::system_clock::now() + kSlotWait,
                           [&] { return released_slots != released; });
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
