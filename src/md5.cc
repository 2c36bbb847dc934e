#include "md5.h"

#include <cstring>
#include <iostream>

#include "md5_kernels.h"

namespace {

// Per-step rotation amounts of RFC 1321, by round.
constexpr int S11 = 7, S12 = 12, S13 = 17, S14 = 22;
constexpr int S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr int S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr int S41 = 6, S42 = 10, S43 = 15, S44 = 21;

// First padding byte; the rest of the padding is zero.
constexpr unsigned char kPaddingStart = 0x80;
// Bytes of the bit count appended by finalize.
constexpr std::uint32_t kLengthSize = 8;
constexpr std::uint32_t kLengthOffset = MD5::kBlockSize - kLengthSize;

inline std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Little-endian load that compiles to one move on little-endian machines and
// needs no alignment.
inline std::uint32_t load_le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void store_le32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Keeps `a + x + t` computed before the round function joins it. Left alone,
// clang folds the constant into the dependency chain and GCC tuned for newer
// cores uses a three-operand lea there: one cycle more per step, about 15%.
// An empty asm that claims to change the value costs no instruction.
#if defined(__GNUC__)
#define MD5_SETTLE(value) __asm__("" : "+r"(value))
#else
#define MD5_SETTLE(value) static_cast<void>(value)
#endif

// The message word and the constant go into `a` first: they do not depend on
// the previous step, so they are off the critical path.
inline void step1(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t, int s) {
  a += x + t;
  MD5_SETTLE(a);
  a += ((c ^ d) & b) ^ d;
  a = rotl(a, s) + b;
}

// (b & d) | (c & ~d) as two additions: the terms share no bits, and `c & ~d`
// is ready before `b`, which leaves one addition on the critical path.
inline void step2(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t, int s) {
  a += x + t;
  MD5_SETTLE(a);
  a += (~d & c);
  MD5_SETTLE(a);  // or clang folds the two terms back into the select form
  a += (d & b);
  a = rotl(a, s) + b;
}

inline void step3(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t, int s) {
  a += x + t;
  MD5_SETTLE(a);
  a += b ^ c ^ d;
  a = rotl(a, s) + b;
}

inline void step4(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t, int s) {
  a += x + t;
  MD5_SETTLE(a);
  a += c ^ (b | ~d);
  a = rotl(a, s) + b;
}

// Compresses `blocks` consecutive 64-byte blocks into `state`. The chaining
// words stay in registers from block to block; storing them after each block
// and loading them again for the next costs about 5%.
void compress(std::uint32_t* state, const unsigned char* input, std::size_t blocks) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks > 0; --blocks, input += MD5::kBlockSize) {
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    // Each round loads its words afresh: kept from round to round, they
    // would not fit in registers and clang spills them to the stack.
    const unsigned char* x = input;
    auto w = [&x](int i) { return load_le32(x + 4 * i); };

    step1(a, b, c, d, w(0), 0xd76aa478, S11);
    step1(d, a, b, c, w(1), 0xe8c7b756, S12);
    step1(c, d, a, b, w(2), 0x242070db, S13);
    step1(b, c, d, a, w(3), 0xc1bdceee, S14);
    step1(a, b, c, d, w(4), 0xf57c0faf, S11);
    step1(d, a, b, c, w(5), 0x4787c62a, S12);
    step1(c, d, a, b, w(6), 0xa8304613, S13);
    step1(b, c, d, a, w(7), 0xfd469501, S14);
    step1(a, b, c, d, w(8), 0x698098d8, S11);
    step1(d, a, b, c, w(9), 0x8b44f7af, S12);
    step1(c, d, a, b, w(10), 0xffff5bb1, S13);
    step1(b, c, d, a, w(11), 0x895cd7be, S14);
    step1(a, b, c, d, w(12), 0x6b901122, S11);
    step1(d, a, b, c, w(13), 0xfd987193, S12);
    step1(c, d, a, b, w(14), 0xa679438e, S13);
    step1(b, c, d, a, w(15), 0x49b40821, S14);

    MD5_SETTLE(x);
    step2(a, b, c, d, w(1), 0xf61e2562, S21);
    step2(d, a, b, c, w(6), 0xc040b340, S22);
    step2(c, d, a, b, w(11), 0x265e5a51, S23);
    step2(b, c, d, a, w(0), 0xe9b6c7aa, S24);
    step2(a, b, c, d, w(5), 0xd62f105d, S21);
    step2(d, a, b, c, w(10), 0x02441453, S22);
    step2(c, d, a, b, w(15), 0xd8a1e681, S23);
    step2(b, c, d, a, w(4), 0xe7d3fbc8, S24);
    step2(a, b, c, d, w(9), 0x21e1cde6, S21);
    step2(d, a, b, c, w(14), 0xc33707d6, S22);
    step2(c, d, a, b, w(3), 0xf4d50d87, S23);
    step2(b, c, d, a, w(8), 0x455a14ed, S24);
    step2(a, b, c, d, w(13), 0xa9e3e905, S21);
    step2(d, a, b, c, w(2), 0xfcefa3f8, S22);
    step2(c, d, a, b, w(7), 0x676f02d9, S23);
    step2(b, c, d, a, w(12), 0x8d2a4c8a, S24);

    MD5_SETTLE(x);
    step3(a, b, c, d, w(5), 0xfffa3942, S31);
    step3(d, a, b, c, w(8), 0x8771f681, S32);
    step3(c, d, a, b, w(11), 0x6d9d6122, S33);
    step3(b, c, d, a, w(14), 0xfde5380c, S34);
    step3(a, b, c, d, w(1), 0xa4beea44, S31);
    step3(d, a, b, c, w(4), 0x4bdecfa9, S32);
    step3(c, d, a, b, w(7), 0xf6bb4b60, S33);
    step3(b, c, d, a, w(10), 0xbebfbc70, S34);
    step3(a, b, c, d, w(13), 0x289b7ec6, S31);
    step3(d, a, b, c, w(0), 0xeaa127fa, S32);
    step3(c, d, a, b, w(3), 0xd4ef3085, S33);
    step3(b, c, d, a, w(6), 0x04881d05, S34);
    step3(a, b, c, d, w(9), 0xd9d4d039, S31);
    step3(d, a, b, c, w(12), 0xe6db99e5, S32);
    step3(c, d, a, b, w(15), 0x1fa27cf8, S33);
    step3(b, c, d, a, w(2), 0xc4ac5665, S34);

    MD5_SETTLE(x);
    step4(a, b, c, d, w(0), 0xf4292244, S41);
    step4(d, a, b, c, w(7), 0x432aff97, S42);
    step4(c, d, a, b, w(14), 0xab9423a7, S43);
    step4(b, c, d, a, w(5), 0xfc93a039, S44);
    step4(a, b, c, d, w(12), 0x655b59c3, S41);
    step4(d, a, b, c, w(3), 0x8f0ccc92, S42);
    step4(c, d, a, b, w(10), 0xffeff47d, S43);
    step4(b, c, d, a, w(1), 0x85845dd1, S44);
    step4(a, b, c, d, w(8), 0x6fa87e4f, S41);
    step4(d, a, b, c, w(15), 0xfe2ce6e0, S42);
    step4(c, d, a, b, w(6), 0xa3014314, S43);
    step4(b, c, d, a, w(13), 0x4e0811a1, S44);
    step4(a, b, c, d, w(4), 0xf7537e82, S41);
    step4(d, a, b, c, w(11), 0xbd3af235, S42);
    step4(c, d, a, b, w(2), 0x2ad7d2bb, S43);
    step4(b, c, d, a, w(9), 0xeb86d391, S44);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

void report_misuse(const char* message) { std::cerr << message << std::endl; }

}  // namespace

