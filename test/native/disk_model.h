// Disks on a virtual clock, and a batch's ways of reading them, for the
// tests of how a disk's reading is chosen (disk_choice_test.cc): a hard
// disk (one head that serves requests in order, a seek of a + b * sqrt(the
// distance) and half a turn, 150-250 MB/s from the inner to the outer
// tracks), a mirror of two, an array of four, and a fast disk that says it spins (0.1-0.3 ms,
// 32 requests at once, 3 GB/s). Times in seconds.
#ifndef DLC_CHECKSUM_TEST_DISK_MODEL_H_
#define DLC_CHECKSUM_TEST_DISK_MODEL_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "batch/kernel_choice.h"
#include "md5/kernels.h"

namespace dlc_checksum::testing {

// A disk: when a read issued at `now` ends.
class DiskModel {
 public:
  virtual ~DiskModel() = default;
  virtual double read(double now, std::uint64_t address, std::uint64_t bytes) = 0;
  virtual std::string name() const = 0;
  // The kernel's readahead window for it (queue/read_ahead_kb): the reads a
  // file read in small pieces asks of the disk.
  virtual std::uint64_t readahead() const { return 128 * 1024; }
};

// One head, requests served in the order they come.
class HardDisk final : public DiskModel {
 public:
  static constexpr double kCapacity = 2e12;
  explicit HardDisk(std::string label = "a hard disk") : label(std::move(label)) {}

  double read(double now, std::uint64_t address, std::uint64_t bytes) override {
    double start = std::max(now, free_at);
    if (address != head) {
      const double distance = std::fabs(static_cast<double>(address) - static_cast<double>(head));
      start += 0.002 + 0.012 * std::sqrt(distance / kCapacity) + 0.00417;
    }
    const double rate = 250e6 - 100e6 * (static_cast<double>(address) / kCapacity);
    free_at = start + static_cast<double>(bytes) / rate;
    head = address + bytes;
    return free_at;
  }
  std::string name() const override { return label; }
  // When it is next free, for a mirror choosing between two.
  double free() const { return free_at; }
  std::uint64_t position() const { return head; }

 private:
  std::string label;
  double free_at = 0;
  std::uint64_t head = 0;
};

// Hard disks holding the same bytes (two: a mirror; four: an array that
// serves a read from any of them): a read goes to the one that can start it
// first, the nearest head when several can.
class Mirror final : public DiskModel {
 public:
  explicit Mirror(unsigned count = 2) : disks(count) {}

  double read(double now, std::uint64_t address, std::uint64_t bytes) override {
    const auto ready = [&](const HardDisk& disk) { return std::max(now, disk.free()); };
    const auto distance = [&](const HardDisk& disk) {
      return std::fabs(static_cast<double>(address) - static_cast<double>(disk.position()));
    };
    HardDisk* chosen = &disks[0];
    for (HardDisk& disk : disks) {
      if (ready(disk) < ready(*chosen) ||
          (ready(disk) == ready(*chosen) && distance(disk) < distance(*chosen))) {
        chosen = &disk;
      }
    }
    return chosen->read(now, address, bytes);
  }
  std::string name() const override {
    return disks.size() == 2 ? "a mirror of two hard disks"
                             : "an array of " + std::to_string(disks.size()) + " hard disks";
  }

 private:
  std::vector<HardDisk> disks;
};

// Solid state behind a virtual disk: each read 0.1-0.3 ms, 32 at once, the
// bytes through one pipe of 3 GB/s.
class FastDisk final : public DiskModel {
 public:
  double read(double now, std::uint64_t, std::uint64_t bytes) override {
    std::sort(slots.begin(), slots.end());
    const double start = std::max(now, slots.front());
    const double latency = 0.0001 + 0.0002 * unit(random);
    const double transferred = std::max(start + latency, pipe) + static_cast<double>(bytes) / 3e9;
    pipe = transferred;
    slots.front() = transferred;
    return transferred;
  }
  std::string name() const override { return "a fast disk that says it spins"; }
  // As this machine's virtio disk.
  std::uint64_t readahead() const override { return std::uint64_t{8} << 20; }

