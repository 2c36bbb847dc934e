// The lane set: messages of every length through a kernel's lanes, started,
// refilled and finished in every order, against OpenSSL.
#include "batch/lane_set.h"

#include <gtest/gtest.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "batch/checksum_batch.h"
#include "fixtures.h"
#include "oracle.h"
#include "platform/identity.h"

namespace dlc_checksum::testing {
namespace {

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

using LaneSets = KernelTest;

// Messages of every length from 0 to 4097 bytes through the lanes, a new one
// started in each lane as soon as one ends. A 64-byte chunk refills every
// lane after every block, so messages end in every order and lanes restart
// mid-run; a 100-byte chunk leaves part of a block to carry into the next
// fill, as a short read does. With no salt the digest is MD5 of the message
// alone.
TEST_P(LaneSets, LanesOfEveryLengthMatchOpenSSL) {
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
      lanes.advance();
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
TEST_P(LaneSets, ScalarFinishContinuesTheLanesMessages) {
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
  lanes.advance();
  lanes.finish_scalar();
  EXPECT_EQ(lanes.active(), 0u);
  ASSERT_EQ(events.digests.size(), started);
  for (const auto& [id, digest] : events.digests) EXPECT_EQ(digest, oracle_md5(messages[id]));
}

// A file truncated after the lane's first read of it, at a point the test
// chooses: the lane ends with the read error, and the others go on.
TEST_P(LaneSets, AFileThatShrinksWhileReadFailsItsLaneOnly) {
  class Truncating : public RecordingEvents {
   public:
    explicit Truncating(std::string path) : path(std::move(path)) {}
    void read(std::size_t, std::uint64_t) override {
      if (!truncated) fs::resize_file(path, 1000);
      truncated = true;
    }
    const std::string path;
    bool truncated = false;
  };
  const std::string file = write_file("shrinking.bin", std::string(1 << 20, 'z'));
  const std::string no_path;
  Truncating events(file);
  LaneSet lanes(kernel(), 64 * 1024, events);
  const LaneJob jobs[] = {{0, "head", 4, &file, "", 0}, {1, "other", 5, &no_path, "", 0}};
  std::size_t next = 0;
  while (next < 2 || lanes.active() > 0) {
    while (next < 2 && !lanes.full()) lanes.start(jobs[next++]);
    lanes.advance();
  }
  EXPECT_TRUE(events.truncated);
  EXPECT_EQ(events.errors[0], "cannot read DLC file " + file + ": it changed while being read");
  EXPECT_EQ(events.digests[1], oracle_md5("other"));
}

// A lane set's buffers come from the heap, not from one mmap each: with
// glibc's threshold at its default, making the lane set of a batch thread
// maps no block.
TEST_P(LaneSets, BuffersStayUnderTheMmapThreshold) {
#if !defined(__GLIBC__) || defined(DLC_SANITIZED)
  GTEST_SKIP() << "glibc's allocator only (the sanitizers bring their own)";
#else
  ASSERT_EQ(::mallopt(M_MMAP_THRESHOLD, 128 * 1024), 1);
  RecordingEvents events;
  const int mapped = ::mallinfo2().hblks;
  LaneSet lanes(kernel(), ChecksumBatch::chunk_size_for(kernel()), events);
  EXPECT_EQ(::mallinfo2().hblks, mapped);
#endif
}

// A cache stores only files that did not change while read: rewritten in
// place after the lane's first read (the same size), the file is not
// reported unchanged; left alone, it is.
TEST_P(LaneSets, OnlyAFileUnchangedWhileReadIsReportedUnchanged) {
  class Watching : public RecordingEvents {
   public:
    explicit Watching(std::string file, bool rewrite) : path(std::move(file)), rewrite(rewrite) {}
    bool wants_file_identity() const override { return true; }
    void read(std::size_t, std::uint64_t) override {
      if (rewrite && reads++ == 0)
        std::ofstream(path, std::ios::binary | std::ios::in) << "changed";
    }
    void file_unchanged(std::size_t, const platform::FileIdentity&) override { ++unchanged; }
    const std::string path;
    const bool rewrite;
    int reads = 0;
    int unchanged = 0;
  };
  for (const bool rewrite : {false, true}) {
    const std::string file = write_file("watched.bin", std::string(1 << 20, 'w'));
    Watching events(file, rewrite);
    LaneSet lanes(kernel(), 64 * 1024, events);
    ASSERT_TRUE(lanes.start(LaneJob{0, "head", 4, &file, "", 0}));
    while (lanes.active() > 0) lanes.advance();
    ASSERT_EQ(events.digests.size(), 1u) << (events.errors.empty() ? "" : events.errors[0]);
    bool trusted = false;
    platform::trusted_file_system(file, &trusted);
    if (!trusted)
      GTEST_SKIP() << "the test folder's file system is not one whose changes are trusted";
    EXPECT_EQ(events.unchanged, rewrite ? 0 : 1) << (rewrite ? "rewritten" : "left alone");
  }
}

INSTANTIATE_TEST_SUITE_P(EachKernel, LaneSets, DLC_EACH_KERNEL);

}  // namespace
}  // namespace dlc_checksum::testing
