// Incremental MD5 (RFC 1321) with lowercase hexadecimal output.
//
// One object digests one message: construct, update any number of times,
// finalize once, then read hex_digest as often as needed. Misuse is reported
// on the standard error stream and otherwise ignored; nothing is thrown and
// nothing is allocated on the heap.
#ifndef DLC_CHECKSUM_MD5_MD5_H_
#define DLC_CHECKSUM_MD5_MD5_H_

#include <cstdint>
#include <istream>

#include "md5/constants.h"

namespace dlc_checksum {

// The specified MD5 interface: a digest fed in pieces or from a stream, with
// its own messages for misuse. The batch's lanes use the kernels
// (kernels.h) instead; this class serves the single DLC and createChecksum.
class MD5 {
 public:
  // Size of the buffer that hex_digest writes: two digits a byte and a zero.
  static constexpr std::uint32_t kHexSize = md5::kHexDigits + 1;
  // Chunk size of the stream form of update.
  static constexpr std::uint32_t kStreamChunk = 1024;

  MD5();
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  void update(const unsigned char* input, std::uint32_t length);
  // Feeds everything that can still be read from the stream, in chunks of
  // kStreamChunk bytes, while the stream is good.
  void update(std::istream& stream);
  void finalize();
  // Writes the digest as 32 lowercase hex digits and a zero into `out`
  // (at least kHexSize bytes) and returns it; before finalize, returns "".
  const char* hex_digest(char* out) const;

 private:
  std::uint32_t state[4];
  std::uint32_t count[2];  // bits fed so far, low word first
  unsigned char buffer[md5::kBlockSize];
  unsigned char digest[md5::kDigestSize];
  bool finalized;
};

// Writes `digest` (md5::kDigestSize bytes) as lowercase hex digits and a
// zero into `out` (MD5::kHexSize bytes).
void write_hex_digest(const unsigned char* digest, char* out);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_MD5_MD5_H_
