#include "dlc/salt.h"

#include <cstddef>
#include <string>

#include "md5/digest.h"

namespace dlc_checksum {
namespace {

constexpr bool all_printable_ascii(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < 0x20 || text[i] > 0x7e) return false;
  }
  return true;
}

}  // namespace

// A build may compile in another value as DLC_CHECKSUM_SALT_BYTES: the
// character codes of 18 printable ASCII characters, comma-separated (see
// tools/salt-define.js). The build defines it for this source alone.
// tools/salt-source.js reads the built-in salt below.
#ifdef DLC_CHECKSUM_SALT_BYTES
constexpr char kChecksumSalt[] = {DLC_CHECKSUM_SALT_BYTES, '\0'};
#else
constexpr char kChecksumSalt[] = "vK3#dLc!sAlT-2f9Qx";
#endif

static_assert(sizeof kChecksumSalt == kSaltLength + 1,
              "the checksum salt must be 18 characters long");
static_assert(all_printable_ascii(kChecksumSalt, sizeof kChecksumSalt - 1),
              "the checksum salt must be printable ASCII");

void salt_fingerprint(unsigned char* out) {
  std::string text = "dlc-checksum salt fingerprint 1";
  text.append(kChecksumSalt, sizeof kChecksumSalt);
  md5::digest_of(text.data(), text.size(), out);
}

}  // namespace dlc_checksum
