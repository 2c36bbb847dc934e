// How to read the files of one disk, found by measuring it: the system's
// flag for a spinning disk only says whether to look closer, as it is wrong
// on many virtual, bridged and RAID disks.
//
// A disk pays for seeks when a read at a place not in memory takes long
// (a head moves: milliseconds, where solid state takes a tenth of one). Such
// a disk is read in turn: a few files at a time, each in large pieces from
// its start to its end, the next piece asked for ahead. How many at a time:
// as many as it served reads at random places at once to begin with (one
// head serves one, a mirror two, an array more), then found while reading
// (ReadersClimber). Any other disk is read in the lanes with everything
// else. What is measured is kept for the process, by disk.
#ifndef DLC_CHECKSUM_BATCH_DISK_CHOICE_H_
#define DLC_CHECKSUM_BATCH_DISK_CHOICE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/disk.h"

namespace dlc_checksum {

// How the files of a disk are read.
struct DiskReading {
  // False: in the lanes, interleaved with every other file.
  bool in_turn = false;
  // When in turn: files read at once to begin with, and at most; whether
  // a climb (ReadersClimber) looks for the best between 1 and the most.
  unsigned at_once = 1;
  unsigned most_at_once = 1;
  bool climb = false;
  // Bytes a read takes from one file when the files are read in turn.
  std::size_t piece = 0;
  // Bytes to read from the disk in all.
  std::uint64_t bytes = 0;
  // What was decided, and why, for NODE_DEBUG=dlc-checksum.
  std::string why;
};

// Files of a disk read in turn: `at_once` at a time to begin with, at most
// `most` (a climb between when that is more than one), in pieces of
// kDiskPiece; `cold_bytes` to read from the disk.
DiskReading reading_in_turn(unsigned at_once, unsigned most, std::uint64_t cold_bytes,
                            std::string why);

// What a disk costs, as measured.
struct DiskMeasure {
  // One read at a time, at places not in memory: nanoseconds a read (0:
  // not measured).
  double latency_ns = 0;
  // The most reads at once (2, 4 or 8) the disk served in about one read's
  // time, as a disk with that many heads does (0: none).
  unsigned served_at_once = 0;
  // The files read at once that read fastest, once a climb has found it
  // (0: not yet).
  unsigned best_at_once = 0;
};

// Times reads of a disk for the choice: `at_once` reads of a page at once,
// each at a place of the batch's files that is not in memory. Returns the
// nanoseconds until all are done, or -1 when there are not that many such
// places (or a stop was asked for): then nothing is concluded.
class DiskTimer {
 public:
  virtual ~DiskTimer() = default;
  virtual std::int64_t time_reads(unsigned at_once) = 0;
};

// Reads of a place not in memory faster than this are a disk without seeks.
inline constexpr double kSeeklessLatencyNs = 2e6;
// A disk that pays for seeks reads about this fast, and a read at a random
// place takes about this long on it: what measuring may cost. The first
// read takes no more than a tenth of the time the batch takes to read, all
// of the measure a twentieth.
inline constexpr double kSlowDiskBytesPerSecond = 150e6;
inline constexpr double kSlowReadNs = 15e6;
inline constexpr unsigned kAtOnceReads = 1;
// Reads at once that take no more than this many reads' time are served at
// once, and the disk's files are read that many at a time to begin with.
inline constexpr double kServedAtOnce = 1.3;
// Files read at once from one disk, at most, and the pieces they are read
// in: long requests for the disk (a hard disk reads 4 MiB in 16-28 ms, where
// a seek takes 6-15), and the most files' pieces and those asked for ahead
// within 64 MiB.
inline constexpr unsigned kMostAtOnce = 8;
inline constexpr std::size_t kDiskPiece = std::size_t{4} << 20;

// The reading of a disk with this `hint`, whose files not in memory hold
// `cold_bytes`, measured through `timer` as far as the batch is worth it.
// `known` holds what was measured before (updated with what is measured
// now). `most_at_once`: the files the batch may read at once from it.
DiskReading choose_disk_reading(platform::SeekHint hint, std::uint64_t cold_bytes,
                                unsigned most_at_once, DiskMeasure* known, DiskTimer& timer);

// How many files are read at once from a disk read in turn, found while
// reading: from where the disk's reads at random places suggest (or what a
// climb found before, then no climb), twice as many while that reads at
// least a fifth faster; from a start above one, half as many too, while
// that is faster; then the best. Each step counts the disk's bytes only
// (the files read in turn are those not in memory): first the pieces asked
// for before the step (one a file), then a window of at least two pieces a
// file and a sixteenth of the batch, from 4 to 32 MiB. A step is tried only
// while what is left to read is eight times what it takes, so that a climb
// costs a small batch little.
class ReadersClimber {
 public:
  static constexpr std::uint64_t kMinWindow = std::uint64_t{4} << 20;
  static constexpr std::uint64_t kMaxWindow = std::uint64_t{32} << 20;
  static constexpr double kWorthIt = 1.2;
  static constexpr std::uint64_t kLeftPerStep = 8;

  // From how `reading` reads the disk, with `lanes` files at once at most.
  ReadersClimber(const DiskReading& reading, unsigned lanes);

  unsigned at_once() const { return current; }
  // Whether the climb is over; best_at_once() then says where it ended.
  bool settled() const { return done; }
  unsigned best_at_once() const { return best; }
  // `bytes` more were read by `now_ns`.
  void read(std::uint64_t bytes, std::int64_t now_ns);

 private:
  std::uint64_t skipped_for(unsigned at_once) const { return at_once * piece; }
  std::uint64_t window_for(unsigned at_once) const;
  // Moves to `at_once` files at a time; false when that is none or past
  // the most, or costs too much for what is left.
  bool step_to(unsigned at_once);

  const unsigned start;
  unsigned current;
  unsigned best;
  const unsigned most;
  const std::uint64_t piece;
  const std::uint64_t total;
  std::uint64_t read_bytes = 0;
  double best_rate = 0;  // the fastest window's
  bool descending = false;
  bool done = false;
  std::uint64_t to_skip = 0;
  std::int64_t window_start = 0;
  std::uint64_t window_bytes = 0;
};

// What was measured of each disk in this process, by DiskGroup::key:
// measuring once is enough. Thread-safe.
DiskMeasure remembered_measure(const std::string& key);
void remember_measure(const std::string& key, const DiskMeasure& measure);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_BATCH_DISK_CHOICE_H_
