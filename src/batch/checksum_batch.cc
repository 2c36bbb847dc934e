#include "batch/checksum_batch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <utility>

#include "batch/background_pacer.h"
#include "batch/disk_choice.h"
#include "batch/disk_timer.h"
#include "batch/file_slots.h"
#include "batch/kernel_choice.h"
#include "batch/lane_set.h"
#include "dlc/dlc_file.h"
#include "dlc/salt.h"
#include "md5/md5.h"
#include "platform/disk.h"

namespace dlc_checksum {
namespace {

// What the buffers of one thread's lanes may take together: 16 lanes of
// 1 MiB overflow the L2 cache and run 13-20% slower than 16 of 128 KiB.
constexpr std::size_t kLaneBuffers = std::size_t{2} << 20;
// The least a lane reads at a time, however many lanes a thread keeps: a
// file no longer is read whole by one read() in whichever lane.
constexpr std::size_t kMinChunk = 64 * 1024;
// A lane's buffer (its chunk and the tail room) stays under glibc's mmap
// threshold of 128 KiB: above it, every batch would map and unmap each
// buffer, and a process's exit would wait for the unmapping.
constexpr std::size_t kMaxChunk = 124 * 1024;
static_assert(kMaxChunk + LaneSet::kTailRoom <= 128 * 1024 - 64, "lane buffers above 128 KiB");
// Files are statted for the plan in chunks of this many, by every thread
// there is; a stop request is seen between chunks.
constexpr std::size_t kPlanChunk = 64;
// A loop over every file of the plan on one thread hears a stop request
// every so many files.
constexpr std::size_t kFilesBetweenStopChecks = 64;
// Small files are claimed a few at a time: each claim of one is a write to
// a counter every thread writes, and consecutive results written by
// different threads share cache lines.
constexpr std::uint64_t kSmallFile = 256 * 1024;
constexpr unsigned kClaimBlock = 8;
// A thread waiting for the plan looks at stop requests this often, as one
// waiting for a file slot does.
constexpr std::chrono::milliseconds kPlanWait = FileSlots::kWait;
// A file this much in memory reads faster in lanes even from a spinning
// disk: each run of missing pages costs a seek at most. (A few pages of a
// cached file go missing now and then: on a virtual machine here, up to 300
// of a 1 GiB file's 262,144.)
constexpr double kInMemory = 31.0 / 32;
constexpr std::size_t kNoJob = std::numeric_limits<std::size_t>::max();

}  // namespace

std::size_t ChecksumBatch::chunk_size_for(unsigned streams) {
  return std::min(kMaxChunk, std::max(kMinChunk, kLaneBuffers / std::max(1u, streams)));
}

// Reports of one thread's lanes, into the batch's shared counters and its
// results (each result is written by the one thread that ran its DLC).
class ChecksumBatch::Events final : public LaneEvents {
 public:
  // Stores a thread keeps before it adds them to the cache: one lock taken
  // for each store kept the threads of a first fill waiting on one another,
  // and all of them added at the end would wait there, one thread after the
  // other.
  static constexpr std::size_t kStoresAtOnce = 256;

  explicit Events(ChecksumBatch& batch)
      : batch(batch),
        tally(batch.counters, batch.options.clock, batch.options.progress_interval_ns) {}
  // What this thread stored joins the cache kStoresAtOnce at a time, and
  // the rest once it is done, stopped or not: an aborted batch saves what it
  // made, once the write-backs those stores need have ended (they were
  // started as the files were opened). A store lost to a lack of memory is
  // only a file hashed again next time.
  ~Events() override {
    if (!batch.options.cache) return;
    try {
      batch.options.cache->store_all(&stores);
      store_written_back(false);
    } catch (...) {
    }
  }

  // Bytes this thread's lanes have read from files.
  std::uint64_t bytes_read() const { return read_total; }

