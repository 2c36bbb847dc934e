// The 64 steps of MD5 written once for any vector width, for the kernel
// files only: each includes it under its own instruction-set flags. Every
// name here has internal linkage, so no function built with one set of flags
// can be merged with its twin built with another.
//
// V supplies: `reg`, `kWidth` (lanes per register), load/store of a row of
// state, `set1`, `add`, the four round functions F, G, H and I, `rotl<s>`,
// and `load_words`, which reads one 64-byte block of each of kWidth lanes
// and transposes it into sixteen registers (word k of every lane in
// register k).
#ifndef DLC_CHECKSUM_MD5_LANES_ROUNDS_H_
#define DLC_CHECKSUM_MD5_LANES_ROUNDS_H_

#include <cstddef>
#include <cstdint>

namespace {

// The sine-derived constants of RFC 1321, one a step.
constexpr std::uint32_t kStepConstants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Groups of kWidth lanes run interleaved: vector additions take more than
// one cycle, and one group alone would wait on its own dependency chain.
template <class V, int kGroups>
inline void md5_lanes_compress(std::uint32_t* state, const unsigned char* const* data,
                               std::size_t blocks) {
  using R = typename V::reg;
  constexpr int kLanes = V::kWidth * kGroups;
  R a[kGroups], b[kGroups], c[kGroups], d[kGroups];
  for (int g = 0; g < kGroups; ++g) {
    a[g] = V::load(state + 0 * kLanes + g * V::kWidth);
    b[g] = V::load(state + 1 * kLanes + g * V::kWidth);
    c[g] = V::load(state + 2 * kLanes + g * V::kWidth);
    d[g] = V::load(state + 3 * kLanes + g * V::kWidth);
  }
  // Each constant broadcast once a call, then read as a memory operand:
  // built inside the loop, it would cost a move and a broadcast a step.
  R constants[64];
  for (int i = 0; i < 64; ++i) constants[i] = V::set1(static_cast<int>(kStepConstants[i]));
  R x[kGroups][16];
  for (std::size_t block = 0; block < blocks; ++block) {
    const std::size_t offset = block * 64;
    for (int g = 0; g < kGroups; ++g) V::load_words(data + g * V::kWidth, offset, x[g]);
    R a0[kGroups], b0[kGroups], c0[kGroups], d0[kGroups];
    for (int g = 0; g < kGroups; ++g) {
      a0[g] = a[g];
      b0[g] = b[g];
      c0[g] = c[g];
      d0[g] = d[g];
    }

// The group loop must be unrolled, or the registers become array slots.
#define MD5_LANES_STEP(f, w, z, y, v, k, i, s)                \
  _Pragma("GCC unroll 4") for (int g = 0; g < kGroups; ++g) { \
    w[g] = V::add(w[g], V::add(x[g][k], constants[i]));       \
    w[g] = V::add(w[g], V::f(z[g], y[g], v[g]));              \
    w[g] = V::add(V::template rotl<s>(w[g]), z[g]);           \
  }

    MD5_LANES_STEP(F, a, b, c, d, 0, 0, 7)
    MD5_LANES_STEP(F, d, a, b, c, 1, 1, 12)
    MD5_LANES_STEP(F, c, d, a, b, 2, 2, 17)
    MD5_LANES_STEP(F, b, c, d, a, 3, 3, 22)
    MD5_LANES_STEP(F, a, b, c, d, 4, 4, 7)
    MD5_LANES_STEP(F, d, a, b, c, 5, 5, 12)
    MD5_LANES_STEP(F, c, d, a, b, 6, 6, 17)
    MD5_LANES_STEP(F, b, c, d, a, 7, 7, 22)
    MD5_LANES_STEP(F, a, b, c, d, 8, 8, 7)
    MD5_LANES_STEP(F, d, a, b, c, 9, 9, 12)
    MD5_LANES_STEP(F, c, d, a, b, 10, 10, 17)
    MD5_LANES_STEP(F, b, c, d, a, 11, 11, 22)
    MD5_LANES_STEP(F, a, b, c, d, 12, 12, 7)
    MD5_LANES_STEP(F, d, a, b, c, 13, 13, 12)
    MD5_LANES_STEP(F, c, d, a, b, 14, 14, 17)
    MD5_LANES_STEP(F, b, c, d, a, 15, 15, 22)

    MD5_LANES_STEP(G, a, b, c, d, 1, 16, 5)
    MD5_LANES_STEP(G, d, a, b, c, 6, 17, 9)
    MD5_LANES_STEP(G, c, d, a, b, 11, 18, 14)
    MD5_LANES_STEP(G, b, c, d, a, 0, 19, 20)
    MD5_LANES_STEP(G, a, b, c, d, 5, 20, 5)
    MD5_LANES_STEP(G, d, a, b, c, 10, 21, 9)
    MD5_LANES_STEP(G, c, d, a, b, 15, 22, 14)
    MD5_LANES_STEP(G, b, c, d, a, 4, 23, 20)
    MD5_LANES_STEP(G, a, b, c, d, 9, 24, 5)
    MD5_LANES_STEP(G, d, a, b, c, 14, 25, 9)
    MD5_LANES_STEP(G, c, d, a, b, 3, 26, 14)
    MD5_LANES_STEP(G, b, c, d, a, 8, 27, 20)
    MD5_LANES_STEP(G, a, b, c, d, 13, 28, 5)
    MD5_LANES_STEP(G, d, a, b, c, 2, 29, 9)
    MD5_LANES_STEP(G, c, d, a, b, 7, 30, 14)
    MD5_LANES_STEP(G, b, c, d, a, 12, 31, 20)

    MD5_LANES_STEP(H, a, b, c, d, 5, 32, 4)
    MD5_LANES_STEP(H, d, a, b, c, 8, 33, 11)
    MD5_LANES_STEP(H, c, d, a, b, 11, 34, 16)
    MD5_LANES_STEP(H, b, c, d, a, 14, 35, 23)
    MD5_LANES_STEP(H, a, b, c, d, 1, 36, 4)
    MD5_LANES_STEP(H, d, a, b, c, 4, 37, 11)
    MD5_LANES_STEP(H, c, d, a, b, 7, 38, 16)
    MD5_LANES_STEP(H, b, c, d, a, 10, 39, 23)
    MD5_LANES_STEP(H, a, b, c, d, 13, 40, 4)
    MD5_LANES_STEP(H, d, a, b, c, 0, 41, 11)
    MD5_LANES_STEP(H, c, d, a, b, 3, 42, 16)
    MD5_LANES_STEP(H, b, c, d, a, 6, 43, 23)
    MD5_LANES_STEP(H, a, b, c, d, 9, 44, 4)
    MD5_LANES_STEP(H, d, a, b, c, 12, 45, 11)
    MD5_LANES_STEP(H, c, d, a, b, 15, 46, 16)
    MD5_LANES_STEP(H, b, c, d, a, 2, 47, 23)

    MD5_LANES_STEP(I, a, b, c, d, 0, 48, 6)
    MD5_LANES_STEP(I, d, a, b, c, 7, 49, 10)
    MD5_LANES_STEP(I, c, d, a, b, 14, 50, 15)
    MD5_LANES_STEP(I, b, c, d, a, 5, 51, 21)
    MD5_LANES_STEP(I, a, b, c, d, 12, 52, 6)
    MD5_LANES_STEP(I, d, a, b, c, 3, 53, 10)
    MD5_LANES_STEP(I, c, d, a, b, 10, 54, 15)
    MD5_LANES_STEP(I, b, c, d, a, 1, 55, 21)
    MD5_LANES_STEP(I, a, b, c, d, 8, 56, 6)
    MD5_LANES_STEP(I, d, a, b, c, 15, 57, 10)
    MD5_LANES_STEP(I, c, d, a, b, 6, 58, 15)
    MD5_LANES_STEP(I, b, c, d, a, 13, 59, 21)
    MD5_LANES_STEP(I, a, b, c, d, 4, 60, 6)
    MD5_LANES_STEP(I, d, a, b, c, 11, 61, 10)
    MD5_LANES_STEP(I, c, d, a, b, 2, 62, 15)
    MD5_LANES_STEP(I, b, c, d, a, 9, 63, 21)

#undef MD5_LANES_STEP

    for (int g = 0; g < kGroups; ++g) {
      a[g] = V::add(a[g], a0[g]);
      b[g] = V::add(b[g], b0[g]);
      c[g] = V::add(c[g], c0[g]);
      d[g] = V::add(d[g], d0[g]);
    }
  }
  for (int g = 0; g < kGroups; ++g) {
    V::store(state + 0 * kLanes + g * V::kWidth, a[g]);
    V::store(state + 1 * kLanes + g * V::kWidth, b[g]);
    V::store(state + 2 * kLanes + g * V::kWidth, c[g]);
    V::store(state + 3 * kLanes + g * V::kWidth, d[g]);
  }
}

}  // namespace

#endif  // DLC_CHECKSUM_MD5_LANES_ROUNDS_H_
