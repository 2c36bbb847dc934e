// The multi-buffer kernels, the lane set and the batch scheduler, each
// against OpenSSL or the single-stream checksum, under every kernel this
// machine can run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "checksum_batch.h"
#include "dlc.h"
#include "lane_set.h"
#include "md5_kernels.h"
#include "oracle.h"

namespace fs = std::filesystem;

namespace {

std::string as_text(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string hex_of_state(const std::uint32_t* words) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    const unsigned byte = (words[i / 4] >> (8 * (i % 4))) & 0xff;
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

std::string checksum_of(const BatchResult& result) {
  return std::string(result.checksum, sizeof result.checksum);
}

// Runs each kernel test under the named kernel, skipped where the CPU or
// the build lacks it.
class Kernel : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    kernel_ = &choose_md5_kernel(GetParam());
    if (std::strcmp(kernel_->name, GetParam()) != 0) {
      GTEST_SKIP() << GetParam() << " is not available here";
    }
  }
  const MD5Kernel& kernel() const { return *kernel_; }

 private:
  const MD5Kernel* kernel_ = nullptr;
};

// Each lane a different message, read from a different misalignment: the
// kernel's loads and transposes keep the lanes apart.
TEST_P(Kernel, CompressesEveryLaneFromUnalignedStarts) {
  const unsigned lanes = kernel().lanes;
  constexpr std::size_t kBlocks = 5;
  std::vector<std::vector<unsigned char>> data;
  std::vector<const unsigned char*> pointers;
  std::vector<std::uint32_t> state(4 * lanes);
  for (unsigned i = 0; i < lanes; ++i) {
    data.push_back(random_bytes(kBlocks * 64 + 64, 100 + i));
    pointers.push_back(data.back().data() + i % 61);
    for (unsigned row = 0; row < 4; ++row) state[row * lanes + i] = kMD5InitialState[row];
  }
  kernel().compress(state.data(), pointers.data(), kBlocks);
  for (unsigned i = 0; i < lanes; ++i) {
    std::uint32_t expected[4];
    std::memcpy(expected, kMD5InitialState, sizeof expected);
    const unsigned char* p = pointers[i];
    kScalarKernel.compress(expected, &p, kBlocks);
    std::uint32_t got[4];
    for (unsigned row = 0; row < 4; ++row) got[row] = state[row * lanes + i];
    EXPECT_EQ(hex_of_state(got), hex_of_state(expected)) << "lane " << i;
  }
}

// Records what a lane set reports.
class RecordingEvents : public LaneEvents {
 public:
  bool stop_requested() const override { return false; }
  bool require_file() const override { return false; }
  void opened(std::size_t, std::uint64_t) override {}
  void read(std::size_t, std::uint64_t) override {}
  void file_closed(std::size_t, std::uint64_t, std::uint64_t) override {}
  void finished(std::size_t id, const unsigned char* digest) override {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < 16; ++i) {
      hex += kDigits[digest[i] >> 4];
      hex += kDigits[digest[i] & 15];
    }
    digests[id] = hex;
    order.push_back(id);
  }
  void failed(std::size_t id, ChecksumFailure failure) override { errors[id] = failure.message; }

  std::map<std::size_t, std::string> digests;
  std::map<std::size_t, std::string> errors;
  std::vector<std::size_t> order;
};

// Messages of every length from 0 to 4097 bytes through the lanes, a new one
// started in each lane as soon as one ends. A 64-byte chunk refills every
// lane after every block, so messages end in every order and lanes restart
// mid-run; a 100-byte chunk leaves part of a block to carry into the next
// fill, as a short read does. With no salt the digest is MD5 of the message
// alone.
TEST_P(Kernel, LanesOfEveryLengthMatchOpenSSL) {
  constexpr std::size_t kLongest = 4097;
  const auto source = random_bytes(kLongest + 64, 7);
  std::vector<std::string> messages;
  for (std::size_t length = 0; length <= kLongest; ++length) {
    messages.emplace_back(source.begin() + length % 64, source.begin() + length % 64 + length);
  }
  const std::string no_path;
  for (std::size_t chunk : {std::size_t{64}, std::size_t{100}, std::size_t{4096}}) {
    RecordingEvents events;
    LaneSet lanes(kernel(), chunk, events);
    std::size_t next = 0;
    // Longest first in one half, shortest first in the other: lanes end out
    // of order both ways.
    auto job = [&](std::size_t n) {
      const std::size_t id = n % 2 == 0 ? n / 2 : kLongest - n / 2;
      return LaneJob{id, messages[id].data(), messages[id].size(), &no_path, "", 0};
    };
    while (next < messages.size() || lanes.active() > 0) {
      while (next < messages.size() && !lanes.full()) lanes.start(job(next++));
      lanes.round();
    }
    ASSERT_EQ(events.digests.size(), messages.size());
    for (std::size_t id = 0; id < messages.size(); ++id) {
      ASSERT_EQ(events.digests[id], oracle_md5(messages[id]))
          << "length " << id << ", chunk " << chunk;
    }
  }
}