  // How this thread's lane sets open and read their files.
  FileRules file_rules(std::size_t read_ahead = 0) {
    FileRules rules;
    rules.require_file = batch.options.require_file;
    rules.keep_identity_before =
        batch.options.cache ? VerificationCache::newest_storable(batch.options.started_ns) : 0;
    rules.seen = &seen;
    rules.slots = &batch.file_slots;
    rules.read_ahead = read_ahead;
    return rules;
  }
  void file_unchanged(std::size_t id, const platform::FileIdentity& identity,
                      bool write_back_due) override {
    if (batch.options.cache) unchanged_files.push_back({id, identity, write_back_due});
  }

  // Sizes are unsigned: `a - b` with a < b wraps around, and adding it is
  // the same as subtracting the difference.
  void opened(std::size_t id, std::uint64_t size) override {
    tally.change_total(size - release_plan(id));
  }
  bool before_read() override {
    return batch.options.background && BackgroundPacer::process().before_read();
  }
  void after_read() override {
    if (batch.options.background) BackgroundPacer::process().after_read();
  }
  void read(std::size_t id, std::uint64_t bytes) override {
    if (batch.options.on_read) batch.options.on_read(id, bytes);
    read_total += bytes;
    tally.read(bytes);
  }
  // A file that grew or shrank counts for what was read of it.
  void file_closed(std::size_t, std::uint64_t size, std::uint64_t fed) override {
    tally.change_total(fed - size);
  }
  void finished(std::size_t id, const unsigned char* digest) override {
    UnchangedFile file;
    if (take_unchanged(id, &file)) {
      const Entry& entry = batch.entries[id];
      VerificationCache::Stores& kept = file.write_back_due ? written_back_stores : stores;
      kept.add(batch.heads.data() + entry.head_offset, entry.head_size, entry.path, file.identity,
               digest);
      if (!file.write_back_due && stores.size() == kStoresAtOnce) {
        batch.options.cache->store_all(&stores);
      }
      if (file.write_back_due && written_back_stores.size() >= kStoresAtOnce) {
        store_written_back(true);
      }
    }
    char hex[MD5::kHexSize];
    write_hex_digest(digest, hex);
    std::memcpy(batch.results[id].checksum, hex, sizeof batch.results[id].checksum);
    end(id);
  }
  void failed(std::size_t id, ChecksumFailure failure) override {
    UnchangedFile file;
    take_unchanged(id, &file);
    batch.results[id].failure.reset(new ChecksumFailure(std::move(failure)));
    end(id);
  }

 private:
  // A file read whole and unchanged, until its DLC's checksum is done: its
  // identity, and whether it is stored only once this thread has waited for
  // its write-back (FilesSeen::finish_write_backs).
  struct UnchangedFile {
    std::size_t id;
    platform::FileIdentity identity;
    bool write_back_due;
  };
  // Takes the DLC's file out of unchanged_files; false when it is not there.
  bool take_unchanged(std::size_t id, UnchangedFile* file) {
    for (std::size_t i = unchanged_files.size(); i-- > 0;) {
      if (unchanged_files[i].id != id) continue;
      *file = unchanged_files[i];
      unchanged_files[i] = unchanged_files.back();
      unchanged_files.pop_back();
      return true;
    }
    return false;
  }

  // The planned size leaves the total once the file is opened or given up.
  std::uint64_t release_plan(std::size_t id) { return std::exchange(batch.planned_size[id], 0); }
  void end(std::size_t id) {
    const std::uint64_t planned = release_plan(id);
    batch.mark_ready(id);
    tally.finished(0 - planned);
  }

  // The stores whose files' write-backs were only started, once this
  // thread has waited for them: all, or none where one failed. The wait
  // opens each file again: in the middle of the batch only with a slot of
  // the budget (else at the next store that needs a wait), at the end with
  // or without one.
  void store_written_back(bool in_the_middle) {
    if (written_back_stores.size() == 0) return;
    const bool slot = batch.file_slots.take();
    if (in_the_middle && !slot) return;
    const bool all = seen.finish_write_backs();
    if (slot) batch.file_slots.release();
    if (all) {
      batch.options.cache->store_all(&written_back_stores);
    } else {
      written_back_stores = VerificationCache::Stores();
    }
  }

