// The lane set: messages of every length through a kernel's lanes, started,
// refilled and finished in every order, against OpenSSL.
#include "batch/lane_set.h"

#include <gtest/gtest.h>

#include <limits>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "batch/checksum_batch.h"
#include "batch/kernel_choice.h"
#include "fixtures.h"
#include "oracle.h"
#include "platform/identity.h"

namespace dlc_checksum::testing {
namespace {

// Records what a lane set reports.
class RecordingEvents : public LaneEvents {
 public:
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

// As messages end, the busy lanes shrink and each round runs a narrower
// variant (down to scalar MD5), which goes on from the state the wider one
// left. Lengths that differ by two blocks end one message every round or
// two, so every count of busy lanes is met; ends in the middle of the lane
// order move the last busy lane into the hole.
TEST_P(LaneSets, DrainingLanesGoOnInNarrowerVariants) {
  const unsigned count = kernel().lanes;
  const auto source = random_bytes(64 * 2 * count + 200, 8);
  std::vector<std::string> messages;
  for (unsigned id = 0; id < count; ++id) {
    const std::size_t length = 64 * 2 * ((id * 7) % count) + id % 64;
    messages.emplace_back(source.begin() + id, source.begin() + id + length);
  }
  const std::string no_path;
  RecordingEvents events;
  LaneSet lanes(kernel(), 128, events);
  for (unsigned id = 0; id < count; ++id) {
    ASSERT_TRUE(
        lanes.start(LaneJob{id, messages[id].data(), messages[id].size(), &no_path, "", 0}));
  }
  std::set<std::string> variants;
  std::set<std::size_t> busy_counts;
  while (lanes.active() > 0) {
    busy_counts.insert(lanes.active());
    lanes.advance();
    variants.insert(lanes.last_variant()->name);
  }
  for (std::size_t busy = 1; busy <= count; ++busy) {
    EXPECT_EQ(busy_counts.count(busy), 1u) << busy << " busy lanes never met";
  }
  ASSERT_EQ(events.digests.size(), messages.size());
  for (const auto& [id, digest] : events.digests) EXPECT_EQ(digest, oracle_md5(messages[id])) << id;
  std::set<std::string> chain{kScalarKernel.name};
  for (const MD5Kernel* variant = &kernel(); variant != nullptr; variant = variant->narrow) {
    chain.insert(variant->name);
  }
  EXPECT_EQ(variants, chain);
}

// A disk read fewer files at a time than are open: advance(most) runs the
// first `most` lanes only, in a variant that may be wider than they are;
// the others wait with their state kept and take a place as one ends. With
// messages of one length, no more than `most` end by the round the first
// ends; with lengths that differ, every digest is right.
TEST_P(LaneSets, LanesPastTheMostWaitWithTheirState) {
  const unsigned count = kernel().lanes;
  if (count < 2) GTEST_SKIP() << "a kernel of one lane has no lanes to wait";
  const auto source = random_bytes(64 * 24 + 64, 9);
  const std::string no_path;
  for (const bool same_length : {true, false}) {
    for (const unsigned most : {1u, 2u, 3u, count - 1}) {
      if (most >= count) continue;
      std::vector<std::string> messages;
      for (unsigned id = 0; id < count; ++id) {
        const std::size_t length = same_length ? 64 * 12 + 5 : 64 * (1 + (id * 5) % 23) + id % 64;
        messages.emplace_back(source.begin() + id % 64, source.begin() + id % 64 + length);
      }
      RecordingEvents events;
      LaneSet lanes(kernel(), 128, events);
      for (unsigned id = 0; id < count; ++id) {
        ASSERT_TRUE(
            lanes.start(LaneJob{id, messages[id].data(), messages[id].size(), &no_path, "", 0}));
      }
      std::size_t ended_in_first_round_with_ends = 0;
      while (lanes.active() > 0) {
        lanes.advance(most);
        if (ended_in_first_round_with_ends == 0)
          ended_in_first_round_with_ends = events.order.size();
      }
      if (same_length) {
        EXPECT_EQ(ended_in_first_round_with_ends, most) << "most " << most;
      }
      ASSERT_EQ(events.digests.size(), messages.size());
      for (const auto& [id, digest] : events.digests) {
        EXPECT_EQ(digest, oracle_md5(messages[id])) << "most " << most << ", message " << id;
      }
    }
  }
}

// A file that shrinks or grows while read fails its lane alone (a batch's
// files are read at their size at open), and the lane beside it is hashed.
TEST_P(LaneSets, AFileThatChangesSizeWhileReadFailsItsLaneOnly) {
  class Resizing : public RecordingEvents {
   public:
    Resizing(std::string path, bool grow) : path(std::move(path)), grow(grow) {}
    void read(std::size_t, std::uint64_t) override {
      if (resized) return;
      resized = true;
      if (grow) {
        std::ofstream(path, std::ios::app) << std::string(1000, '+');
      } else {
        fs::resize_file(path, 1000);
      }
    }
    const std::string path;
    const bool grow;
    bool resized = false;
  };
  for (const bool grow : {false, true}) {
    const std::string file = write_file("resized.bin", std::string(1 << 20, 'z'));
    const std::string no_path;
    Resizing events(file, grow);
    LaneSet lanes(kernel(), 64 * 1024, events);
    const LaneJob jobs[] = {{0, "head", 4, &file, "", 0}, {1, "other", 5, &no_path, "", 0}};
    std::size_t next = 0;
    while (next < 2 || lanes.active() > 0) {
      while (next < 2 && !lanes.full()) lanes.start(jobs[next++]);
      lanes.advance();
    }
    EXPECT_TRUE(events.resized);
    EXPECT_EQ(events.errors[0], "cannot read DLC file " + file + ": it changed while being read")
        << (grow ? "grown" : "shrunk");
    EXPECT_EQ(events.digests[1], oracle_md5("other"));
  }
}

// A lane set's buffers come from the heap, not from one mmap each: with
// glibc's threshold at its default, a batch thread's lane set with every
// lane busy, at the largest chunk, maps no block.
TEST_P(LaneSets, BuffersStayUnderTheMmapThreshold) {
#if !defined(__GLIBC__) || defined(DLC_SANITIZED)
  GTEST_SKIP() << "glibc's allocator only (the sanitizers bring their own)";
#else
  ASSERT_EQ(::mallopt(M_MMAP_THRESHOLD, 128 * 1024), 1);
  RecordingEvents events;
  const std::string no_path;
  const std::string message(1 << 20, 'm');
  const int mapped = ::mallinfo2().hblks;
  LaneSet lanes(kernel(), ChecksumBatch::chunk_size_for(1), events);
  for (unsigned i = 0; i < kernel().lanes; ++i) {
    ASSERT_TRUE(lanes.start(LaneJob{i, message.data(), message.size(), &no_path, "", 0}));
  }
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
    void read(std::size_t, std::uint64_t) override {
      if (rewrite && reads++ == 0)
        std::ofstream(path, std::ios::binary | std::ios::in) << "changed";
    }
    void file_unchanged(std::size_t, const platform::FileIdentity&, bool) override { ++unchanged; }
    const std::string path;
    const bool rewrite;
    int reads = 0;
    int unchanged = 0;
  };
  for (const bool rewrite : {false, true}) {
    const std::string file = write_file("watched.bin", std::string(1 << 20, 'w'));
    Watching events(file, rewrite);
    FileRules rules;
    // Every file, however new.
    rules.keep_identity_before = std::numeric_limits<std::int64_t>::max();
    LaneSet lanes(kernel(), 64 * 1024, events, rules);
    ASSERT_TRUE(lanes.start(LaneJob{0, "head", 4, &file, "", 0}));
    while (lanes.active() > 0) lanes.advance();
    ASSERT_EQ(events.digests.size(), 1u) << (events.errors.empty() ? "" : events.errors[0]);
    platform::FileSystem file_system;
    platform::file_system_of(file, &file_system);
    if (!file_system.trusted)
      GTEST_SKIP() << "the test folder's file system is not one whose changes are trusted";
    EXPECT_EQ(events.unchanged, rewrite ? 0 : 1) << (rewrite ? "rewritten" : "left alone");
  }
}

INSTANTIATE_TEST_SUITE_P(EachKernel, LaneSets, DLC_EACH_KERNEL);

// The variant each count of busy streams runs with the kernels' measured
// speeds: narrower only where it beats the wider kernel, scalar for the
// last stream or two.
TEST(KernelChoice, EachCountOfStreamsRunsTheFastestVariant) {
  struct Case {
    const MD5Kernel& kernel;
    unsigned streams;
    const char* variant;
  };
  const Case cases[] = {
    {kScalarKernel, 1, "scalar"},
#if defined(DLC_CHECKSUM_X86_KERNELS)
    {kAvx512Kernel, 1, "scalar"},
    {kAvx512Kernel, 2, "scalar"},
    {kAvx512Kernel, 3, "avx512-16"},
    {kAvx512Kernel, 16, "avx512-16"},
    {kAvx512Kernel, 17, "avx512"},
    {kAvx512Kernel, 32, "avx512"},
    {kAvx2Kernel, 3, "scalar"},
    {kAvx2Kernel, 4, "avx2-8"},
    {kAvx2Kernel, 8, "avx2-8"},
    {kAvx2Kernel, 9, "avx2"},
    {kAvx2Kernel, 16, "avx2"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(fastest_variant(c.kernel, c.streams).name, c.variant)
        << c.kernel.name << ", " << c.streams << " streams";
  }
}

}  // namespace
}  // namespace dlc_checksum::testing
