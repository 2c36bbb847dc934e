// A 16-byte digest of a long record read or written whole (the
// verification cache's file), several times faster than MD5 of it: the
// multi-buffer kernels hash 16 stripes of it side by side.
//
// Not MD5 of the record, and never a checksum. The record is cut into rows
// of kRow bytes, each row into kLanes stripes of kStripe bytes; lane i is
// MD5's compression over the i-th stripe of every row, the last row padded
// with zeros. The digest is MD5 of the lanes' chaining words (16 bytes each,
// as a digest writes them, lane 0 first) followed by the record's length in
// bytes (8, little-endian). Every kernel gives the same digest.
#ifndef DLC_CHECKSUM_MD5_STRIPED_DIGEST_H_
#define DLC_CHECKSUM_MD5_STRIPED_DIGEST_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "md5/kernels.h"

namespace dlc_checksum::md5 {

class StripedDigest {
 public:
  static constexpr std::size_t kLanes = 16;
  static constexpr std::size_t kStripe = 4096;
  static constexpr std::size_t kRow = kLanes * kStripe;

  // With the best kernel this CPU runs.
  StripedDigest();
  // With `kernel`, or its variant of kLanes lanes where it has one.
  explicit StripedDigest(const MD5Kernel& kernel);

  void update(const void* data, std::size_t length);
  void finish(unsigned char* out);

 private:
  void compress(const unsigned char* row);

  const MD5Kernel* kernel;
  // Row by row as the kernels keep them: a row of kLanes words for a, then
  // for b, c and d.
  std::uint32_t state[4 * kLanes];
  std::unique_ptr<unsigned char[]> pending;
  std::size_t pending_size = 0;
  std::uint64_t length = 0;
};

}  // namespace dlc_checksum::md5

#endif  // DLC_CHECKSUM_MD5_STRIPED_DIGEST_H_