  ChecksumBatch& batch;
  ProgressTally tally;
  std::uint64_t read_total = 0;
  FilesSeen seen;
  // Those of this thread's lanes: a few at a time, each taken when its DLC
  // ends. Kept here, not in an array of every DLC, which a first fill of
  // tens of thousands would clear and touch page by page.
  std::vector<UnchangedFile> unchanged_files;
  VerificationCache::Stores stores;
  VerificationCache::Stores written_back_stores;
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
      finish_log(new std::atomic<std::size_t>[this->entries.size()]),
      planned_size(this->entries.size(), 0),
      planned_device(this->entries.size(), 0),
      known_regular(new bool[this->entries.size()]()),
      file_slots(options.max_open_files) {
  for (std::size_t i = 0; i < this->entries.size(); ++i) {
    ready_flags[i].store(false);
    finish_log[i].store(0);
  }
}

std::size_t ChecksumBatch::memory_bytes() const {
  std::size_t bytes = heads.capacity();
  for (const Entry& entry : entries) bytes += entry.path.capacity();
  constexpr std::size_t kPerDLC = sizeof(Entry) + sizeof(BatchResult) + sizeof(std::atomic<bool>) +
                                  sizeof(std::atomic<std::size_t>) + 2 * sizeof(std::uint64_t) +
                                  sizeof(bool);
  bytes += entries.size() * kPerDLC;
  return bytes;
}

std::int64_t ChecksumBatch::now_ns() const { return clock_ns(options.clock); }

ChecksumBatch::Progress ChecksumBatch::progress() const {
  return {counters.transferred.load(std::memory_order_relaxed),
          counters.total.load(std::memory_order_relaxed),
          counters.done.load(std::memory_order_relaxed),
          counters.reused.load(std::memory_order_relaxed)};
}

void ChecksumBatch::answer_from_cache(std::size_t index, const char* hex) {
  std::memcpy(results[index].checksum, hex, sizeof results[index].checksum);
  counters.reused.fetch_add(1, std::memory_order_relaxed);
  finish(index);
}

// The file system of each volume met (platform/identity.h), asked once.
struct ChecksumBatch::FileSystems {
  std::vector<std::pair<std::uint64_t, platform::FileSystem>> volumes;

