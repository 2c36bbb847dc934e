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
#include <utility>

#include "md5/constants.h"

namespace dlc_checksum::md5 {
namespace {

// The chaining words and message words of kGroups groups of lanes.
template <class V, int kGroups>
struct LaneGroups {
  using R = typename V::reg;
  R a[kGroups], b[kGroups], c[kGroups], d[kGroups];
  R x[kGroups][16];
  // Each constant broadcast once a call, then read as a memory operand:
  // built inside the loop, it would cost a move and a broadcast a step.
  R constants[64];
};

template <class V, int i>
inline typename V::reg round_function(typename V::reg b, typename V::reg c, typename V::reg d) {
  if constexpr (i < 16) return V::F(b, c, d);
  if constexpr (i >= 16 && i < 32) return V::G(b, c, d);
  if constexpr (i >= 32 && i < 48) return V::H(b, c, d);
  if constexpr (i >= 48) return V::I(b, c, d);
}

// Step i for every group. Groups run interleaved: vector additions take more
// than one cycle, and one group alone would wait on its own dependency
// chain. The group loop must be unrolled, or the registers become array
// slots.
template <class V, int kGroups, int i>
inline void step(LaneGroups<V, kGroups>& s, typename V::reg* w, const typename V::reg* z,
                 const typename V::reg* y, const typename V::reg* v) {
  _Pragma("GCC unroll 4") for (int g = 0; g < kGroups; ++g) {
    w[g] = V::add(w[g], V::add(s.x[g][kWord[i]], s.constants[i]));
    w[g] = V::add(w[g], round_function<V, i>(z[g], y[g], v[g]));
    w[g] = V::add(V::template rotl<kShift[i]>(w[g]), z[g]);
  }
}

// Steps i to i + 3, the chaining words taking their turns.
template <class V, int kGroups, int i>
inline void four_steps(LaneGroups<V, kGroups>& s) {
  step<V, kGroups, i>(s, s.a, s.b, s.c, s.d);
  step<V, kGroups, i + 1>(s, s.d, s.a, s.b, s.c);
  step<V, kGroups, i + 2>(s, s.c, s.d, s.a, s.b);
  step<V, kGroups, i + 3>(s, s.b, s.c, s.d, s.a);
}

template <class V, int kGroups, int... group>
inline void all_steps(LaneGroups<V, kGroups>& s, std::integer_sequence<int, group...>) {
  (four_steps<V, kGroups, 4 * group>(s), ...);
}

template <class V, int kGroups>
inline void compress_lanes(std::uint32_t* state, std::size_t stride,
                           const unsigned char* const* data, std::size_t blocks) {
  using R = typename V::reg;
  LaneGroups<V, kGroups> s;
  for (int g = 0; g < kGroups; ++g) {
    s.a[g] = V::load(state + 0 * stride + g * V::kWidth);
    s.b[g] = V::load(state + 1 * stride + g * V::kWidth);
    s.c[g] = V::load(state + 2 * stride + g * V::kWidth);
    s.d[g] = V::load(state + 3 * stride + g * V::kWidth);
  }
  for (int i = 0; i < 64; ++i) s.constants[i] = V::set1(static_cast<int>(kStepConstant[i]));
  for (std::size_t block = 0; block < blocks; ++block) {
    const std::size_t offset = block * kBlockSize;
    for (int g = 0; g < kGroups; ++g) V::load_words(data + g * V::kWidth, offset, s.x[g]);
    R a0[kGroups], b0[kGroups], c0[kGroups], d0[kGroups];
    for (int g = 0; g < kGroups; ++g) {
      a0[g] = s.a[g];
      b0[g] = s.b[g];
      c0[g] = s.c[g];
      d0[g] = s.d[g];
    }
    all_steps(s, std::make_integer_sequence<int, 16>());
    for (int g = 0; g < kGroups; ++g) {
      s.a[g] = V::add(s.a[g], a0[g]);
      s.b[g] = V::add(s.b[g], b0[g]);
      s.c[g] = V::add(s.c[g], c0[g]);
      s.d[g] = V::add(s.d[g], d0[g]);
    }
  }
  for (int g = 0; g < kGroups; ++g) {
    V::store(state + 0 * stride + g * V::kWidth, s.a[g]);
    V::store(state + 1 * stride + g * V::kWidth, s.b[g]);
    V::store(state + 2 * stride + g * V::kWidth, s.c[g]);
    V::store(state + 3 * stride + g * V::kWidth, s.d[g]);
  }
}

}  // namespace
}  // namespace dlc_checksum::md5

#endif  // DLC_CHECKSUM_MD5_LANES_ROUNDS_H_
