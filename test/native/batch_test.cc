// The batch scheduler: whole installs on a few threads under each kernel,
// every result against the single-stream checksum of the same record.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/checksum_batch.h"
#include "batch/disk_choice.h"
#include "batch_of.h"
#include "cache/verification_cache.h"
#include "dlc/dlc.h"
#include "dlc/feed.h"
#include "fixtures.h"
#include "oracle.h"
#include "platform/file.h"
#include "platform/identity.h"

namespace dlc_checksum::testing {
namespace {

std::string as_text(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string checksum_of(const BatchResult& result) {
  return std::string(result.checksum, sizeof result.checksum);
}

// A control that stops once told to.
class StopControl : public ChecksumControl {
 public:
  bool stop_requested() const override { return stop.load(); }
  std::atomic<bool> stop{false};
};

// Why a test cannot lower the descriptor limit here, where it cannot.
#if defined(_WIN32)
#define DLC_NO_DESCRIPTOR_LIMIT "no descriptor limit to lower here"
#elif defined(DLC_SANITIZED)
#define DLC_NO_DESCRIPTOR_LIMIT \
  "the sanitizers' runtime needs descriptors of its own (it reads /proc)"
#endif

#ifndef _WIN32
// The descriptor limit lowered so that exactly one descriptor is free (a
// limit at the second free number: an open takes the lowest free one),
// and put back when this goes.
class OneFreeDescriptor {
 public:
  OneFreeDescriptor() {
    if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) return;
    int free_seen = 0;
    int limit = 0;
    for (int fd = 0; free_seen < 2; ++fd) {
      if (::fcntl(fd, F_GETFD) == -1 && ++free_seen == 2) limit = fd;
    }
    struct rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(limit);
    lowered = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~OneFreeDescriptor() { restore(); }
  OneFreeDescriptor(const OneFreeDescriptor&) = delete;
  OneFreeDescriptor& operator=(const OneFreeDescriptor&) = delete;

  bool lowered = false;
  // True when the limit is back (or was never lowered).
  bool restore() {
    if (lowered) lowered = ::setrlimit(RLIMIT_NOFILE, &saved) != 0;
    return !lowered;
  }

 private:
  struct rlimit saved;
};
#endif

// A batch start 10 s ahead: every file written before it may be stored in
// a cache.
std::int64_t start_ahead_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             (std::chrono::system_clock::now() + std::chrono::seconds(10)).time_since_epoch())
      .count();
}

// The batch tests under each kernel.
class Batches : public KernelTest {
 protected:
  // Runs the batch on `threads` threads, as the add-on's pool workers do.
  static void run(ChecksumBatch& batch, unsigned threads, ChecksumControl& control) {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back([&] { batch.work(control); });
    for (std::thread& thread : pool) thread.join();
  }