 private:
  std::vector<double> slots = std::vector<double>(32, 0.0);
  double pipe = 0;
  std::mt19937_64 random{7};
  std::uniform_real_distribution<double> unit{0.0, 1.0};
};

// A batch's files on the model's disk, one after another.
struct ModelFile {
  std::uint64_t address;
  std::uint64_t size;
};

inline std::vector<ModelFile> lay_out(const std::vector<std::uint64_t>& sizes) {
  std::vector<ModelFile> files;
  std::uint64_t address = std::uint64_t{1} << 30;
  for (const std::uint64_t size : sizes) {
    files.push_back({address, size});
    address += (size + 4095) / 4096 * 4096 + 4096 * 16;
  }
  return files;
}

// How fast the batch hashes, in bytes a second, while `streams` files are
// hashed: one stream 600 MB/s, several as the lanes of an AVX-512 kernel
// take them (kernel_choice's speeds). Files read in turn are hashed by the
// one thread that reads their disk; in the lanes, by three threads.
using HashRate = std::function<double(unsigned streams)>;
inline constexpr double kScalarRate = 600e6;
inline const MD5Kernel kModelNarrowKernel = {"model-16", 16, 7.2, nullptr, nullptr};
inline const MD5Kernel kModelKernel = {"model-32", 32, 10.2, nullptr, &kModelNarrowKernel};
inline double hashed_in_turn(unsigned streams) {
  return kScalarRate * thread_throughput(kModelKernel, std::min(std::max(streams, 1u), 32u));
}
inline double hashed_in_lanes(unsigned streams) {
  constexpr unsigned kThreads = 3;
  if (streams <= kThreads) return kScalarRate * std::max(streams, 1u);
  return kThreads * hashed_in_turn((streams + kThreads - 1) / kThreads);
}

// Files read as streams, each from its start to its end in pieces of
// `piece` bytes: one piece in flight while the one before is hashed (read
// ahead), the next asked for once that one's buffer is free. `at_once()`
// says how many files are read at a time; it is asked as pieces arrive, and
// may change with what `arrived(bytes, now)` is told of them. When it falls
// below the files open, the others wait, open, for a read one to end. The
// pieces are hashed one after another at `rate`. Returns when the last byte
// is hashed.
inline double read_streams(DiskModel& disk, const std::vector<ModelFile>& files,
                           std::uint64_t piece, const HashRate& rate, double start,
                           const std::function<unsigned()>& at_once,
                           const std::function<void(std::uint64_t, double)>& arrived) {
  struct Stream {
    std::size_t file;
    std::uint64_t asked;      // bytes of the file asked for
    double last_hashed;       // when the piece before the one in flight is hashed
    std::uint64_t in_flight;  // bytes of the piece in flight
  };
  struct Event {
    double at;
    bool arrival;  // else: a piece is asked for
    std::size_t stream;
    bool operator>(const Event& other) const { return at > other.at; }
  };
  std::vector<Stream> streams;
  std::vector<std::size_t> waiting;
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events;
  std::size_t next = 0;
  unsigned running = 0;
  double hasher_free = start;
  double end = start;
  // Runs waiting files, then new ones, while fewer than at_once() run.
  const auto fill = [&](double now) {
    while (running < std::max(1u, at_once())) {
      if (!waiting.empty()) {
        events.push({std::max(now, streams[waiting.back()].last_hashed), false, waiting.back()});
        waiting.pop_back();
      } else if (next < files.size()) {
        streams.push_back({next++, 0, now, 0});
        events.push({now, false, streams.size() - 1});
      } else {
        return;
      }
      ++running;
    }
  };
  fill(start);
  while (!events.empty()) {
    const Event event = events.top();
    events.pop();
    Stream& stream = streams[event.stream];
    const ModelFile& file = files[stream.file];
    if (!event.arrival) {
      stream.in_flight = std::min(piece, file.size - stream.asked);
      events.push(
          {disk.read(event.at, file.address + stream.asked, stream.in_flight), true, event.stream});
      stream.asked += stream.in_flight;
      continue;
    }
    const double hashed =
        std::max(hasher_free, event.at) + static_cast<double>(stream.in_flight) / rate(running);
    hasher_free = hashed;
    end = std::max(end, hashed);
    arrived(stream.in_flight, event.at);
    const double buffer_free = std::exchange(stream.last_hashed, hashed);
    if (stream.asked == file.size) {
      --running;
    } else if (running > at_once()) {
      --running;
      waiting.push_back(event.stream);
    } else {
      events.push({std::max(event.at, buffer_free), false, event.stream});
    }
    fill(event.at);
  }
  return end;
}

// The lanes' files in flight: three threads, 16 each. The disk sees each
// file's reads as the kernel's readahead asks for them.
inline constexpr unsigned kLaneStreams = 48;

}  // namespace dlc_checksum::testing

#endif  // DLC_CHECKSUM_TEST_DISK_MODEL_H_
