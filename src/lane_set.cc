/*
 * Hashes several DLC messages at once through a multi-lane MD5 kernel. Each Lane holds one job's
 * buffer, stage and open file; refill writes the head, the file's bytes, then the salt and MD5
 * padding into that buffer. round compresses the same number of whole blocks in every busy lane,
 * then ends or refills the lanes that ran dry, and finish_scalar completes what is left one lane
 * at a time. Results, failures and file progress leave through LaneEvents.
 */
#include "lane_set.h"

#include <cstring>
#include <exception>
#include <new>
#include <utility>

namespace {

constexpr std::size_t kBlock = 64;
// Room past the chunk for the salt and MD5's padding (at most 72 bytes), so
// that both go in right after the message's last bytes.
constexpr std::size_t kTailRoom = 128;
// MD5 padding: a 0x80 byte, zeros until 56 bytes into a block, then the bit length in the last 8.
constexpr unsigned char kPaddingStart = 0x80;
constexpr std::size_t kLengthOffset = 56;

enum class Stage { kHead, kFile, kSalt, kDone };

}  // namespace

// One message in flight; consumed stays a multiple of kBlock, and the bytes between consumed and
// filled are not yet compressed.
struct LaneSet::Lane {
  bool busy = false;
  LaneJob job{};
  Stage stage = Stage::kDone;
  std::size_t head_fed = 0;
  std::unique_ptr<DlcFile> file;
  std::uint64_t length = 0;  // message bytes put into the buffer so far
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t filled = 0;    // bytes in the buffer
  std::size_t consumed = 0;  // bytes the kernel has taken, whole blocks
};

LaneSet::LaneSet(const MD5Kernel& kernel, std::size_t chunk, LaneEvents& events)
    : kernel_(kernel),
      chunk_(chunk),
      events_(events),
      lanes_(kernel.lanes),
      state_(4 * std::size_t{kernel.lanes}),
      pointers_(kernel.lanes) {
  for (Lane& lane : lanes_) lane.buffer.reset(new unsigned char[chunk_ + kTailRoom]);
}

LaneSet::~LaneSet() = default;

void LaneSet::set_state(unsigned index, const std::uint32_t* words) {
  // Row by row across lanes, as the kernel reads it: with 4 lanes, lane 2's words sit at 2, 6, 10
  // and 14.
  for (unsigned row = 0; row < 4; ++row) state_[row * kernel_.lanes + index] = words[row];
}

void LaneSet::get_state(unsigned index, std::uint32_t* words) const {
  for (unsigned row = 0; row < 4; ++row) words[row] = state_[row * kernel_.lanes + index];
}

std::size_t LaneSet::available_blocks(const Lane& lane) const {
  return (lane.filled - lane.consumed) / kBlock;
}

void LaneSet::start(const LaneJob& job) {
  // Takes the first free lane; a caller must start a job only while one is free.
  unsigned index = 0;
  while (lanes_[index].busy) ++index;
  Lane& lane = lanes_[index];
  lane.busy = true;
  lane.job = job;
  lane.stage = Stage::kHead;
  lane.head_fed = 0;
  lane.length = 0;
  lane.filled = lane.consumed = 0;
  set_state(index, kMD5InitialState);
  ++active_;
  try {
    // An empty path means a message of head and salt alone; so does an unavailable file that is
    // not required.
    if (!job.path->empty()) {
      lane.file.reset(new DlcFile());
      if (lane.file->open(*job.path, events_.require_file())) {
        events_.opened(job.id, lane.file->size());
      } else {
        lane.file.reset();
      }
    }
    refill(lane);
  } catch (const std::bad_alloc&) {
    // Memory exhaustion reaches the caller; any other failure from open or the first refill ends
    // this lane alone, already counted in active_.
    throw;
  } catch (const std::exception&) {
    fail_lane(lane, failure_being_handled());
  }
}