  const platform::FileSystem& operator()(const platform::FileIdentity& identity,
                                         const std::string& path) {
    for (const auto& [volume, file_system] : volumes) {
      if (volume == identity.volume) return file_system;
    }
    platform::FileSystem file_system;
    if (platform::file_system_of(path, &file_system) != 0) file_system = platform::FileSystem();
    volumes.emplace_back(identity.volume, file_system);
    return volumes.back().second;
  }
};

// By every thread that arrives before it is made, in chunks of entries:
// with many small files, statting them is a good part of the work. The
// cache is loaded first, by the first thread; the thread that examines the
// last chunk puts the plan in order. A thread that stops or fails in a
// chunk hands it back for another to redo.
void ChecksumBatch::plan(ChecksumControl& control) {
  if (planned.load(std::memory_order_acquire)) return;
  const std::size_t chunks = (entries.size() + kPlanChunk - 1) / kPlanChunk;
  // A cache that loaded empty answers nothing: its files are planned as
  // without one.
  VerificationCache* const cache = cache_has_entries() ? options.cache.get() : nullptr;
  std::unique_lock<std::mutex> lock(plan_mutex);
  FileSystems file_systems;
  while (!planned.load(std::memory_order_relaxed)) {
    if (plan_chunks_done == chunks) {
      order_plan(control);
      planned.store(true, std::memory_order_release);
      plan_changed.notify_all();
      break;
    }
    std::size_t chunk;
    if (!plan_returned.empty()) {
      chunk = plan_returned.back();
      plan_returned.pop_back();
    } else if (plan_next_chunk < chunks) {
      chunk = plan_next_chunk++;
    } else {
      if (control.stop_requested()) throw ChecksumStopped();
      // On the system clock: see FileSlots::wait_for_release.
      plan_changed.wait_until(lock, std::chrono::system_clock::now() + kPlanWait);
      continue;
    }
    lock.unlock();
    try {
      examine(chunk, control, cache, file_systems);
    } catch (...) {
      lock.lock();
      plan_returned.push_back(chunk);
      plan_changed.notify_all();
      throw;
    }
    lock.lock();
    ++plan_chunks_done;
  }
}

// Sizes come from the files' status now; the files are opened (and checked)
// later. With a cache, a DLC whose file is unchanged is answered now and
// never planned. Entries answered already (a chunk redone) are skipped.
void ChecksumBatch::examine(std::size_t chunk, ChecksumControl& control, VerificationCache* cache,
                            FileSystems& file_systems) {
  if (control.stop_requested()) throw ChecksumStopped();
  const std::size_t end = std::min(entries.size(), (chunk + 1) * kPlanChunk);
  for (std::size_t i = chunk * kPlanChunk; i < end; ++i) {
    const Entry& entry = entries[i];
    if (entry.path.empty() || ready(i)) continue;
    if (cache) {
      platform::FileIdentity identity;
      if (platform::identity_of_path(entry.path, &identity) != 0) continue;
      known_regular[i] = true;
      const platform::FileSystem& file_system = file_systems(identity, entry.path);
      std::memcpy(identity.volume_id, file_system.volume_id, sizeof identity.volume_id);
      // An answer only for a file this process could read: without the
      // cache, one it may not read is no checksum but its error.
      char hex[MD5::kHexSize];
      if (file_system.trusted &&
          cache->lookup(heads.data() + entry.head_offset, entry.head_size, entry.path, identity,
                        hex) &&
          platform::readable(entry.path) == 0) {
        answer_from_cache(i, hex);
        continue;
      }
      planned_size[i] = identity.size;
      planned_device[i] = identity.volume;
    } else {
      known_regular[i] = regular_file_size(entry.path, &planned_size[i], &planned_device[i]);
    }
  }
}

// What is left, largest file first, and its split between the threads.
void ChecksumBatch::order_plan(ChecksumControl& control) {
  std::uint64_t sum = 0;
  order.clear();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (ready(i)) continue;
    sum += planned_size[i];
    order.push_back(i);
  }
  queue_by_disk(control);
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    return planned_size[a] > planned_size[b];
  });
  const auto disks =
      static_cast<unsigned>(std::min<std::size_t>(disk_queues.size(), options.threads - 1));
  lane_threads = std::max(1u, options.threads - disks);
  plan_threads(sum);
  small_files_from = static_cast<std::size_t>(
      std::find_if(order.begin(), order.end(),
                   [this](std::size_t i) { return planned_size[i] <= kSmallFile; }) -
      order.begin());
  claim_block = std::min(kClaimBlock, lanes_per_thread);
  counters.total.store(sum, std::memory_order_relaxed);
}

