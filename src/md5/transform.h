// The compression function of RFC 1321 on one stream: the scalar MD5 that
// the MD5 class and the scalar kernel run.
#ifndef DLC_CHECKSUM_MD5_TRANSFORM_H_
#define DLC_CHECKSUM_MD5_TRANSFORM_H_

#include <cstddef>
#include <cstdint>

namespace dlc_checksum::md5 {

// Compresses `count` consecutive 64-byte blocks into the four chaining
// words of `state`.
void transform(std::uint32_t* state, const unsigned char* blocks, std::size_t count);

}  // namespace dlc_checksum::md5

#endif  // DLC_CHECKSUM_MD5_TRANSFORM_H_