// Moves the partial block left over to the front, then appends the
// message's next bytes up to the chunk size; at the end of the message, the
// salt and the padding.
void LaneSet::refill(Lane& lane) {
  unsigned char* buffer = lane.buffer.get();
  const std::size_t carry = lane.filled - lane.consumed;
  std::memmove(buffer, buffer + lane.consumed, carry);
  lane.filled = carry;
  lane.consumed = 0;
  // Stops once the chunk is full or the padding is written; the salt and padding may run past
  // chunk_ into kTailRoom.
  while (lane.filled < chunk_ && lane.stage != Stage::kDone) {
    switch (lane.stage) {
      case Stage::kHead: {
        std::size_t piece = lane.job.head_size - lane.head_fed;
        if (piece > chunk_ - lane.filled) piece = chunk_ - lane.filled;
        std::memcpy(buffer + lane.filled, lane.job.head + lane.head_fed, piece);
        lane.head_fed += piece;
        lane.filled += piece;
        lane.length += piece;
        if (lane.head_fed == lane.job.head_size)
          lane.stage = lane.file ? Stage::kFile : Stage::kSalt;
        break;
      }
      case Stage::kFile: {
        const std::size_t got = lane.file->read(buffer + lane.filled, chunk_ - lane.filled);
        if (got == 0) {
          events_.file_closed(lane.job.id, lane.file->size(), lane.file->fed());
          lane.file.reset();
          lane.stage = Stage::kSalt;
        } else {
          lane.filled += got;
          lane.length += got;
          events_.read(lane.job.id, got);
        }
        break;
      }
      case Stage::kSalt: {
        std::memcpy(buffer + lane.filled, lane.job.salt, lane.job.salt_size);
        lane.filled += lane.job.salt_size;
        lane.length += lane.job.salt_size;
        // A message whose last byte lands at offset 100 gets 0x80 at 100, zeros up to 120 (56 into
        // the second block), and the length up to 128: two whole blocks.
        buffer[lane.filled++] = kPaddingStart;
        while (lane.filled % kBlock != kLengthOffset) buffer[lane.filled++] = 0;
        const std::uint64_t bits = lane.length * 8;
        // The bit count, least significant byte first, as MD5 stores it.
        for (int i = 0; i < 8; ++i)
          buffer[lane.filled++] = static_cast<unsigned char>(bits >> (8 * i));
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
  unsigned char digest[16];
  // Each state word gives four digest bytes, low byte first: byte 5 is bits 8 to 15 of word 1.
  for (int i = 0; i < 16; ++i)
    digest[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
  lane.busy = false;
  --active_;
  events_.finished(lane.job.id, digest);
}

void LaneSet::fail_lane(Lane& lane, ChecksumFailure failure) {
  // A file still open is reported closed, with its size and the bytes read, before the lane is
  // freed.
  if (lane.file) events_.file_closed(lane.job.id, lane.file->size(), lane.file->fed());
  lane.file.reset();
  lane.busy = false;
  --active_;
  events_.failed(lane.job.id, std::move(failure));
}

void LaneSet::round() {
  if (active_ == 0) return;
  std::size_t blocks = 0;
  const unsigned char* busy_data = nullptr;
  for (const Lane& lane : lanes_) {
    if (!lane.busy) continue;
    const std::size_t available = available_blocks(lane);
    // blocks ends as the smallest count among busy lanes, so no lane is compressed past its filled
    // bytes.
    if (busy_data == nullptr || available < blocks) blocks = available;
    busy_data = lane.buffer.get() + lane.consumed;
  }
  for (unsigned i = 0; i < kernel_.lanes; ++i) {
    const Lane& lane = lanes_[i];
    // Idle lanes read a busy lane's data so the kernel touches valid memory; their state is
    // discarded, as start resets it.
    pointers_[i] = lane.busy ? lane.buffer.get() + lane.consumed : busy_data;
  }
  kernel_.compress(state_.data(), pointers_.data(), blocks);

  for (unsigned i = 0; i < kernel_.lanes; ++i) {
    Lane& lane = lanes_[i];
    if (!lane.busy) continue;
    lane.consumed += blocks * kBlock;
    if (available_blocks(lane) > 0) continue;
    if (lane.stage == Stage::kDone) {
      end_lane(lane, i);
      continue;
    }
    refill_or_fail(lane);
  }
}

void LaneSet::finish_scalar() {
  for (unsigned i = 0; i < kernel_.lanes; ++i) {
    Lane& lane = lanes_[i];
    if (!lane.busy) continue;
    std::uint32_t words[4];
    get_state(i, words);
    while (lane.busy) {
      const unsigned char* data = lane.buffer.get() + lane.consumed;
      const std::size_t blocks = available_blocks(lane);
      kScalarKernel.compress(words, &data, blocks);
      lane.consumed += blocks * kBlock;
      set_state(i, words);
      if (lane.stage == Stage::kDone) {
        end_lane(lane, i);
      } else if (events_.stop_requested()) {
        // The state is already stored back, so an interrupted lane keeps its progress in state_.
        return;
      } else {
        refill_or_fail(lane);
      }
    }
  }
}
