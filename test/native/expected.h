// A record's checksum as defined, from OpenSSL's MD5 over the pieces the
// test names: the pieces in feed order, the file's content, the salt.
#ifndef DLC_CHECKSUM_TEST_EXPECTED_H_
#define DLC_CHECKSUM_TEST_EXPECTED_H_

#include <string>
#include <vector>

#include "dlc/dlc.h"
#include "oracle.h"

namespace dlc_checksum::testing {

inline std::string salt_of(const DLC& dlc) { return std::string(dlc.salt, DLC::kSaltSize); }

inline std::string expected(const std::vector<std::string>& pieces, const std::string& file_content,
                            const DLC& dlc) {
  OracleMD5 oracle;
  for (const std::string& piece : pieces) oracle.update(piece);
  oracle.update(file_content);
  oracle.update(salt_of(dlc));
  return oracle.hex_digest();
}

}  // namespace dlc_checksum::testing

#endif  // DLC_CHECKSUM_TEST_EXPECTED_H_
