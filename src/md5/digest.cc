/*
 * Computes MD5 incrementally: update compresses whole 64-byte blocks and keeps the remainder in
 * pending, and finish pads that remainder with the bit count and writes the 16-byte digest.
 */
#include "md5/digest.h"

#include <cstring>

#include "md5/constants.h"
#include "md5/transform.h"

namespace dlc_checksum::md5 {

Digest::Digest() { std::memcpy(state, kInitialState, sizeof state); }

void Digest::update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  length += size;
  if (pending_size > 0) {
    // Takes only what completes the pending block; if the input falls short, nothing is compressed
    // yet.
    const std::size_t take = size < kBlockSize - pending_size ? size : kBlockSize - pending_size;
    std::memcpy(pending + pending_size, bytes, take);
    pending_size += take;
    bytes += take;
    size -= take;
    if (pending_size < kBlockSize) return;
    transform(state, pending, 1);
    pending_size = 0;
  }
  const std::size_t whole = size / kBlockSize;
  transform(state, bytes, whole);
  pending_size = size - whole * kBlockSize;
  std::memcpy(pending, bytes + whole * kBlockSize, pending_size);
}

void Digest::finish(unsigned char* out) {
  unsigned char tail[2 * kBlockSize];
  std::memcpy(tail, pending, pending_size);
  // Pending plus padding always fills whole blocks: 64 bytes below 56 pending, else 128 (60
  // pending + 68 padding).
  const std::size_t padded = pending_size + write_padding(length * 8, tail + pending_size);
  transform(state, tail, padded / kBlockSize);
  write_digest(state, out);
}

void digest_of(const void* data, std::size_t size, unsigned char* out) {
  Digest digest;
  digest.update(data, size);
  digest.finish(out);
}

}  // namespace dlc_checksum::md5