const std::uint32_t kMD5InitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Same text as "%02x" for each byte, without the cost of a formatted print.
void md5_hex(const unsigned char* digest, char* out) {
  static const char kHexDigits[] = "0123456789abcdef";
  for (std::uint32_t i = 0; i < MD5::kDigestSize; ++i) {
    out[2 * i] = kHexDigits[digest[i] >> 4];
    out[2 * i + 1] = kHexDigits[digest[i] & 0x0f];
  }
  out[2 * MD5::kDigestSize] = '\0';
}

MD5::MD5() : finalized(false) {
  count[0] = count[1] = 0;
  std::memcpy(state, kMD5InitialState, sizeof state);
}

void MD5::update(const unsigned char* input, std::uint32_t length) {
  if (finalized) {
    report_misuse("MD5::update:  Can't update a finalized digest!");
    return;
  }
  if (length == 0) return;

  std::uint32_t index = (count[0] >> 3) % kBlockSize;
  const std::uint32_t bits = length << 3;
  count[0] += bits;
  if (count[0] < bits) ++count[1];
  count[1] += length >> 29;

  const std::uint32_t room = kBlockSize - index;
  std::uint32_t consumed = 0;
  if (length >= room) {
    std::memcpy(&buffer[index], input, room);
    transform(buffer);
    const std::uint32_t blocks = (length - room) / kBlockSize;
    compress(state, &input[room], blocks);
    consumed = room + blocks * kBlockSize;
    index = 0;
  }
  std::memcpy(&buffer[index], &input[consumed], length - consumed);
}

void MD5::update(std::istream& stream) {
  char chunk[kStreamChunk];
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
  unsigned char bit_count[kLengthSize];
  store_le32(bit_count, count[0]);
  store_le32(bit_count + 4, count[1]);

  static const unsigned char padding[kBlockSize] = {kPaddingStart};
  const std::uint32_t index = (count[0] >> 3) % kBlockSize;
  const std::uint32_t pad_length =
      index < kLengthOffset ? kLengthOffset - index : kBlockSize + kLengthOffset - index;
  update(padding, pad_length);
  update(bit_count, kLengthSize);

  for (int i = 0; i < 4; ++i) store_le32(&digest[4 * i], state[i]);
  finalized = true;
}

const char* MD5::hex_digest(char* out) const {
  if (!finalized) {
    report_misuse("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!");
    return "";
  }
  md5_hex(digest, out);
  return out;
}

void MD5::transform(const unsigned char* block) { compress(state, block, 1); }

// The scalar kernel of the multi-buffer engine: one lane, whose state rows
// are one word each, so the layout is that of MD5::state.
void md5_compress_scalar_lane(std::uint32_t* state, const unsigned char* const* data,
                              std::size_t blocks) {
  compress(state, data[0], blocks);
}
