// The scalar kernel: one lane, whose state rows are one word each, so the
// layout is that of a single stream's chaining words.
#include "md5/kernels.h"
#include "md5/transform.h"

namespace dlc_checksum::md5 {

void compress_scalar_lane(std::uint32_t* state, const unsigned char* const* data,
                          std::size_t blocks) {
  transform(state, data[0], blocks);
}

}  // namespace dlc_checksum::md5
