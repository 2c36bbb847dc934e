/*
 * Implements the incremental MD5 class. update keeps a partial block in `buffer` and sends every
 * whole 64-byte block to md5::transform. finalize feeds the padding built from the bit count
 * through update, then writes the digest, and hex_digest renders it. Calls must come as updates,
 * then one finalize, then hex_digest; any call out of that order prints a message to standard
 * error and changes nothing.
 */
#include "md5/md5.h"

#include <cstring>
#include <iostream>

#include "md5/transform.h"

namespace dlc_checksum {
namespace {

void report_misuse(const char* message) { std::cerr << message << std::endl; }

}  // namespace

// Same text as "%02x" for each byte, without the cost of a formatted print.
void write_hex_digest(const unsigned char* digest, char* out) {
  static const char kDigitChars[] = "0123456789abcdef";
  for (std::uint32_t i = 0; i < md5::kDigestSize; ++i) {
    out[2 * i] = kDigitChars[digest[i] >> 4];
    out[2 * i + 1] = kDigitChars[digest[i] & 0x0f];
  }
  out[2 * md5::kDigestSize] = '\0';
}

MD5::MD5() : finalized(false) {
  count[0] = count[1] = 0;
  std::memcpy(state, md5::kInitialState, sizeof state);
}

void MD5::update(const unsigned char* input, std::uint32_t length) {
  if (finalized) {
    report_misuse("MD5::update:  Can't update a finalized digest!");
    return;
  }
  if (length == 0) return;

  // Bytes already waiting in `buffer`: count[0] counts bits, so after 100 bytes it is 800 and
  // index is 36.
  std::uint32_t index = (count[0] >> 3) % md5::kBlockSize;
  const std::uint32_t bits = length << 3;
  count[0] += bits;
  // The low word wrapped, so carry into the high word.
  if (count[0] < bits) ++count[1];
  // The bits of length * 8 that the 32-bit shift dropped.
  count[1] += length >> 29;

  const std::uint32_t room = md5::kBlockSize - index;
  std::uint32_t consumed = 0;
  // With index 36 and length 200: room is 28, the buffer fills and is compressed, then two whole
  // blocks are compressed from the input, consumed is 156 and the last 44 bytes go to buffer[0].
  if (length >= room) {
    std::memcpy(&buffer[index], input, room);
    md5::transform(state, buffer, 1);
    // The whole blocks that follow are compressed straight from the input.
    const std::uint32_t blocks = (length - room) / md5::kBlockSize;
    md5::transform(state, &input[room], blocks);
    consumed = room + blocks * md5::kBlockSize;
    index = 0;
  }
  std::memcpy(&buffer[index], &input[consumed], length - consumed);
}

void MD5::update(std::istream& stream) {
  char chunk[kStreamChunk];
  // The last read sets eof and may return fewer bytes, even none, which update ignores.
  while (stream.good()) {
    stream.read(chunk, kStreamChunk);
    update(reinterpret_cast<const unsigned char*>(chunk),
           static_cast<std::uint32_t>(stream.gcount()));
  }
}

void MD5::finalize() {
  if (finalized) {
    report_misuse("MD5::finalize:  Already finalized this digest!");
    return;
  }
  unsigned char padding[md5::kMaxPadding];
  // Captured before the padding goes through update, which adds to count.
  const std::uint64_t bits = static_cast<std::uint64_t>(count[1]) << 32 | count[0];
  update(padding, static_cast<std::uint32_t>(md5::write_padding(bits, padding)));
  md5::write_digest(state, digest);
  // Set only after the padding's update, which would otherwise be refused.
  finalized = true;
}

const char* MD5::hex_digest(char* out) const {
  if (!finalized) {
    report_misuse("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!");
    return "";
  }
  write_hex_digest(digest, out);
  return out;
}

}  // namespace dlc_checksum
