#include "batch/lane_set.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "batch/kernel_choice.h"
#include "dlc/dlc.h"
#include "dlc/feed_order.h"
#include "md5/constants.h"
#include "md5/md5.h"

namespace dlc_checksum {

struct LaneSet::Lane {
  LaneJob job{};
  FeedOrder order;
  // MD5's padding is in the buffer: the message ends with its last block.
  bool padded = true;
  LaneFile file;
  std::uint64_t length = 0;  // message bytes put into the buffer so far
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t filled = 0;    // bytes in the buffer
  std::size_t consumed = 0;  // bytes the kernel has taken, whole blocks
};

LaneSet::LaneSet(const MD5Kernel& kernel, std::size_t chunk_size, LaneEvents& events,
                 FileRules files)
    : kernel(kernel),
      chunk_size(chunk_size),
      files(files),
      events(events),
      lanes(kernel.lanes),
      state(4 * std::size_t{kernel.lanes}),
      waiting_state(4 * std::size_t{kernel.lanes}),
      pointers(kernel.lanes) {}

LaneSet::~LaneSet() = default;

void LaneSet::set_state(unsigned index, const std::uint32_t* words) {
  for (unsigned row = 0; row < 4; ++row) state[row * kernel.lanes + index] = words[row];
}

void LaneSet::get_state(unsigned index, std::uint32_t* words) const {
  for (unsigned row = 0; row < 4; ++row) words[row] = state[row * kernel.lanes + index];
}

std::size_t LaneSet::available_blocks(const Lane& lane) const {
  return (lane.filled - lane.consumed) / md5::kBlockSize;
}

void LaneSet::release(unsigned index) {
  const unsigned last = --busy_lanes;
  if (index == last) return;
  std::swap(lanes[index], lanes[last]);
  std::uint32_t words[4];
  get_state(last, words);
  set_state(index, words);
}

bool LaneSet::start(const LaneJob& job) {
  const unsigned index = busy_lanes;
  Lane& lane = lanes[index];
  // Made when first used: a thread may keep fewer streams busy than it has
  // lanes.
  if (!lane.buffer) lane.buffer.reset(new unsigned char[chunk_size + kTailRoom]);
  lane.job = job;
  lane.order = FeedOrder();
  lane.padded = false;
  lane.length = 0;
  lane.filled = lane.consumed = 0;
  set_state(index, md5::kInitialState);
  ++busy_lanes;
  try {
    const LaneFile::Opening opening =
        lane.file.open(files, events, job.id, *job.path, job.seen_regular);
    if (opening == LaneFile::Opening::kWait) {
      release(index);
      return false;
    }
    lane.order =
        FeedOrder(std::string_view(job.head, job.head_size), opening == LaneFile::Opening::kFile,
                  std::string_view(job.salt, job.salt_size));
    refill(lane);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    fail_lane(index, failure_being_handled());
  }
  return true;
}

// Moves the partial block left over to the front, then appends the
// message's next bytes, in the feed's order, up to the chunk size; at the
// end of the message, MD5's padding. The order's own bytes may run into the
// tail room, so that the salt goes in whole right after the file.
void LaneSet::refill(Lane& lane) {
  static_assert(kTailRoom >= DLC::kSaltSize + md5::kMaxPadding, "room for the salt and padding");
  unsigned char* buffer = lane.buffer.get();
  const std::size_t carry = lane.filled - lane.consumed;
  std::memmove(buffer, buffer + lane.consumed, carry);
  lane.filled = carry;
  lane.consumed = 0;
  // The padding follows the salt at once, in the tail room if need be.
  while (!lane.padded && (lane.filled < chunk_size || lane.order.done())) {
    if (lane.order.done()) {
      lane.filled += md5::write_padding(lane.length * 8, buffer + lane.filled);
      lane.padded = true;
    } else if (lane.order.file_due()) {
      const std::size_t got = lane.file.read(buffer + lane.filled, chunk_size - lane.filled);
      if (got == 0) lane.order.file_done();
      lane.filled += got;
      lane.length += got;
    } else {
      const std::string_view own = lane.order.own();
      const std::size_t room = chunk_size + kTailRoom - md5::kMaxPadding - lane.filled;
      const std::size_t piece = std::min(own.size(), room);
      std::memcpy(buffer + lane.filled, own.data(), piece);
      lane.filled += piece;
      lane.length += piece;
      lane.order.wrote_own(piece);
    }
  }
}

// A file that cannot be read ends its own message, no other: only running
// out of memory ends them all.
void LaneSet::refill_or_fail(unsigned index) {
  try {
    refill(lanes[index]);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    fail_lane(index, failure_being_handled());
  }
}

void LaneSet::end_lane(unsigned index) {
  std::uint32_t words[4];
  get_state(index, words);
  unsigned char digest[md5::kDigestSize];
  md5::write_digest(words, digest);
  const std::size_t id = lanes[index].job.id;
  release(index);
  events.finished(id, digest);
}

void LaneSet::fail_lane(unsigned index, ChecksumFailure failure) {
  Lane& lane = lanes[index];
  lane.file.failed();
  const std::size_t id = lane.job.id;
  release(index);
  events.failed(id, std::move(failure));
}

void LaneSet::advance(unsigned most) {
  const unsigned busy = std::min(busy_lanes, most);
  if (busy == 0) return;
  const MD5Kernel& variant = fastest_variant(kernel, busy);
  variant_run = &variant;
  // The variant writes the state of its whole width: lanes past `busy` in
  // the last group's width that wait keep theirs.
  const unsigned width_end = (busy + variant.lanes - 1) / variant.lanes * variant.lanes;
  const unsigned waiting_end = std::min(width_end, busy_lanes);
  for (unsigned i = busy; i < waiting_end; ++i) get_state(i, &waiting_state[4 * i]);
  // Calls of the variant over groups of its width; the last group's idle
  // lanes read the group's first lane.
  for (unsigned first = 0; first < busy; first += variant.lanes) {
    const unsigned end = std::min(first + variant.lanes, busy);
    std::size_t blocks = available_blocks(lanes[first]);
    for (unsigned i = first; i < end; ++i) blocks = std::min(blocks, available_blocks(lanes[i]));
    for (unsigned i = first; i < first + variant.lanes; ++i) {
      const Lane& lane = lanes[i < end ? i : first];
      pointers[i] = lane.buffer.get() + lane.consumed;
    }
    variant.compress(state.data() + first, kernel.lanes, pointers.data() + first, blocks);
    for (unsigned i = first; i < end; ++i) lanes[i].consumed += blocks * md5::kBlockSize;
  }
  for (unsigned i = busy; i < waiting_end; ++i) set_state(i, &waiting_state[4 * i]);
  // From the last lane run down: a lane that ends takes the last busy one's
  // place, which has been seen to already, or waits with blocks to hash.
  for (unsigned i = busy; i-- > 0;) {
    const Lane& lane = lanes[i];
    if (available_blocks(lane) > 0) continue;
    if (lane.padded) {
      end_lane(i);
    } else {
      refill_or_fail(i);
    }
  }
}

}  // namespace dlc_checksum
