// Several DLC messages hashed side by side in the lanes of one multi-buffer
// MD5 kernel. Each lane writes its message in the feed's one order
// (dlc/feed_order.h: the head, the file's bytes from its LaneFile, the
// salt), then MD5's padding, through a buffer of its own, refilled as the
// kernel consumes it.
//
// The busy lanes are kept first, and each round runs the variant of the
// kernel that is fastest for how many there are (batch/kernel_choice.h):
// the full kernel, a narrower one, or scalar MD5 lane by lane, so that the
// last streams of a batch do not crawl through a mostly idle kernel. Each
// call runs as many blocks as the emptiest of its lanes holds; idle lanes
// of a call read a busy lane's data and their results are dropped.
#ifndef DLC_CHECKSUM_BATCH_LANE_SET_H_
#define DLC_CHECKSUM_BATCH_LANE_SET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/lane_file.h"
#include "dlc/failure.h"
#include "md5/kernels.h"

namespace dlc_checksum {

// One message to hash: the bytes before the file, the file's path (empty
// for none) and the salt. All three outlive the lane.
struct LaneJob {
  std::size_t id;
  const char* head;
  std::size_t head_size;
  const std::string* path;
  const char* salt;
  std::size_t salt_size;
  // A regular file was found at the path just before (DLCFile::open).
  bool seen_regular = false;
};

// What a lane set tells its owner, on the thread that runs it: of each
// job's end, and (FileEvents) of its file.
class LaneEvents : public FileEvents {
 public:
  virtual void finished(std::size_t id, const unsigned char* digest) = 0;
  // Why the job ended without a digest (its file is unavailable or could
  // not be read).
  virtual void failed(std::size_t id, ChecksumFailure failure) = 0;
};

class LaneSet {
 public:
  // Room past a lane's chunk for the salt and MD5's padding, so that both go
  // in right after the message's last bytes.
  static constexpr std::size_t kTailRoom = 128;

  // `chunk_size`: bytes read into a lane's buffer at a time. `files`: how
  // the jobs' files are opened and read (batch/lane_file.h).
  LaneSet(const MD5Kernel& kernel, std::size_t chunk_size, LaneEvents& events,
          FileRules files = {});
  ~LaneSet();
  LaneSet(const LaneSet&) = delete;
  LaneSet& operator=(const LaneSet&) = delete;

  unsigned active() const { return busy_lanes; }
  bool full() const { return busy_lanes == kernel.lanes; }
  // The variant the last round ran (for tests), null before the first.
  const MD5Kernel* last_variant() const { return variant_run; }

  // Puts a job in a free lane (full() must be false) and returns true. A job
  // that ends at once (its file is refused) is reported and leaves the lane
  // free. False: no descriptor for its file now (the budget is spent, or the
  // process is out of descriptors while others are open); the job is not
  // started, nothing is reported, and the caller tries again later.
  bool start(const LaneJob& job);
  // Runs the fastest variant over the blocks the busy lanes hold, then
  // refills or finishes lanes. Does nothing when no lane is busy.
  void advance() { advance(busy_lanes); }
  // The same over `most` of the busy lanes at most: the others wait, their
  // files open, until one of those run ends and a waiting one takes its
  // place (for a disk that reads fewer files at a time than are open).
  void advance(unsigned most);

 private:
  struct Lane;

  void refill(Lane& lane);
  void refill_or_fail(unsigned index);
  void end_lane(unsigned index);
  void fail_lane(unsigned index, ChecksumFailure failure);
  // The lane at `index` is free: the last busy one takes its place.
  void release(unsigned index);
  std::size_t available_blocks(const Lane& lane) const;
  void set_state(unsigned index, const std::uint32_t* words);
  void get_state(unsigned index, std::uint32_t* words) const;

  const MD5Kernel& kernel;
  const std::size_t chunk_size;
  const FileRules files;
  LaneEvents& events;
  std::vector<Lane> lanes;                   // the busy ones first
  std::vector<std::uint32_t> state;          // the kernel's rows: a, b, c, d
  std::vector<std::uint32_t> waiting_state;  // kept across a call, by lane
  std::vector<const unsigned char*> pointers;
  unsigned busy_lanes = 0;
  const MD5Kernel* variant_run = nullptr;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_BATCH_LANE_SET_H_
