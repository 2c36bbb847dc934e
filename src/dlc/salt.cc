#include "dlc/salt.h"

#include <string>

#include "md5/digest.h"

namespace dlc_checksum {

void salt_fingerprint(unsigned char* out) {
  std::string text = "dlc-checksum salt fingerprint 1";
  text.append(kChecksumSalt, sizeof kChecksumSalt);
  md5::digest_of(text.data(), text.size(), out);
}

}  // namespace dlc_checksum
