// How to read the files of one disk, found by measuring it: the system's
// flag for a spinning disk only says whether to look closer, as it is wrong
// on many virtual, bridged and RAID disks.
//
// A disk pays for seeks when a read at a place not in memory takes long
// (a head moves: milliseconds, where solid state takes a tenth of one). Such
// a disk is read a few files at a time, each in large pieces, as many at
// once as it serves at once (one head: one; a mirror: two; an array: more);
// any other is read in the lanes with everything else. What is measured is
// kept for the process, by disk.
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
  // Files read at once from the disk, each from its start to its end.
  unsigned at_once = 1;
  // Bytes a read takes from one file when the files are read in turn.
  std::size_t piece = 0;
  // What was decided, and why, for NODE_DEBUG=dlc-checksum.
  std::string why;
};

// What a disk costs, as measured.
struct DiskMeasure {
  // One read at a time, at places not in memory: nanoseconds a read.
  double latency_ns = 0;
  // Several reads at once against one at a time: how many the disk serves
  // at once (1 for one head). 0 when not measured.
  double speedup = 0;
};

// Times reads of a disk for the choice: `count` reads of a page, each at a
// place of the batch's files that is not in memory, `at_once` at a time.
// Returns the nanoseconds they took, or -1 when there are not that many
// such places (or a stop was asked for): then nothing is concluded.
class DiskTimer {
 public:
  virtual ~DiskTimer() = default;
  virtual std::int64_t time_reads(unsigned count, unsigned at_once) = 0;
};

// Reads of a place not in memory faster than this are a disk without seeks.
inline constexpr double kSeeklessLatencyNs = 2e6;
// A disk that pays for seeks reads about this fast, and a read at a random
// place takes about this long on it: what measuring may cost. The first
// read takes no more than a tenth of the time the batch takes to read,
// all of the latency's a twentieth, the concurrency's a fortieth.
inline constexpr double kSlowDiskBytesPerSecond = 150e6;
inline constexpr double kSlowReadNs = 15e6;
inline constexpr unsigned kLatencyReads = 4;
inline constexpr unsigned kConcurrencyReads = 16;
inline constexpr unsigned kConcurrencyAtOnce = 8;
// Files read at once from one disk, at most, and the pieces they are read
// in: large enough that a seek between pieces costs a tenth at most.
inline constexpr unsigned kMostAtOnce = 8;
inline constexpr std::size_t kDiskPiece = std::size_t{8} << 20;

// The reading of a disk with this `hint`, whose files not in memory hold
// `cold_bytes`, measured through `timer` as far as the batch is worth it.
// `known` holds what was measured before (updated with what is measured
// now). `most_at_once`: the files the batch may read at once from it.
DiskReading choose_disk_reading(platform::SeekHint hint, std::uint64_t cold_bytes,
                                unsigned most_at_once, DiskMeasure* known, DiskTimer& timer);

// What was measured of each disk in this process, by DiskGroup::key:
// measuring once is enough. Thread-safe.
DiskMeasure remembered_measure(const std::string& key);
void remember_measure(const std::string& key, const DiskMeasure& measure);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_BATCH_DISK_CHOICE_H_
