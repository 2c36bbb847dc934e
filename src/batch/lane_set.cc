#include "batch/lane_set.h"

#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "dlc/dlc.h"
#include "dlc/dlc_file.h"
#include "md5/constants.h"
#include "md5/md5.h"

namespace dlc_checksum {
namespace {

enum class Stage { kHead, kFile, kSalt, kDone };

}  // namespace

struct LaneSet::Lane {
  bool busy = false;
  LaneJob job{};
  Stage stage = Stage::kDone;
  std::size_t head_fed = 0;
  std::unique_ptr<DLCFile> file;
  bool holds_file_slot = false;
  std::uint64_t length = 0;  // message bytes put into the buffer so far
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t filled = 0;    // bytes in the buffer
  std::size_t consumed = 0;  // bytes the kernel has taken, whole blocks
};

LaneSet::LaneSet(const MD5Kernel& kernel, std::size_t chunk_size, LaneEvents& events)
    : kernel(kernel),
      chunk_size(chunk_size),
      events(events),
      lanes(kernel.lanes),
      state(4 * std::size_t{kernel.lanes}),
      pointers(kernel.lanes) {
  for (Lane& lane : lanes) lane.buffer.reset(new unsigned char[chunk_size + kTailRoom]);
}

// A lane set ended early (a stop, memory that ran out) gives back the file
// slots of its busy lanes.
LaneSet::~LaneSet() {
  for (Lane& lane : lanes) close_file(lane);
}

void LaneSet::close_file(Lane& lane) {
  lane.file.reset();
  if (lane.holds_file_slot) events.release_file_slot();
  lane.holds_file_slot = false;
}

void LaneSet::set_state(unsigned index, const std::uint32_t* words) {
  for (unsigned row = 0; row < 4; ++row) state[row * kernel.lanes + index] = words[row];
}

void LaneSet::get_state(unsigned index, std::uint32_t* words) const {
  for (unsigned row = 0; row < 4; ++row) words[row] = state[row * kernel.lanes + index];
}

std::size_t LaneSet::available_blocks(const Lane& lane) const {
  return (lane.filled - lane.consumed) / md5::kBlockSize;
}

bool LaneSet::start(const LaneJob& job) {
  unsigned index = 0;
  while (lanes[index].busy) ++index;
  Lane& lane = lanes[index];
  if (!job.path->empty()) {
    if (!events.take_file_slot()) return false;
    lane.holds_file_slot = true;
  }
  lane.busy = true;
  lane.job = job;
  lane.stage = Stage::kHead;
  lane.head_fed = 0;
  lane.length = 0;
  lane.filled = lane.consumed = 0;
  set_state(index, md5::kInitialState);
  ++busy_lanes;
  try {
    if (!job.path->empty()) {
      lane.file.reset(new DLCFile());
      if (lane.file->open(*job.path, events.require_file(), events.wants_file_identity())) {
        events.opened(job.id, lane.file->size());
      } else {
        close_file(lane);
      }
    }
    refill(lane);
  } catch (const FileResourceError& error) {
    if (error.out_of_descriptors && events.others_hold_files()) {
      // Others' files will close: this job waits for their descriptors.
      close_file(lane);
      lane.busy = false;
      --busy_lanes;
      return false;
    }
    fail_lane(lane, failure_being_handled());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    fail_lane(lane, failure_being_handled());
  }
  return true;
}

// Moves the partial block left over to the front, then appends the
// message's next bytes up to the chunk size; at the end of the message, the
// salt and the padding.
void LaneSet::refill(Lane& lane) {
  static_assert(kTailRoom >= DLC::kSaltSize + md5::kMaxPadding, "room for the salt and padding");
  unsigned char* buffer = lane.buffer.get();
  const std::size_t carry = lane.filled - lane.consumed;
  std::memmove(buffer, buffer + lane.consumed, carry);
  lane.filled = carry;
  lane.consumed = 0;
  while (lane.filled < chunk_size && lane.stage != Stage::kDone) {
    switch (lane.stage) {
      case Stage::kHead: {
        std::size_t piece = lane.job.head_size - lane.head_fed;
        if (piece > chunk_size - lane.filled) piece = chunk_size - lane.filled;
        std::memcpy(buffer + lane.filled, lane.job.head + lane.head_fed, piece);
        lane.head_fed += piece;
        lane.filled += piece;
        lane.length += piece;
        if (lane.head_fed == lane.job.head_size)
          lane.stage = lane.file ? Stage::kFile : Stage::kSalt;
        break;
      }
      case Stage::kFile: {
        const std::size_t got = lane.file->read(buffer + lane.filled, chunk_size - lane.filled);
        if (got == 0) {
          if (const platform::FileIdentity* identity = lane.file->unchanged_identity()) {
            events.file_unchanged(lane.job.id, *identity);
          }
          events.file_closed(lane.job.id, lane.file->size(), lane.file->fed());
          close_file(lane);
          lane.stage = Stage::kSalt;
        } else {
          lane.filled += got;
          lane.length += got;
          events.read(lane.job.id, got);
        }
        break;
      }
      case Stage::kSalt: {
        std::memcpy(buffer + lane.filled, lane.job.salt, lane.job.salt_size);
        lane.filled += lane.job.salt_size;
        lane.length += lane.job.salt_size;
        lane.filled += md5::write_padding(lane.length * 8, buffer + lane.filled);
        lane.stage = Stage::kDone;
        break;
      }
      case Stage::kDone:
        break;
    }
  }
}

// A file that cannot be read ends its own message, no other: only running
// out of memory ends them all.
void LaneSet::refill_or_fail(Lane& lane) {
  try {
    refill(lane);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    fail_lane(lane, failure_being_handled());
  }
}

void LaneSet::end_lane(Lane& lane, unsigned index) {
  std::uint32_t words[4];
  get_state(index, words);
  unsigned char digest[MD5::kDigestSize];
  for (unsigned i = 0; i < MD5::kDigestSize; ++i)
    digest[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
  lane.busy = false;
  --busy_lanes;
  events.finished(lane.job.id, digest);
}

void LaneSet::fail_lane(Lane& lane, ChecksumFailure failure) {
  if (lane.file) events.file_closed(lane.job.id, lane.file->size(), lane.file->fed());
  close_file(lane);
  lane.busy = false;
  --busy_lanes;
  events.failed(lane.job.id, std::move(failure));
}

void LaneSet::advance() {
  if (busy_lanes == 0) return;
  std::size_t blocks = 0;
  const unsigned char* busy_data = nullptr;
  for (const Lane& lane : lanes) {
    if (!lane.busy) continue;
    const std::size_t available = available_blocks(lane);
    if (busy_data == nullptr || available < blocks) blocks = available;
    busy_data = lane.buffer.get() + lane.consumed;
  }
  for (unsigned i = 0; i < kernel.lanes; ++i) {
    const Lane& lane = lanes[i];
    pointers[i] = lane.busy ? lane.buffer.get() + lane.consumed : busy_data;
  }
  kernel.compress(state.data(), kernel.lanes, pointers.data(), blocks);

  for (unsigned i = 0; i < kernel.lanes; ++i) {
    Lane& lane = lanes[i];
    if (!lane.busy) continue;
    lane.consumed += blocks * md5::kBlockSize;
    if (available_blocks(lane) > 0) continue;
    if (lane.stage == Stage::kDone) {
      end_lane(lane, i);
      continue;
    }
    refill_or_fail(lane);
  }
}

void LaneSet::finish_scalar() {
  for (unsigned i = 0; i < kernel.lanes; ++i) {
    Lane& lane = lanes[i];
    if (!lane.busy) continue;
    std::uint32_t words[4];
    get_state(i, words);
    while (lane.busy) {
      const unsigned char* data = lane.buffer.get() + lane.consumed;
      const std::size_t blocks = available_blocks(lane);
      kScalarKernel.compress(words, 1, &data, blocks);
      lane.consumed += blocks * md5::kBlockSize;
      set_state(i, words);
      if (lane.stage == Stage::kDone) {
        end_lane(lane, i);
      } else if (events.stop_requested()) {
        return;
      } else {
        refill_or_fail(lane);
      }
    }
  }
}

}  // namespace dlc_checksum
