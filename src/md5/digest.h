// MD5 as 16 bytes, for the add-on's own records (the salt's fingerprint,
// the verification cache's integrity), not for checksums, which go through
// the MD5 class and the kernels.
#ifndef DLC_CHECKSUM_MD5_DIGEST_H_
#define DLC_CHECKSUM_MD5_DIGEST_H_

#include <cstddef>
#include <cstdint>

#include "md5/constants.h"

namespace dlc_checksum::md5 {

// Fed in pieces, finished once.
class Digest {
 public:
  Digest();
  void update(const void* data, std::size_t length);
  void finish(unsigned char* out);

 private:
  std::uint32_t state[4];
  unsigned char pending[64];
  std::size_t pending_size = 0;
  std::uint64_t length = 0;
};

// One buffer at once.
void digest_of(const void* data, std::size_t length, unsigned char* out);

}  // namespace dlc_checksum::md5

#endif  // DLC_CHECKSUM_MD5_DIGEST_H_