// The last lanes handed to scalar MD5 mid-message go on from the lanes'
// state.
TEST_P(Kernel, ScalarFinishContinuesTheLanesMessages) {
  const auto source = random_bytes(3000, 8);
  std::vector<std::string> messages;
  for (std::size_t length : {3000, 1, 2500, 64, 129}) {
    messages.emplace_back(source.begin(), source.begin() + length);
  }
  const std::string no_path;
  RecordingEvents events;
  LaneSet lanes(kernel(), 128, events);
  for (std::size_t id = 0; id < messages.size(); ++id) {
    if (!lanes.full()) {
      lanes.start(LaneJob{id, messages[id].data(), messages[id].size(), &no_path, "", 0});
    }
  }
  const std::size_t started = events.digests.size() + lanes.active();
  lanes.round();
  lanes.finish_scalar();
  EXPECT_EQ(lanes.active(), 0u);
  ASSERT_EQ(events.digests.size(), started);
  for (const auto& [id, digest] : events.digests) EXPECT_EQ(digest, oracle_md5(messages[id]));
}

INSTANTIATE_TEST_SUITE_P(EachKernel, Kernel, ::testing::Values("scalar", "avx2", "avx512"),
                         [](const auto& info) { return std::string(info.param); });

TEST(KernelChoice, FallsBackToWhatTheMachineHas) {
  const MD5Kernel& best = choose_md5_kernel("auto");
  EXPECT_EQ(&choose_md5_kernel(nullptr), &best);
  EXPECT_EQ(&choose_md5_kernel("no such kernel"), &best);
  EXPECT_STREQ(choose_md5_kernel("scalar").name, "scalar");
  // A forced kernel is that one or, lacking it, the best one there is.
  for (const char* name : {"avx2", "avx512"}) {
    const MD5Kernel& chosen = choose_md5_kernel(name);
    EXPECT_TRUE(std::strcmp(chosen.name, name) == 0 || &chosen == &best) << name;
  }
}

// A control that stops once told to.
class StopControl : public ChecksumControl {
 public:
  bool stop_requested() const override { return stop.load(); }
  std::atomic<bool> stop{false};
};

// The batch tests under each kernel, with a folder of their own.
class Batch : public Kernel {
 protected:
  void SetUp() override {
    Kernel::SetUp();
    if (IsSkipped()) return;
    dir_ = fs::temp_directory_path() / ("dlc-batch-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string write_file(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.u8string();
  }

  // Runs the batch on `threads` threads, as the add-on's pool workers do.
  static void run(ChecksumBatch& batch, unsigned threads, ChecksumControl& control) {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back([&] { batch.work(control); });
    for (std::thread& thread : pool) thread.join();
  }

  // The batch of these records, as the add-on makes it.
  ChecksumBatch batch_of(const std::vector<DLC>& dlcs, bool require_file, unsigned threads) {
    std::string heads;
    std::vector<ChecksumBatch::Entry> entries;
    for (const DLC& dlc : dlcs) {
      const std::string head = dlc.message_head();
      entries.push_back({heads.size(), head.size(), dlc.absolute_path});
      heads += head;
    }
    return ChecksumBatch(std::move(heads), std::move(entries), require_file, kernel(), threads);
  }

  fs::path dir_;
};

// A mixed install: a few large files among many small and file-less DLCs,
// some unreadable, hashed by three threads; every result equals the
// single-stream checksum of the same record.
TEST_P(Batch, EveryDLCMatchesItsOwnChecksum) {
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
        path = (dir_ / ("missing" + std::to_string(i))).u8string();
        break;
      case 2:
        path = dir_.u8string();  // a directory: feeds nothing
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
TEST_P(Batch, RequiredFilesFailOneByOne) {
  const std::string good = write_file("good.bin", "content");
  const std::string missing = (dir_ / "missing.bin").u8string();
  const std::vector<std::string> paths = {good, missing, dir_.u8string(), ""};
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

TEST_P(Batch, StopEndsEveryThread) {
  const std::string path = write_file("big.bin", std::string(8 * 1024 * 1024, 'x'));
  std::vector<DLC> dlcs;
  for (int i = 0; i < 64; ++i) dlcs.emplace_back("n", "1", "v", "0", "p", path, true);
  ChecksumBatch batch = batch_of(dlcs, false, 2);
  StopControl control;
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
  while (batch.progress().transferred == 0) std::this_thread::yield();
  control.stop = true;
  for (std::thread& thread : pool) thread.join();
  EXPECT_EQ(stopped.load(), 2);
  EXPECT_LT(batch.progress().done, 64u);
}

INSTANTIATE_TEST_SUITE_P(EachKernel, Batch, ::testing::Values("scalar", "avx2", "avx512"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
