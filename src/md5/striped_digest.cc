/*
 * Computes the striped digest. update cuts input into rows of kRow bytes, keeping a partial row in
 * `pending`. compress hands a row's 16 stripes to the kernel, which advances the lanes' chaining
 * words in `state`. finish zero-pads and compresses a last partial row, then hashes every lane's
 * chaining words and the byte length with a Digest. The kernel is fixed at construction by
 * variant_for_stripes.
 */
#include "md5/striped_digest.h"

#include <cstring>

#include "md5/constants.h"
#include "md5/digest.h"

namespace dlc_checksum::md5 {
namespace {

// The kernel's variant that fills kLanes lanes in one call, else one that
// fills them in a few (the scalar kernel: one a call).
const MD5Kernel& variant_for_stripes(const MD5Kernel& kernel) {
  if (kernel.lanes == StripedDigest::kLanes) return kernel;
  if (kernel.narrow != nullptr && kernel.narrow->lanes == StripedDigest::kLanes) {
    return *kernel.narrow;
  }
  // A kernel whose lane count divides kLanes is called kLanes / lanes times a row: an 8-lane
  // kernel, twice.
  if (StripedDigest::kLanes % kernel.lanes == 0) return kernel;
  return kScalarKernel;
}

}  // namespace

StripedDigest::StripedDigest() : StripedDigest(choose_md5_kernel(nullptr)) {}

StripedDigest::StripedDigest(const MD5Kernel& chosen)
    : kernel(&variant_for_stripes(chosen)), pending(new unsigned char[kRow]) {
  // Every lane starts from MD5's initial chaining words, row r holding kInitialState[r] in each of
  // its kLanes words.
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t lane = 0; lane < kLanes; ++lane)
      state[row * kLanes + lane] = kInitialState[row];
  }
}

void StripedDigest::compress(const unsigned char* row) {
  const unsigned char* stripes[kLanes];
  // Lane i reads the i-th kStripe bytes of the row, 64 blocks of it a call.
  for (std::size_t lane = 0; lane < kLanes; ++lane) stripes[lane] = row + lane * kStripe;
  for (std::size_t first = 0; first < kLanes; first += kernel->lanes) {
    // Offsetting `state` by `first` with stride kLanes points the kernel at words first onward of
    // each of the four rows.
    kernel->compress(state + first, kLanes, stripes + first, kStripe / kBlockSize);
  }
}

void StripedDigest::update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  length += size;
  if (pending_size > 0) {
    const std::size_t take = size < kRow - pending_size ? size : kRow - pending_size;
    std::memcpy(pending.get() + pending_size, bytes, take);
    pending_size += take;
    bytes += take;
    size -= take;
    // The row is still short; nothing is compressed until it fills.
    if (pending_size < kRow) return;
    compress(pending.get());
    pending_size = 0;
  }
  // Whole rows are compressed straight from the input, without a copy.
  for (; size >= kRow; bytes += kRow, size -= kRow) compress(bytes);
  std::memcpy(pending.get(), bytes, size);
  pending_size = size;
}

void StripedDigest::finish(unsigned char* out) {
  // An empty record, or one a whole number of rows long, adds no padded row; the length hashed
  // below tells real zeros from padding.
  if (pending_size > 0) {
    std::memset(pending.get() + pending_size, 0, kRow - pending_size);
    compress(pending.get());
    pending_size = 0;
  }
  Digest lanes;
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    const std::uint32_t words[4] = {state[lane], state[kLanes + lane], state[2 * kLanes + lane],
                                    state[3 * kLanes + lane]};
    unsigned char bytes[kDigestSize];
    write_digest(words, bytes);
    lanes.update(bytes, sizeof bytes);
  }
  unsigned char size[8];
  // The byte length as 8 bytes, little-endian.
  for (int i = 0; i < 8; ++i) size[i] = static_cast<unsigned char>(length >> (8 * i));
  lanes.update(size, sizeof size);
  lanes.finish(out);
}

}  // namespace dlc_checksum::md5