  // The batch of these records, as the add-on makes it.
  ChecksumBatch batch_of(const std::vector<DLC>& dlcs, bool require_file, unsigned threads) {
    ChecksumBatch::Options options;
    options.require_file = require_file;
    options.threads = threads;
    return batch_of(dlcs, std::move(options));
  }
  ChecksumBatch batch_of(const std::vector<DLC>& dlcs, ChecksumBatch::Options options) {
    return testing::batch_of(dlcs, kernel(), std::move(options));
  }
};

// A mixed install: a few large files among many small and file-less DLCs,
// some unreadable, hashed by three threads; every result equals the
// single-stream checksum of the same record.
TEST_P(Batches, EveryDLCMatchesItsOwnChecksum) {
  std::vector<DLC> dlcs;
  const auto big = random_bytes(3 * 1024 * 1024 + 17, 1);
  const std::string big_path = write_file("big.bin", as_text(big));
  const std::string other_big = write_file("big2.bin", as_text(random_bytes(1024 * 1024, 2)));
  for (int i = 0; i < 300; ++i) {
    std::string path;
    switch (i % 5) {
      case 0:
        path = write_file("f" + std::to_string(i), as_text(random_bytes(i * 97, i)));
        break;
      case 1:
        path = (dir / ("missing" + std::to_string(i))).u8string();
        break;
      case 2:
        path = dir.u8string();  // a directory: feeds nothing
        break;
      case 3:
        path = write_file("empty" + std::to_string(i), "");
        break;
      default:
        break;  // file-less
    }
    DLC dlc("dlc " + std::to_string(i), "1", "v" + std::to_string(i), "0", "p", path, i % 2 == 0);
    dlc.set_dependencies({std::string(i, 'd')});
    dlcs.push_back(std::move(dlc));
    if (i == 150) dlcs.emplace_back("big", "1", "v", "0", "p", big_path, true);
    if (i == 20) dlcs.emplace_back("big2", "1", "v", "0", "p", other_big, false);
  }
  ChecksumBatch batch = batch_of(dlcs, false, 3);
  StopControl control;
  run(batch, 3, control);

  std::uint64_t file_bytes = 0;
  for (std::size_t i = 0; i < dlcs.size(); ++i) {
    ASSERT_TRUE(batch.ready(i)) << i;
    ASSERT_FALSE(batch.result(i).failure) << batch.result(i).failure->message;
    EXPECT_EQ(checksum_of(batch.result(i)), dlcs[i].checksum()) << "dlc " << i;
    std::error_code error;
    if (fs::is_regular_file(dlcs[i].absolute_path, error)) {
      file_bytes += fs::file_size(dlcs[i].absolute_path);
    }
  }
  const ChecksumBatch::Progress progress = batch.progress();
  EXPECT_EQ(progress.done, dlcs.size());
  EXPECT_EQ(progress.transferred, file_bytes);
  EXPECT_EQ(progress.total, file_bytes);
}

// With the file required, each unavailable file is that DLC's error, with
// its code and path; the others are unaffected.
TEST_P(Batches, RequiredFilesFailOneByOne) {
  const std::string good = write_file("good.bin", "content");
  const std::string missing = (dir / "missing.bin").u8string();
  const std::vector<std::string> paths = {good, missing, dir.u8string(), ""};
  std::vector<DLC> dlcs;
  for (const std::string& path : paths) dlcs.emplace_back("n", "1", "v", "0", "p", path, true);
  ChecksumBatch batch = batch_of(dlcs, true, 1);
  StopControl control;
  run(batch, 1, control);

  EXPECT_EQ(checksum_of(batch.result(0)), dlcs[0].checksum());
  ASSERT_TRUE(batch.result(1).failure);
  EXPECT_EQ(batch.result(1).failure->code, "ENOENT");
  EXPECT_EQ(batch.result(1).failure->path, missing);
  EXPECT_EQ(batch.result(1).failure->message,
            "ENOENT: no such file or directory, open '" + missing + "'");
  ASSERT_TRUE(batch.result(2).failure);
  EXPECT_EQ(batch.result(2).failure->code, "EISDIR");
  ASSERT_FALSE(batch.result(3).failure);
  EXPECT_EQ(checksum_of(batch.result(3)), dlcs[3].checksum());
  EXPECT_EQ(batch.progress().total, 7u);
}

// A stop asked for while a file is read ends the batch on every thread: the
// one reading throws ChecksumStopped at its next look, any other either
// throws too or has found nothing left to claim, and the batch is not done.
// The stop comes from the first read itself, so no thread can have run out
// of work before it, however the threads are scheduled.
TEST_P(Batches, StopEndsEveryThread) {
  const std::string path = write_file("big.bin", std::string(8 * 1024 * 1024, 'x'));
  std::vector<DLC> dlcs;
  for (int i = 0; i < 64; ++i) {
    dlcs.emplace_back("dlc " + std::to_string(i), "1", "v", "0", "p", path, true);
  }
  StopControl control;
  ChecksumBatch::Options options;
  options.threads = 2;
  options.on_read = [&](std::size_t, std::uint64_t) { control.stop = true; };
  ChecksumBatch batch = batch_of(dlcs, std::move(options));
  std::atomic<int> stopped{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < 2; ++t) {
    pool.emplace_back([&] {
      try {
        batch.work(control);
      } catch (const ChecksumStopped&) {
        ++stopped;
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  EXPECT_GE(stopped.load(), 1);
  EXPECT_LT(batch.progress().done, 64u);
  EXPECT_LT(batch.progress().transferred, 64u * 8 * 1024 * 1024);
}

// However many lanes want files, the batch holds at most its bound open.
TEST_P(Batches, OpenFilesNeverPassTheBound) {
  std::vector<DLC> dlcs;
  for (int i = 0; i < 200; ++i) {
    const std::string path =
        write_file("f" + std::to_string(i), std::string(70000 + i, 'a' + i % 26));
    dlcs.emplace_back("dlc " + std::to_string(i), "1", "v", "0", "p", path, true);
  }
  // 5: each thread keeps its share of lanes open. 2: fewer than the
  // threads, so a thread finds the budget spent and its job waits.
  for (const unsigned bound : {5u, 2u}) {
    ChecksumBatch::Options options;
    options.threads = 3;
    options.max_open_files = bound;
    ChecksumBatch batch = batch_of(dlcs, std::move(options));
    StopControl control;
    run(batch, 3, control);
    EXPECT_LE(batch.most_open_files(), bound);
    EXPECT_EQ(batch.open_files(), 0u);
    for (std::size_t i = 0; i < dlcs.size(); ++i) {
      EXPECT_EQ(checksum_of(batch.result(i)), dlcs[i].checksum())
          << "dlc " << i << ", bound " << bound;
    }
  }
}

// On a disk that pays for seeks (every disk, here), each file longer than
// a lane's read is read whole before the next starts, in pieces of
// kDiskPiece (4 MiB); the shorter files and the file-less DLCs go on
// meanwhile in lanes. (A piece shares its buffer with what is left of the
// bytes before it: the record's head, less than a block carried over.)
TEST_P(Batches, ADiskThatPaysForSeeksIsReadOneFileAfterAnother) {
  constexpr std::uint64_t kPiece = kDiskPiece;  // the batch's reads on such a disk
  std::vector<DLC> dlcs;
  for (int i = 0; i < 5; ++i) {
    const std::string path =
        write_file("f" + std::to_string(i), std::string((20 << 20) + 3 * i, 'a' + i));
    dlcs.emplace_back("dlc " + std::to_string(i), "1", "v", "0", "p", path, true);
  }
  dlcs.emplace_back("small", "1", "v", "0", "p", write_file("small", "tiny"), true);
  dlcs.emplace_back("a lane's read", "1", "v", "0", "p",
                    write_file("short", std::string(64 << 10, 's')), true);
  dlcs.emplace_back("empty", "1", "v", "0", "p", write_file("empty", ""), true);
  dlcs.emplace_back("file-less", "1", "v", "0", "p", "", true);
  std::mutex reads_mutex;
  std::vector<std::pair<std::size_t, std::uint64_t>> reads;
  ChecksumBatch::Options options;
  options.threads = 3;
  options.seek_penalty = ChecksumBatch::Options::SeekPenalty::kAlways;
  options.on_read = [&](std::size_t index, std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(reads_mutex);
    reads.emplace_back(index, bytes);
  };
  ChecksumBatch batch = batch_of(dlcs, std::move(options));
  StopControl control;
  run(batch, 3, control);
  for (std::size_t i = 0; i < dlcs.size(); ++i) {
    EXPECT_EQ(checksum_of(batch.result(i)), dlcs[i].checksum()) << "dlc " << i;
  }
  EXPECT_EQ(batch.split().disks_read_in_turn, 1u);
  std::vector<bool> finished(dlcs.size(), false);
  std::vector<std::uint64_t> read_of(dlcs.size(), 0);
  std::size_t last_long = reads.size();
  for (std::size_t r = 0; r < reads.size(); ++r) {
    const auto [index, bytes] = reads[r];
    if (index >= 5) continue;  // not on the disk's turn
    if (last_long < reads.size() && reads[last_long].first != index) {
      finished[reads[last_long].first] = true;
    }
    last_long = r;
    EXPECT_FALSE(finished[index]) << "dlc " << index << " read again after another file";
    read_of[index] += bytes;
    const bool last = read_of[index] == fs::file_size(dlcs[index].absolute_path);
    if (!last) {
      EXPECT_GE(bytes, kPiece - 1024) << "dlc " << index << ", read " << r;
    }
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read_of[i], (20u << 20) + 3 * i) << "dlc " << i;
}

// A process out of descriptors (a limit just above those it has open): the
// batch waits for the files it holds itself, and no DLC is hashed without
// its file.
TEST_P(Batches, OutOfDescriptorsWaitsForItsOwn) {
#ifdef DLC_NO_DESCRIPTOR_LIMIT
  GTEST_SKIP() << DLC_NO_DESCRIPTOR_LIMIT;
#else
  std::vector<DLC> dlcs;
  for (int i = 0; i < 120; ++i) {
    const std::string path = write_file("f" + std::to_string(i), std::string(150000, 'a' + i % 26));
    dlcs.emplace_back("dlc " + std::to_string(i), "1", "v", "0", "p", path, true);
  }
  std::vector<std::string> expected;
  for (const DLC& dlc : dlcs) expected.push_back(dlc.checksum());
  ChecksumBatch batch = batch_of(dlcs, false, 3);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int open_now = 0;
  for (int fd = 0; fd < 1024; ++fd) open_now += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  struct rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(open_now + 2);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  StopControl control;
  run(batch, 3, control);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (std::size_t i = 0; i < dlcs.size(); ++i) {
    ASSERT_FALSE(batch.result(i).failure) << batch.result(i).failure->message;
    EXPECT_EQ(checksum_of(batch.result(i)), expected[i]) << "dlc " << i;
  }
#endif
}

// One free descriptor and files the plan runs alone (sizes a byte apart:
// the largest outlasts the others) or not (equal sizes): the batch settles
// either way, each DLC with its checksum or EMFILE, never hashed without its
// file. A batch that never settles is stopped by the guard and fails.
TEST_P(Batches, OutOfDescriptorsAlwaysSettles) {
#ifdef DLC_NO_DESCRIPTOR_LIMIT
  GTEST_SKIP() << DLC_NO_DESCRIPTOR_LIMIT;
#else
  struct Case {
    const char* what;
    int size_step;
  };
  for (const Case& c :
       {Case{"sizes a byte apart (the largest alone)", 1}, Case{"equal sizes", 0}}) {
    std::vector<DLC> dlcs;
    for (int i = 0; i < 3; ++i) {
      const std::string path = write_file("alone" + std::to_string(i),
                                          std::string((1 << 20) + c.size_step * i, 'a' + i));
      dlcs.emplace_back("dlc " + std::to_string(i), "1", "v", "0", "p", path, true);
    }
    // The first file read holds its descriptor until another thread has
    // tried to open one: the others run short while it is held.
    StopControl control;
    ChecksumBatch* running = nullptr;
    std::atomic<bool> first_read{false};
    ChecksumBatch::Options options;
    options.threads = 3;
    options.seek_penalty = ChecksumBatch::Options::SeekPenalty::kNever;
    options.on_read = [&](std::size_t, std::uint64_t) {
      if (first_read.exchange(true)) return;
      while (running->most_open_files() < 2 && !control.stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    ChecksumBatch batch = batch_of(dlcs, std::move(options));
    running = &batch;
    batch.plan_only(control);
    EXPECT_EQ(batch.split().alone > 0, c.size_step != 0) << c.what;
    OneFreeDescriptor one_free;
    ASSERT_TRUE(one_free.lowered);
    // The hang guard: a minute is ages for 3 MiB.
    std::mutex guard_mutex;
    std::condition_variable settled;
    bool done = false;
    std::thread guard([&] {
      std::unique_lock<std::mutex> lock(guard_mutex);
      if (!settled.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
        control.stop = true;
      }
    });
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < 3; ++t) {
      pool.emplace_back([&] {
        try {
          batch.work(control);
        } catch (const ChecksumStopped&) {
        }
      });
    }
    for (std::thread& thread : pool) thread.join();
    {
      std::lock_guard<std::mutex> lock(guard_mutex);
      done = true;
    }
    settled.notify_all();
    guard.join();
    ASSERT_TRUE(one_free.restore());
    ASSERT_FALSE(control.stop.load()) << c.what << ": the batch never settled";
    for (std::size_t i = 0; i < dlcs.size(); ++i) {
      ASSERT_TRUE(batch.ready(i)) << c.what << ", dlc " << i;
      if (batch.result(i).failure) {
        EXPECT_EQ(batch.result(i).failure->code, "EMFILE") << c.what << ", dlc " << i;
      } else {
        EXPECT_EQ(checksum_of(batch.result(i)), dlcs[i].checksum()) << c.what << ", dlc " << i;
      }
    }
  }
#endif
}

// With a cache: the first batch stores what it hashed, the second answers
// it without reading, and a file changed between them is hashed again, and
// answered after that.
// (The batch is dated ahead of its files, so that they count as old.)
TEST_P(Batches, ACacheAnswersWhatIsUnchanged) {
  std::vector<DLC> dlcs;
  for (int i = 0; i < 4; ++i) {
    const std::string path = write_file("c" + std::to_string(i), std::string(70000 + i, 'a' + i));
    dlcs.emplace_back("dlc " + std::to_string(i), "1", "v", "0", "p", path, true);
  }
  const std::string cache_path = (dir / "batch.cache").u8string();
  const auto run_cached = [&](std::size_t* reused) {
    ChecksumBatch::Options options;
    options.threads = 2;
    options.seek_penalty = ChecksumBatch::Options::SeekPenalty::kNever;
    options.cache.reset(new VerificationCache(cache_path, 20000));
    options.started_ns = start_ahead_ns();
    const std::shared_ptr<VerificationCache> cache = options.cache;
    ChecksumBatch batch = batch_of(dlcs, std::move(options));
    StopControl control;
    run(batch, 2, control);
    *reused = batch.progress().reused;
    std::vector<std::string> results;
    for (std::size_t i = 0; i < dlcs.size(); ++i) results.push_back(checksum_of(batch.result(i)));
    EXPECT_TRUE(cache->save().saved || !cache->needs_saving());
    return results;
  };
  std::vector<std::string> expected;
  for (const DLC& dlc : dlcs) expected.push_back(dlc.checksum());
  std::size_t reused = 0;
  EXPECT_EQ(run_cached(&reused), expected);
  EXPECT_EQ(reused, 0u);
  EXPECT_EQ(run_cached(&reused), expected);
  EXPECT_EQ(reused, dlcs.size());
  write_file("c2", std::string(70002, 'z'));
  expected[2] = dlcs[2].checksum();
  EXPECT_EQ(run_cached(&reused), expected);
  EXPECT_EQ(reused, dlcs.size() - 1);
  // Its new checksum took the old one's place.
  EXPECT_EQ(run_cached(&reused), expected);
  EXPECT_EQ(reused, dlcs.size());
}

// A file whose write-back was only started when it was hashed is stored
// once its thread has waited for it, through its path: when another file
// has taken that path meanwhile, the wait fails, and neither it nor the
// file waited for with it is stored (a stored checksum must name bytes on
// the disk). Left alone, both are stored.
TEST_P(Batches, AFileReplacedBeforeItsWriteBackIsNotStored) {
  {
    const std::string probe = write_file("probe", std::string(4096, 'p'));
    platform::ReadOnlyFile file;
    ASSERT_EQ(file.open(probe), 0);
    bool due = false;
    if (file.start_write_back(4096, &due) != 0 || !due) {
      GTEST_SKIP() << "this system cannot say which pages are dirty: every file is written back "
                      "whole before it is read, nothing is left due";
    }
    platform::FileSystem file_system;
    platform::file_system_of(probe, &file_system);
    if (!file_system.trusted) GTEST_SKIP() << "the test folder's file system is not trusted";
  }
  for (const bool replace : {false, true}) {
    std::vector<DLC> dlcs;
    for (int i = 0; i < 2; ++i) {
      // New files: a file truncated and written again is written back as
      // it is closed (ext4, XFS), and may be clean by the time it is read.
      const std::string path = write_file("w" + std::to_string(replace) + std::to_string(i),
                                          std::string(20000, 'a' + i));
      dlcs.emplace_back("dlc " + std::to_string(i), "1", "v", "0", "p", path, true);
    }
    ChecksumBatch::Options options;
    options.threads = 1;
    options.seek_penalty = ChecksumBatch::Options::SeekPenalty::kNever;
    options.cache.reset(new VerificationCache((dir / "written-back.cache").u8string(), 20000));
    options.started_ns = start_ahead_ns();
    const std::shared_ptr<VerificationCache> cache = options.cache;
    // The first file is hashed whole before the second is read: another
    // file takes its path then, before the thread waits.
    std::size_t first = dlcs.size();
    bool replaced = false;
    options.on_read = [&](std::size_t id, std::uint64_t) {
      if (first == dlcs.size()) first = id;
      if (!replace || replaced || id == first) return;
      replaced = true;
      fs::rename(write_file("other", std::string(20000, 'o')),
                 fs::u8path(dlcs[first].absolute_path));
    };
    const std::vector<std::string> expected = {dlcs[0].checksum(), dlcs[1].checksum()};
    ChecksumBatch batch = batch_of(dlcs, std::move(options));
    StopControl control;
    run(batch, 1, control);
    EXPECT_EQ(checksum_of(batch.result(0)), expected[0]);
    EXPECT_EQ(checksum_of(batch.result(1)), expected[1]);
    EXPECT_EQ(replaced, replace);
    EXPECT_EQ(cache->size(), replace ? 0u : 2u) << (replace ? "replaced" : "left alone");
    fs::remove(dir / "written-back.cache");
  }
}

// One free descriptor and a cold cache: the cache's folder would take it,
// and every DLC would fail with EMFILE. The cache steps aside, said as a
// cache not used, and every DLC is hashed as without it.
TEST_P(Batches, ACacheShortOfDescriptorsStepsAside) {
#ifdef DLC_NO_DESCRIPTOR_LIMIT
  GTEST_SKIP() << DLC_NO_DESCRIPTOR_LIMIT;
#else
  std::vector<DLC> dlcs;
  for (int i = 0; i < 3; ++i) {
    const std::string path = write_file("few" + std::to_string(i), std::string(5000 + i, 'f'));
    dlcs.emplace_back("dlc " + std::to_string(i), "1", "v", "0", "p", path, true);
  }
  // The folder reached through folders on the way, or the working folder
  // itself (opened in one step).
  const fs::path working = fs::current_path();
  for (const bool relative : {false, true}) {
    if (relative) fs::current_path(dir);
    ChecksumBatch::Options options;
    options.threads = 1;
    options.seek_penalty = ChecksumBatch::Options::SeekPenalty::kNever;
    options.cache.reset(
        new VerificationCache(relative ? "few.cache" : (dir / "few.cache").u8string(), 20000));
    options.started_ns = start_ahead_ns();
    const std::shared_ptr<VerificationCache> cache = options.cache;
    ChecksumBatch batch = batch_of(dlcs, std::move(options));
    OneFreeDescriptor one_free;
    ASSERT_TRUE(one_free.lowered);
    StopControl control;
    run(batch, 1, control);
    ASSERT_TRUE(one_free.restore());
    fs::current_path(working);
    for (std::size_t i = 0; i < dlcs.size(); ++i) {
      ASSERT_FALSE(batch.result(i).failure)
          << "relative " << relative << ", dlc " << i << ": " << batch.result(i).failure->code;
      EXPECT_EQ(checksum_of(batch.result(i)), dlcs[i].checksum()) << "dlc " << i;
    }
    EXPECT_EQ(cache->load_status(), VerificationCache::LoadStatus::kNotUsed);
    EXPECT_EQ(cache->problem(), "no file descriptor was free for it");
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(EachKernel, Batches, DLC_EACH_KERNEL);

// A large file read alone, in large pieces: the batch's counters move at
// least every 64 MiB, on a clock that never moves (so that only the bytes
// can make them): the gap between what was read and what the counters say
// stays under 64 MiB and one piece. (They once moved only every 64 reads:
// 256 MiB at kDiskPiece, 4 MiB, a read.) One file read alone is hashed by
// scalar MD5 under every kernel.
class BatchProgress : public FileTest {
 protected:
  struct Gap {
    std::uint64_t read = 0;     // bytes read in all
    std::uint64_t widest = 0;   // the most the counters were behind a read
    std::uint64_t largest = 0;  // the largest read
  };
  // A sparse file of `size` bytes hashed alone, in large pieces, under
  // `options`; `each_read` runs before each read is counted.
  Gap read_alone(std::uint64_t size, ChecksumBatch::Options options,
                 const std::function<void()>& each_read = {}) {
    const std::vector<DLC> dlcs = {
        DLC("large", "1", "v", "0", "p", sparse_file("large.bin", size), true)};
    ChecksumBatch* running = nullptr;
    Gap gap;
    options.threads = 1;
    options.seek_penalty = ChecksumBatch::Options::SeekPenalty::kAlways;
    options.on_read = [&](std::size_t, std::uint64_t bytes) {
      if (each_read) each_read();
      gap.read += bytes;
      gap.largest = std::max(gap.largest, bytes);
      gap.widest = std::max(gap.widest, gap.read - running->progress().transferred);
    };
    ChecksumBatch batch = testing::batch_of(dlcs, kScalarKernel, std::move(options));
    running = &batch;
    StopControl control;
    batch.work(control);
    return gap;
  }
};

TEST_F(BatchProgress, MovesWhileALargeFileIsReadAlone) {
  // Three times the 256 MiB the counters once waited for.
  constexpr std::uint64_t kSize = std::uint64_t{768} << 20;
  ChecksumBatch::Options options;
  options.clock = [] { return std::int64_t{0}; };
  const Gap gap = read_alone(kSize, std::move(options));
  EXPECT_EQ(gap.read, kSize);
  EXPECT_LE(gap.widest, (std::uint64_t{64} << 20) + kDiskPiece);
}

// The counters move at least every progress interval: on a clock that
// moves 10 ms a read, with an interval of 20 ms, what was read and what the
// counters say stay within two reads of each other (and one in flight),
// far under the 64 MiB the bytes alone would allow.
TEST_F(BatchProgress, MovesEveryProgressInterval) {
  constexpr std::uint64_t kSize = std::uint64_t{256} << 20;
  std::int64_t now = 0;
  ChecksumBatch::Options options;
  options.clock = [&now] { return now; };
  options.progress_interval_ns = 20'000'000;
  const Gap gap = read_alone(kSize, std::move(options), [&now] { now += 10'000'000; });
  EXPECT_EQ(gap.read, kSize);
  EXPECT_LE(gap.widest, 3 * gap.largest);
}

// How the plan splits an install between the threads under AVX-512, whose
// measured speeds the rule is derived from: each thread keeps busy an even
// share of the streams (at most its kernel's lanes), and a file runs alone
// only when one stream of it outlasts the other threads' lanes on
// everything else. The files are
// sparse: the plan only stats them (and takes no disk to pay for seeks).
class BatchPlan : public FileTest {};

TEST_F(BatchPlan, SplitsStreamsByWhatExists) {
  const MD5Kernel& avx512 = choose_md5_kernel("avx512");
  if (std::string(avx512.name) != "avx512") GTEST_SKIP() << "avx512 is not available here";
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    const char* install;
    std::vector<std::uint64_t> sizes;
    unsigned threads;
    unsigned max_open_files;
    std::size_t alone;
    unsigned lanes_per_thread;
  };
  const auto many = [](std::size_t count, std::uint64_t size) {
    return std::vector<std::uint64_t>(count, size);
  };
  std::vector<std::uint64_t> one_large = many(100, kMiB);
  one_large.insert(one_large.begin(), 1024 * kMiB);
  const Case cases[] = {
      // 32 lanes full on one thread.
      {"64 x 64 MiB", many(64, 64 * kMiB), 1, 256, 0, 32},
      // 22 each, all in one wave (16 each in the narrow variant would hash
      // faster, but leave 16 files for a thin second wave).
      {"64 x 64 MiB", many(64, 64 * kMiB), 3, 256, 0, 22},
      // 8 each, in the narrow variant: never every file on its own scalar
      // stream.
      {"64 x 64 MiB", many(64, 64 * kMiB), 8, 256, 0, 8},
      {"8 x 1 GiB", many(8, 1024 * kMiB), 8, 256, 0, 1},
      {"8 x 1 GiB", many(8, 1024 * kMiB), 1, 256, 0, 8},
      // The large file alone, the small ones in full lanes on the others.
      {"1 GiB + 100 x 1 MiB", one_large, 3, 256, 1, 32},
      // One thread: nothing can run alone.
      {"1 GiB + 100 x 1 MiB", one_large, 1, 256, 0, 32},
      // Bounded open files: the bound shared by the threads.
      {"64 x 64 MiB", many(64, 64 * kMiB), 1, 4, 0, 4},
      {"64 x 64 MiB", many(64, 64 * kMiB), 2, 9, 0, 5},
      {"1 GiB + 100 x 1 MiB", one_large, 3, 9, 1, 4},
  };
  for (const Case& c : cases) {
    std::vector<ChecksumBatch::Entry> entries;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const std::string path = sparse_file("f" + std::to_string(i), c.sizes[i]);
      entries.push_back({0, 0, path});
    }
    ChecksumBatch::Options options;
    options.threads = c.threads;
    options.max_open_files = c.max_open_files;
    options.seek_penalty = ChecksumBatch::Options::SeekPenalty::kNever;
    ChecksumBatch batch("", std::move(entries), avx512, options);
    StopControl control;
    batch.plan_only(control);
    EXPECT_EQ(batch.split().alone, c.alone) << c.install << " on " << c.threads << " threads";
    EXPECT_EQ(batch.split().lanes_per_thread, c.lanes_per_thread)
        << c.install << " on " << c.threads << " threads";
  }
}

}  // namespace
}  // namespace dlc_checksum::testing