// Only files longer than the least a lane reads (kMinChunk): a shorter one
// is read whole by one read() in its lane, and whatever the order, each
// file costs its seek.
// The files are grouped by the disks under them (two partitions of one
// disk are one group), and each group's files not nearly all in memory (by
// its page table, asked once for each path: a batch may name one file many
// times) are its cold bytes, which decide how far its reading is worth
// measuring (disk_choice.h). Asking the page tables takes 5 ms for each GiB
// here, measuring a disk a few reads: stop requests are heard in between.
void ChecksumBatch::queue_by_disk(ChecksumControl& control) {
  using SeekPenalty = Options::SeekPenalty;
  disk_queues.clear();
  disk_notes.clear();
  if (options.seek_penalty == SeekPenalty::kNever) return;
  const bool every = options.seek_penalty == SeekPenalty::kAlways;
  struct Group {
    platform::DiskGroup disk;
    std::vector<std::size_t> cold;
    std::uint64_t cold_bytes = 0;
  };
  std::vector<Group> groups;  // a batch spans few disks
  std::vector<std::pair<std::uint64_t, std::size_t>> group_of_device;
  std::map<std::string, bool> in_memory;
  std::vector<std::size_t> rest;
  std::size_t examined = 0;
  for (const std::size_t i : order) {
    if (++examined % kFilesBetweenStopChecks == 0 && control.stop_requested()) {
      throw ChecksumStopped();
    }
    if (!known_regular[i] || planned_size[i] <= kMinChunk) {
      rest.push_back(i);
      continue;
    }
    const std::uint64_t device = planned_device[i];
    auto known = std::find_if(group_of_device.begin(), group_of_device.end(),
                              [device](const auto& seen) { return seen.first == device; });
    if (known == group_of_device.end()) {
      const platform::DiskGroup disk = platform::disk_group(entries[i].path, device);
      auto same = std::find_if(groups.begin(), groups.end(),
                               [&disk](const Group& group) { return group.disk.key == disk.key; });
      if (same == groups.end()) {
        groups.push_back({disk, {}, 0});
        same = groups.end() - 1;
      }
      group_of_device.emplace_back(device, static_cast<std::size_t>(same - groups.begin()));
      known = group_of_device.end() - 1;
    }
    Group& group = groups[known->second];
    bool cold = every;
    if (!every && group.disk.hint != platform::SeekHint::kNone) {
      const auto [found, first] = in_memory.try_emplace(entries[i].path, false);
      if (first) {
        found->second = platform::share_in_memory(entries[i].path, planned_size[i]) >= kInMemory;
      }
      cold = !found->second;
    }
    if (!cold) {
      rest.push_back(i);
      continue;
    }
    group.cold.push_back(i);
    group.cold_bytes += planned_size[i];
  }
  for (Group& group : groups) {
    if (group.cold.empty()) continue;
    DiskReading reading;
    if (every) {
      const unsigned at_once = std::max(1u, options.every_disk_at_once);
      reading = reading_in_turn(at_once, at_once, group.cold_bytes,
                                "DLC_CHECKSUM_SEEK_PENALTY=always: " + std::to_string(at_once) +
                                    (at_once == 1 ? " file" : " files") + " at a time");
    } else {
      std::vector<FileDiskTimer::File> files;
      for (const std::size_t i : group.cold) files.push_back({&entries[i].path, planned_size[i]});
      FileDiskTimer timer(std::move(files), control);
      DiskMeasure measure = remembered_measure(group.disk.key);
      reading = choose_disk_reading(group.disk.hint, group.cold_bytes, options.max_open_files,
                                    &measure, timer);
      if (control.stop_requested()) throw ChecksumStopped();
      remember_measure(group.disk.key, measure);
    }
    disk_notes.push_back(group.disk.key + ": " + std::to_string(group.cold.size()) +
                         " files not in memory, " + std::to_string(group.cold_bytes >> 20) +
                         " MiB; " + reading.why);
    if (reading.in_turn) {
      disk_queues.push_back(
          {std::move(group.cold), reading, group.disk.key, disk_notes.size() - 1});
    } else {
      rest.insert(rest.end(), group.cold.begin(), group.cold.end());
    }
  }
  // In input order again, which the plan sorts from.
  std::sort(rest.begin(), rest.end());
  order = std::move(rest);
}

std::vector<std::string> ChecksumBatch::disk_decisions() const {
  std::vector<std::string> notes = disk_notes;
  for (const DiskQueue& queue : disk_queues) {
    if (queue.found_at_once == 0 || queue.reading.at_once == queue.reading.most_at_once) continue;
    const unsigned found = queue.found_at_once;
    notes[queue.note] += "; " + std::to_string(found) + (found == 1 ? " file" : " files") +
                         " at a time read it fastest";
  }
  return notes;
}

