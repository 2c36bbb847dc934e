// The checksum salt. Every checksum depends on it, so checksums compare only
// between builds made with the same value. A build may compile another value
// into salt.cc (see there).
#ifndef DLC_CHECKSUM_DLC_SALT_H_
#define DLC_CHECKSUM_DLC_SALT_H_

#include <cstddef>

#include "md5/constants.h"

namespace dlc_checksum {

// Its length in characters; a zero byte follows them, and is fed too.
// tools/salt-source.js reads this line.
constexpr std::size_t kSaltLength = 18;

// The salt and its zero byte, defined in salt.cc: the one source a build's
// own salt is compiled into, so that the rest of a build is the same
// whatever the salt (a compiler cache reuses it).
extern const char kChecksumSalt[kSaltLength + 1];

// A fingerprint of the salt that does not give it away: MD5 of a fixed text
// and the salt. Two builds with one fingerprint make the same checksums.
constexpr std::size_t kSaltFingerprintSize = md5::kDigestSize;
void salt_fingerprint(unsigned char* out);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_DLC_SALT_H_
