// Each multi-buffer kernel against the scalar compression, lane by lane, and
// the choice of kernel.
#include "md5/kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "md5/constants.h"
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

INSTANTIATE_TEST_SUITE_P(EachKernel, Kernels, DLC_EACH_KERNEL);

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
