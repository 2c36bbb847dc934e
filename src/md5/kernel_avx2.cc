// MD5 of 16 messages at once: two interleaved groups of 8 lanes in AVX2
// registers. Built with -mavx2; called only where the CPU and OS have AVX2.
#include <immintrin.h>

#include "md5/kernels.h"
#include "md5/lanes_rounds.h"

namespace dlc_checksum::md5 {
namespace {

struct Avx2 {
  using reg = __m256i;
  static constexpr int kWidth = 8;

  static reg load(const std::uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void store(std::uint32_t* p, reg v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static reg set1(int v) { return _mm256_set1_epi32(v); }
  static reg add(reg x, reg y) { return _mm256_add_epi32(x, y); }
  // (b & c) | (~b & d), as d ^ (b & (c ^ d)).
  static reg F(reg b, reg c, reg d) {
    return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
  }
  // (b & d) | (c & ~d), as c ^ (d & (b ^ c)).
  static reg G(reg b, reg c, reg d) {
    return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
  }
  static reg H(reg b, reg c, reg d) { return _mm256_xor_si256(_mm256_xor_si256(b, c), d); }
  static reg I(reg b, reg c, reg d) {
    const reg not_d = _mm256_xor_si256(d, _mm256_set1_epi32(-1));
    return _mm256_xor_si256(c, _mm256_or_si256(b, not_d));
  }
  template <int s>
  static reg rotl(reg x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, s), _mm256_srli_epi32(x, 32 - s));
  }

  // Eight rows of eight words to eight columns.
  static void transpose(reg r[8], reg out[8]) {
    reg t[8], u[8];
    for (int i = 0; i < 4; ++i) {
      t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
      t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    for (int q = 0; q < 2; ++q) {
      const reg* s = t + 4 * q;
      u[4 * q + 0] = _mm256_unpacklo_epi64(s[0], s[2]);
      u[4 * q + 1] = _mm256_unpackhi_epi64(s[0], s[2]);
      u[4 * q + 2] = _mm256_unpacklo_epi64(s[1], s[3]);
      u[4 * q + 3] = _mm256_unpackhi_epi64(s[1], s[3]);
    }
    for (int j = 0; j < 4; ++j) {
      out[j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
      out[j + 4] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
    }
  }

  static void load_words(const unsigned char* const* lanes, std::size_t offset, reg words[16]) {
    for (int half = 0; half < 2; ++half) {
      reg rows[8];
      for (int i = 0; i < kWidth; ++i) {
        rows[i] =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes[i] + offset + 32 * half));
      }
      transpose(rows, words + 8 * half);
    }
  }
};

}  // namespace

void compress_avx2_lanes(std::uint32_t* state, std::size_t stride,
                         const unsigned char* const* data, std::size_t blocks) {
  compress_lanes<Avx2, 2>(state, stride, data, blocks);
}

// One group alone: for half the lanes or fewer.
void compress_avx2_group(std::uint32_t* state, std::size_t stride,
                         const unsigned char* const* data, std::size_t blocks) {
  compress_lanes<Avx2, 1>(state, stride, data, blocks);
}

}  // namespace dlc_checksum::md5
