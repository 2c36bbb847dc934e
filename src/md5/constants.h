// The constants of RFC 1321, written once: the chaining words every message
// starts from, the 64 steps' additive constants, rotations and message-word
// schedule, the padding that ends every message and the digest the last
// chaining words make. For the hashing room, and for the lane set, which
// lays messages out for the kernels itself.
#ifndef DLC_CHECKSUM_MD5_CONSTANTS_H_
#define DLC_CHECKSUM_MD5_CONSTANTS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dlc_checksum::md5 {

inline constexpr std::size_t kBlockSize = 64;
// A digest's bytes, and its lowercase hex digits.
inline constexpr std::size_t kDigestSize = 16;
inline constexpr std::size_t kHexDigits = 2 * kDigestSize;

inline constexpr std::uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// The sine-derived constants, one a step.
inline constexpr std::uint32_t kStepConstant[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left rotations, one a step: four amounts a round, repeated.
inline constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// The message word each step adds.
inline constexpr int kWord[64] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                  1, 6, 11, 0,  5,  10, 15, 4,  9,  14, 3,  8,  13, 2,  7,  12,
                                  5, 8, 11, 14, 1,  4,  7,  10, 13, 0,  3,  6,  9,  12, 15, 2,
                                  0, 7, 14, 5,  12, 3,  10, 1,  8,  15, 6,  13, 4,  11, 2,  9};

// The longest padding: 0x80, 63 zero bytes and the 8-byte length.
inline constexpr std::size_t kMaxPadding = 72;

// Writes the padding of a message of `bit_count` bits at `out` (0x80, zero
// bytes up to 56 modulo 64, then the bit count modulo 2^64, low byte first)
// and returns its length, 9 to kMaxPadding bytes.
inline std::size_t write_padding(std::uint64_t bit_count, unsigned char* out) {
  const std::size_t index = static_cast<std::size_t>(bit_count >> 3) % kBlockSize;
  const std::size_t fill = index < 56 ? 56 - index : 120 - index;
  out[0] = 0x80;
  std::memset(out + 1, 0, fill - 1);
  for (std::size_t i = 0; i < 8; ++i)
    out[fill + i] = static_cast<unsigned char>(bit_count >> (8 * i));
  return fill + 8;
}

// Writes the digest of the chaining words `state` (a, b, c, d) at `out`:
// kDigestSize bytes, each word low byte first.
inline void write_digest(const std::uint32_t* state, unsigned char* out) {
  for (std::size_t i = 0; i < kDigestSize; ++i) {
    out[i] = static_cast<unsigned char>(state[i / 4] >> (8 * (i % 4)));
  }
}

}  // namespace dlc_checksum::md5

#endif  // DLC_CHECKSUM_MD5_CONSTANTS_H_
