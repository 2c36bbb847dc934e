// MD5 of 32 messages at once: two interleaved groups of 16 lanes in AVX-512
// registers. Built with -mavx512f; called only where the CPU and OS have
// AVX-512F.
// GCC 12's AVX-512 headers trip its own uninitialized-use warning through
// _mm512_undefined_epi32 (fixed in GCC 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "md5/kernels.h"
#include "md5/lanes_rounds.h"

namespace dlc_checksum::md5 {
namespace {

struct Avx512 {
  using reg = __m512i;
  static constexpr int kWidth = 16;

  static reg load(const std::uint32_t* p) { return _mm512_loadu_si512(p); }
  static void store(std::uint32_t* p, reg v) { _mm512_storeu_si512(p, v); }
  static reg set1(int v) { return _mm512_set1_epi32(v); }
  static reg add(reg x, reg y) { return _mm512_add_epi32(x, y); }
  // One ternary-logic instruction each; the immediates are the truth tables
  // of the round functions over (first, second, third) operand bits.
  static reg F(reg b, reg c, reg d) { return _mm512_ternarylogic_epi32(b, c, d, 0xca); }
  static reg G(reg b, reg c, reg d) { return _mm512_ternarylogic_epi32(d, b, c, 0xca); }
  static reg H(reg b, reg c, reg d) { return _mm512_ternarylogic_epi32(b, c, d, 0x96); }
  static reg I(reg b, reg c, reg d) { return _mm512_ternarylogic_epi32(b, c, d, 0x39); }
  template <int s>
  static reg rotl(reg x) {
    return _mm512_rol_epi32(x, s);
  }

  // Sixteen 64-byte blocks, one a lane, to sixteen registers of words.
  static void load_words(const unsigned char* const* lanes, std::size_t offset, reg words[16]) {
    reg t[16], u[16];
    for (int i = 0; i < 8; ++i) {
      const reg r0 = _mm512_loadu_si512(lanes[2 * i] + offset);
      const reg r1 = _mm512_loadu_si512(lanes[2 * i + 1] + offset);
      t[2 * i] = _mm512_unpacklo_epi32(r0, r1);
      t[2 * i + 1] = _mm512_unpackhi_epi32(r0, r1);
    }
    // u[4q + j]: in 128-bit chunk L, word j + 4L of rows 4q to 4q + 3.
    for (int q = 0; q < 4; ++q) {
      const reg* s = t + 4 * q;
      u[4 * q + 0] = _mm512_unpacklo_epi64(s[0], s[2]);
      u[4 * q + 1] = _mm512_unpackhi_epi64(s[0], s[2]);
      u[4 * q + 2] = _mm512_unpacklo_epi64(s[1], s[3]);
      u[4 * q + 3] = _mm512_unpackhi_epi64(s[1], s[3]);
    }
    for (int j = 0; j < 4; ++j) {
      const reg v0 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x44);
      const reg v1 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xee);
      const reg v2 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x44);
      const reg v3 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xee);
      words[j] = _mm512_shuffle_i32x4(v0, v2, 0x88);
      words[j + 4] = _mm512_shuffle_i32x4(v0, v2, 0xdd);
      words[j + 8] = _mm512_shuffle_i32x4(v1, v3, 0x88);
      words[j + 12] = _mm512_shuffle_i32x4(v1, v3, 0xdd);
    }
  }
};

}  // namespace

void compress_avx512_lanes(std::uint32_t* state, std::size_t stride,
                           const unsigned char* const* data, std::size_t blocks) {
  compress_lanes<Avx512, 2>(state, stride, data, blocks);
}

// One group alone: for half the lanes or fewer.
void compress_avx512_group(std::uint32_t* state, std::size_t stride,
                           const unsigned char* const* data, std::size_t blocks) {
  compress_lanes<Avx512, 1>(state, stride, data, blocks);
}

}  // namespace dlc_checksum::md5
