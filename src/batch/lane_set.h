// Several DLC messages hashed side by side in the lanes of one multi-buffer
// MD5 kernel. Each lane writes its message in the feed's one order
// (dlc/feed_order.h: the head, the file's bytes, which it reads, the salt),
// then MD5's padding, through a buffer of its own, refilled as the kernel
// consumes it.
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

#include "dlc/failure.h"
#include "md5/kernels.h"
#include "platform/identity.h"

namespace dlc_checksum {

class FilesSeen;  // dlc/dlc_file.h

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

// What a lane set tells its owner, on the thread that runs it.
class LaneEvents {
 public:
  virtual ~LaneEvents() = default;
  virtual bool stop_requested() const = 0;
  virtual bool require_file() const = 0;
  // The owner's budget of open files: a lane takes a slot before it opens
  // its file and gives it back once the file is closed. False: none free
  // now. Unbounded unless the owner says otherwise.
  virtual bool take_file_slot() { return true; }
  virtual void release_file_slot() {}
  // Whether files other than the caller's own were open under the budget
  // at any moment since `mark` (file_slot_mark() just before the caller
  // took its slot): running out of descriptors then means waiting for
  // those, which may have closed already by the time the caller asks.
  struct SlotMark {
    std::uint64_t taken = 0;
    std::uint64_t released = 0;
  };
  virtual SlotMark file_slot_mark() const { return {}; }
  virtual bool others_held_files_since(const SlotMark& mark) const {
    static_cast<void>(mark);
    return false;
  }
  // Files whose times are not after this (nanoseconds since 1970) are the
  // owner's to be told of when read unchanged (DLCFile::open); 0: none.
  virtual std::int64_t keep_file_identity_before() const { return 0; }
  // What this thread learnt of the files it opened (DLCFile::open); null:
  // nothing kept.
  virtual FilesSeen* files_seen() { return nullptr; }
  // The job's file was read whole, unchanged since its open, on a file
  // system that reports changes (dlc/dlc_file.h): its identity.
  virtual void file_unchanged(std::size_t id, const platform::FileIdentity& identity) {
    static_cast<void>(id);
    static_cast<void>(identity);
  }
  // The job's file was opened with this size.
  virtual void opened(std::size_t id, std::uint64_t size) = 0;
  // Around every read of a file: the owner may make the read wait (a
  // background batch's pacing). True from before_read: read this file
  // without readahead from now on.
  virtual bool before_read() { return false; }
  virtual void after_read() {}
  // Bytes of the job's file read into its lane.
  virtual void read(std::size_t id, std::uint64_t bytes) = 0;
  // The file ended, whole or not: the job's file read `fed` bytes in all.
  virtual void file_closed(std::size_t id, std::uint64_t size, std::uint64_t fed) = 0;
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

  // `chunk_size`: bytes read into a lane's buffer at a time. `read_ahead`:
  // after each read of a file, that many bytes after it are asked for
  // ahead (platform::ReadOnlyFile::advise_will_need), so that the disk reads
  // them while the lanes hash: for files read one after another from a
  // disk. 0: none.
  LaneSet(const MD5Kernel& kernel, std::size_t chunk_size, LaneEvents& events,
          std::size_t read_ahead = 0);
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
  std::size_t read_file(Lane& lane, unsigned char* into, std::size_t capacity);
  void close_file(Lane& lane);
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
  const std::size_t read_ahead;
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
