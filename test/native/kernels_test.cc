// Each multi-buffer kernel against the scalar compression, lane by lane, and
// the choice of kernel.
#include "md5/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "md5/constants.h"
#include "md5/md5.h"
#include "md5/striped_digest.h"
#include "oracle.h"

namespace dlc_checksum::testing {
namespace {

std::string hex_of_state(const std::uint32_t* words) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    const unsigned byte = (words[i / 4] >> (8 * (i % 4))) & 0xff;
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// A digest's 32 hex digits, as the library writes them.
std::string hex_of_bytes(const unsigned char* bytes) {
  char hex[MD5::kHexSize];
  write_hex_digest(bytes, hex);
  return std::string(hex, MD5::kHexSize - 1);
}

using Kernels = KernelTest;

// Each lane a different message, read from a different misalignment: the
// kernel's loads and transposes keep the lanes apart. The kernel and its
// half-width variant, in state rows as wide as the kernel's (as the lane
// set keeps them), and the scalar kernel on the first lane of those rows:
// each touches its own lanes and no other word.
TEST_P(Kernels, CompressesEveryLaneFromUnalignedStarts) {
  const unsigned stride = kernel().lanes;
  constexpr std::size_t kBlocks = 5;
  std::vector<std::vector<unsigned char>> data;
  std::vector<const unsigned char*> pointers;
  for (unsigned i = 0; i < stride; ++i) {
    data.push_back(random_bytes(kBlocks * 64 + 64, 100 + i));
    pointers.push_back(data.back().data() + i % 61);
  }
  std::vector<const MD5Kernel*> variants = {&kernel(), &kScalarKernel};
  if (kernel().narrow != nullptr) variants.push_back(kernel().narrow);
  for (const MD5Kernel* variant : variants) {
    std::vector<std::uint32_t> state(4 * stride);
    for (unsigned i = 0; i < stride; ++i) {
      for (unsigned row = 0; row < 4; ++row) state[row * stride + i] = md5::kInitialState[row];
    }
    variant->compress(state.data(), stride, pointers.data(), kBlocks);
    for (unsigned i = 0; i < stride; ++i) {
      std::uint32_t expected[4];
      std::memcpy(expected, md5::kInitialState, sizeof expected);
      const unsigned char* p = pointers[i];
      if (i < variant->lanes) kScalarKernel.compress(expected, 1, &p, kBlocks);
      std::uint32_t got[4];
      for (unsigned row = 0; row < 4; ++row) got[row] = state[row * stride + i];
      EXPECT_EQ(hex_of_state(got), hex_of_state(expected)) << variant->name << ", lane " << i;
    }
  }
}

// The striped digest as its header defines it, from OpenSSL alone: each
// lane's stripes compressed by OpenSSL, the last row padded with zeros, then
// MD5 of the lanes' words and the length.
std::string striped_by_oracle(const std::vector<unsigned char>& message) {
  using md5::StripedDigest;
  const std::size_t rows = (message.size() + StripedDigest::kRow - 1) / StripedDigest::kRow;
  std::vector<unsigned char> padded(message);
  padded.resize(rows * StripedDigest::kRow, 0);
  OracleMD5 digest;
  for (std::size_t lane = 0; lane < StripedDigest::kLanes; ++lane) {
    std::vector<unsigned char> stream;
    for (std::size_t row = 0; row < rows; ++row) {
      const auto stripe =
          padded.begin() +
          static_cast<std::ptrdiff_t>(row * StripedDigest::kRow + lane * StripedDigest::kStripe);
      stream.insert(stream.end(), stripe, stripe + StripedDigest::kStripe);
    }
    std::uint32_t words[4];
    oracle_md5_state(stream.data(), stream.size() / 64, words);
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i)
      bytes[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
    digest.update(bytes, sizeof bytes);
  }
  unsigned char size[8];
  for (int i = 0; i < 8; ++i) size[i] = static_cast<unsigned char>(message.size() >> (8 * i));
  digest.update(size, sizeof size);
  return digest.hex_digest();
}

// Lengths around the stripes' and rows' edges, fed in pieces of every
// size that matters (a byte, less than a row, more than a row, whole): the
// same digest as the definition's, under the kernel and its variants.
TEST_P(Kernels, StripedDigestIsItsDefinition) {
  using md5::StripedDigest;
  const std::size_t row = StripedDigest::kRow;
  std::vector<const MD5Kernel*> variants = {&kernel()};
  if (kernel().narrow != nullptr) variants.push_back(kernel().narrow);
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, StripedDigest::kStripe + 1,
                                   row - 1, row, row + 1, 3 * row + 4097}) {
    const auto message = random_bytes(length, 300 + static_cast<unsigned>(length % 1000));
    const std::string expected = striped_by_oracle(message);
    for (const MD5Kernel* variant : variants) {
      for (const std::size_t piece : {std::size_t{1}, std::size_t{1000}, row + 7, length + 1}) {
        if (piece == 1 && length > row + 1) continue;  // a byte at a time: slow, and said above
        StripedDigest digest(*variant);
        for (std::size_t at = 0; at < length; at += piece) {
          digest.update(message.data() + at, std::min(piece, length - at));
        }
        unsigned char out[16];
        digest.finish(out);
        EXPECT_EQ(hex_of_bytes(out), expected)
            << variant->name << ", length " << length << ", pieces of " << piece;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachKernel, Kernels, DLC_EACH_KERNEL);

// The padding is not the record's: a zero byte more is another digest.
TEST(StripedDigest, CountsTheZerosItPadsWith) {
  const std::vector<unsigned char> shorter(100, 0);
  const std::vector<unsigned char> longer(101, 0);
  EXPECT_NE(striped_by_oracle(shorter), striped_by_oracle(longer));
  unsigned char a[16], b[16];
  md5::StripedDigest one;
  one.update(shorter.data(), shorter.size());
  one.finish(a);
  md5::StripedDigest other;
  other.update(longer.data(), longer.size());
  other.finish(b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(KernelChoice, FallsBackToWhatTheMachineHas) {
  const MD5Kernel& best = choose_md5_kernel("auto");
  EXPECT_EQ(&choose_md5_kernel(nullptr), &best);
  EXPECT_EQ(&choose_md5_kernel("no such kernel"), &best);
  EXPECT_STREQ(choose_md5_kernel("scalar").name, "scalar");
  // A forced kernel is that one or, lacking it, the best one there is.
  for (const char* name : {"avx2", "avx512"}) {
    const MD5Kernel& chosen = choose_md5_kernel(name);
    EXPECT_TRUE(std::strcmp(chosen.name, name) == 0 || &chosen == &best) << name;
  }
}

}  // namespace
}  // namespace dlc_checksum::testing
