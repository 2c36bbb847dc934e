// The scalar kernel: one lane, the first word of each state row.
#include "md5/kernels.h"
#include "md5/transform.h"

namespace dlc_checksum::md5 {

void compress_scalar_lane(std::uint32_t* state, std::size_t stride,
                          const unsigned char* const* data, std::size_t blocks) {
  std::uint32_t words[4] = {state[0], state[stride], state[2 * stride], state[3 * stride]};
  transform(words, data[0], blocks);
  for (std::size_t row = 0; row < 4; ++row) state[row * stride] = words[row];
}

}  // namespace dlc_checksum::md5