bool ChecksumBatch::cache_has_entries() {
  std::lock_guard<std::mutex> lock(plan_mutex);
  if (!cache_loaded) {
    if (options.cache) {
      options.cache->load();
      cache_answers = options.cache->size() > 0;
      // A first fill stores every DLC whose file stays unchanged.
      if (!cache_answers) {
        std::size_t text_bytes = 0;
        for (const Entry& entry : entries) text_bytes += entry.head_size + entry.path.size();
        options.cache->expect_stores(entries.size(), text_bytes);
      }
    }
    cache_loaded = true;
  }
  return cache_answers;
}

ChecksumBatch::Left ChecksumBatch::plan_only(ChecksumControl& control) {
  if (options.cache && !cache_has_entries()) {
    Left left{entries.size(), 0};
    for (const Entry& entry : entries) left.files += entry.path.empty() ? 0 : 1;
    return left;
  }
  plan(control);
  Left left{order.size(), 0};
  for (const std::size_t index : order) left.files += entries[index].path.empty() ? 0 : 1;
  for (const DiskQueue& queue : disk_queues) {
    left.dlcs += queue.files.size();
    left.files += queue.files.size();
  }
  return left;
}

bool ChecksumBatch::claim(Claimed& claimed, std::size_t* position) {
  if (claimed.from == claimed.to) {
    const std::size_t block =
        next.load(std::memory_order_relaxed) >= small_files_from ? claim_block : 1;
    claimed.from = next.fetch_add(block, std::memory_order_relaxed);
    if (claimed.from >= order.size()) {
      claimed.from = claimed.to = 0;
      return false;
    }
    claimed.to = std::min(claimed.from + block, order.size());
  }
  *position = claimed.from++;
  return true;
}

void ChecksumBatch::finish(std::size_t index) {
  mark_ready(index);
  counters.done.fetch_add(1, std::memory_order_relaxed);
}

// A position in the log is claimed first and written after: a reader stops
// at the first position not written yet, and finds it on a later look.
void ChecksumBatch::mark_ready(std::size_t index) {
  ready_flags[index].store(true, std::memory_order_release);
  const std::size_t position = finish_positions.fetch_add(1, std::memory_order_relaxed);
  finish_log[position].store(index + 1, std::memory_order_release);
}

bool ChecksumBatch::finished_at(std::size_t position, std::size_t* index) const {
  if (position >= entries.size()) return false;
  const std::size_t logged = finish_log[position].load(std::memory_order_acquire);
  if (logged == 0) return false;
  *index = logged - 1;
  return true;
}

// The largest files first, each alone on a thread while it is longer than
// what the other threads' lanes take for everything else: such a file is
// the batch's critical path, and a scalar stream is its fastest. The other
// threads share the rest evenly, so that more threads never mean fuller
// lanes on fewer of them. An even share rather than the count a thread
// hashes fastest: files of like sizes then run in one wave, where fewer,
// faster streams leave a thin second wave (64 files of 64 MiB on 3 threads:
// 22 each in 32 lanes, 9.2 GiB/s; 16 each in 16 lanes, 6.3).
void ChecksumBatch::plan_threads(std::uint64_t sum) {
  const std::size_t streams = order.size();
  const unsigned threads = lane_threads;
  std::uint64_t rest = sum;
  alone_count = 0;
  // The streams each of the threads not running a file alone keeps busy,
  // with `alone` such files: an even share of those left and of the files
  // the batch may hold open.
  const auto share = [&](std::size_t alone) {
    const std::size_t over = threads - alone;
    const std::size_t open = options.max_open_files > alone ? options.max_open_files - alone : 1;
    const std::size_t left = std::min(streams - alone, open);
    const std::size_t even = (left + over - 1) / over;
    return static_cast<unsigned>(
        std::max<std::size_t>(1, std::min<std::size_t>(even, kernel.lanes)));
  };
  while (alone_count + 1 < threads && alone_count + 1 < streams) {
    const std::uint64_t size = planned_size[order[alone_count]];
    const unsigned others = threads - static_cast<unsigned>(alone_count) - 1;
    const unsigned per_thread = share(alone_count + 1);
    const double others_time =
        static_cast<double>(rest - size) / (others * thread_throughput(kernel, per_thread));
    if (static_cast<double>(size) <= others_time) break;
    rest -= size;
    ++alone_count;
  }
  lanes_per_thread = streams == 0 ? 1 : share(alone_count);
}

