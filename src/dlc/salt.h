// The checksum salt. Every checksum depends on it, so checksums compare only
// between builds made with the same value. A build may compile in another
// value as DLC_CHECKSUM_SALT_BYTES: the character codes of 18 printable ASCII
// characters, comma-separated (see tools/salt-define.js).
#ifndef DLC_CHECKSUM_DLC_SALT_H_
#define DLC_CHECKSUM_DLC_SALT_H_

#include <cstddef>

#include "md5/constants.h"

namespace dlc_checksum {
namespace salt_detail {

constexpr bool all_printable_ascii(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < 0x20 || text[i] > 0x7e) return false;
  }
  return true;
}

}  // namespace salt_detail

// Its length in characters; a zero byte follows them, and is fed too.
// tools/salt-source.js reads this line and the built-in salt below.
constexpr std::size_t kSaltLength = 18;

#ifdef DLC_CHECKSUM_SALT_BYTES
constexpr char kChecksumSalt[] = {DLC_CHECKSUM_SALT_BYTES, '\0'};
#else
constexpr char kChecksumSalt[] = "vK3#dLc!sAlT-2f9Qx";
#endif

static_assert(sizeof kChecksumSalt == kSaltLength + 1,
              "the checksum salt must be 18 characters long");
static_assert(salt_detail::all_printable_ascii(kChecksumSalt, sizeof kChecksumSalt - 1),
              "the checksum salt must be printable ASCII");

// A fingerprint of the salt that does not give it away: MD5 of a fixed text
// and the salt. Two builds with one fingerprint make the same checksums.
constexpr std::size_t kSaltFingerprintSize = md5::kDigestSize;
void salt_fingerprint(unsigned char* out);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_DLC_SALT_H_
