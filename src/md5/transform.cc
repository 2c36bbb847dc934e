#include "md5/transform.h"

#include <cstring>
#include <utility>

#include "md5/constants.h"

namespace dlc_checksum::md5 {
namespace {

// Every helper below is inlined into the loop, as an optimised build does
// anyway: a sanitized build (-O1) left them calls, the chaining words went
// through memory, and each access was checked.
#if defined(__GNUC__)
#define MD5_INLINE __attribute__((always_inline)) inline
#else
#define MD5_INLINE inline
#endif

MD5_INLINE std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Little-endian load, needing no alignment. On a little-endian machine it
// is one 4-byte load as written: optimisers merge the byte form into one
// too, but a sanitized build checks each of its four loads first, and there
// hashing took up to three times as long.
MD5_INLINE std::uint32_t load_le32(const unsigned char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
#else
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
#endif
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

// Step i of the 64. The message word and the constant go into `a` first:
// they do not depend on the previous step, so they are off the critical
// path.
template <int i>
MD5_INLINE void step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                     const unsigned char* x) {
  a += load_le32(x + 4 * kWord[i]) + kStepConstant[i];
  MD5_SETTLE(a);
  if constexpr (i < 16) {
    a += ((c ^ d) & b) ^ d;
  } else if constexpr (i < 32) {
    // (b & d) | (c & ~d) as two additions: the terms share no bits, and
    // `c & ~d` is ready before `b`, which leaves one addition on the
    // critical path.
    a += (~d & c);
    MD5_SETTLE(a);  // or clang folds the two terms back into the select form
    a += (d & b);
  } else if constexpr (i < 48) {
    a += b ^ c ^ d;
  } else {
    a += c ^ (b | ~d);
  }
  a = rotl(a, kShift[i]) + b;
}

// Steps i to i + 3, the chaining words taking their turns as RFC 1321
// writes them. Each round loads its words afresh: kept from round to round,
// they would not fit in registers and clang spills them to the stack.
template <int i>
MD5_INLINE void four_steps(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                           const unsigned char*& x) {
  if constexpr (i > 0 && i % 16 == 0) MD5_SETTLE(x);
  step<i>(a, b, c, d, x);
  step<i + 1>(d, a, b, c, x);
  step<i + 2>(c, d, a, b, x);
  step<i + 3>(b, c, d, a, x);
}

template <int... group>
MD5_INLINE void all_steps(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                          const unsigned char* x, std::integer_sequence<int, group...>) {
  (four_steps<4 * group>(a, b, c, d, x), ...);
}

}  // namespace

// The chaining words stay in registers from block to block; storing them
// after each block and loading them again for the next costs about 5%.
void transform(std::uint32_t* state, const unsigned char* blocks, std::size_t count) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; count > 0; --count, blocks += kBlockSize) {
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    all_steps(a, b, c, d, blocks, std::make_integer_sequence<int, 16>());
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

}  // namespace dlc_checksum::md5