LaneJob ChecksumBatch::job_of(std::size_t index) const {
  const Entry& entry = entries[index];
  return LaneJob{index,
                 heads.data() + entry.head_offset,
                 entry.head_size,
                 &entry.path,
                 kChecksumSalt,
                 sizeof kChecksumSalt,
                 known_regular[index]};
}

// Each disk's files, as many at a time as read it fastest (found while
// reading: ReadersClimber), each read in large pieces from its start to its
// end, the next piece asked for ahead while this one is hashed. One thread
// for each disk: the disk is the bound, and one stream hashes several times
// faster than a spinning disk reads.
void ChecksumBatch::read_disks(Events& events, ChecksumControl& control) {
  for (std::size_t disk; (disk = next_disk.fetch_add(1)) < disk_queues.size();) {
    DiskQueue& queue = disk_queues[disk];
    const unsigned most = std::min(queue.reading.most_at_once, kernel.lanes);
    const MD5Kernel& reading_kernel = most == 1 ? kScalarKernel : kernel;
    ReadersClimber climber(queue.reading, kernel.lanes);
    LaneSet reader(reading_kernel, queue.reading.piece, events,
                   events.file_rules(queue.reading.piece));
    std::size_t next_file = 0;
    std::uint64_t counted = events.bytes_read();
    while (next_file < queue.files.size() || reader.active() > 0) {
      if (control.stop_requested()) throw ChecksumStopped();
      const std::uint64_t released = file_slots.released();
      bool waiting = false;
      while (next_file < queue.files.size() && reader.active() < climber.at_once()) {
        if (!reader.start(job_of(queue.files[next_file]))) {
          waiting = true;
          break;
        }
        ++next_file;
      }
      if (reader.active() == 0) {
        if (waiting) file_slots.wait_for_release(released);
        continue;
      }
      reader.advance(climber.at_once());
      if (!climber.settled()) {
        climber.read(events.bytes_read() - std::exchange(counted, events.bytes_read()), now_ns());
        if (climber.settled()) {
          queue.found_at_once = climber.best_at_once();
          DiskMeasure measure = remembered_measure(queue.disk_key);
          measure.best_at_once = climber.best_at_once();
          remember_measure(queue.disk_key, measure);
        }
      }
    }
  }
}

void ChecksumBatch::work(ChecksumControl& control) {
  plan(control);
  Events events(*this);
  read_disks(events, control);
  LaneSet lanes(kernel, chunk_size_for(lanes_per_thread), events, events.file_rules());

  // A job claimed but not started: its file has no descriptor yet.
  std::size_t pending = kNoJob;
  Claimed claimed;
  // The thread runs, or is about to start, a file planned to be alone: no
  // other starts beside it, but the file itself is retried until it starts.
  bool alone = false;
  bool exhausted = false;
  for (;;) {
    if (control.stop_requested()) throw ChecksumStopped();
    const std::uint64_t released = file_slots.released();
    if (lanes.active() == 0 && pending == kNoJob) alone = false;
    while (!exhausted && !(alone && lanes.active() > 0) && lanes.active() < lanes_per_thread) {
      if (pending == kNoJob) {
        std::size_t position;
        if (!claim(claimed, &position)) {
          exhausted = true;
          break;
        }
        pending = order[position];
        alone = position < alone_count;
      }
      if (!lanes.start(job_of(pending))) break;
      pending = kNoJob;
    }
    if (lanes.active() == 0) {
      // Holding no file, this thread waits for other threads' files.
      if (pending != kNoJob) file_slots.wait_for_release(released);
      if (exhausted) return;
      continue;
    }
    lanes.advance();
  }
}

}  // namespace dlc_checksum
