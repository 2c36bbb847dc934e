// OpenSSL's MD5, the independent reference the tests compare against.
#ifndef DLC_CHECKSUM_TEST_ORACLE_H_
#define DLC_CHECKSUM_TEST_ORACLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Incremental digest over OpenSSL's EVP interface.
class OracleMD5 {
 public:
  OracleMD5();
  ~OracleMD5();
  OracleMD5(const OracleMD5&) = delete;
  OracleMD5& operator=(const OracleMD5&) = delete;

  void update(const void* data, std::size_t length);
  void update(const std::string& text) { update(text.data(), text.size()); }
  std::string hex_digest();

 private:
  struct evp_md_ctx_st* context;
};

std::string oracle_md5(const std::string& message);

// MD5's chaining words after compressing `blocks` 64-byte blocks from the
// initial state, before any padding: OpenSSL's own, from its low-level
// context.
void oracle_md5_state(const unsigned char* data, std::size_t blocks, std::uint32_t state[4]);

// Deterministic pseudo-random bytes.
std::vector<unsigned char> random_bytes(std::size_t length, unsigned seed);

#endif  // DLC_CHECKSUM_TEST_ORACLE_H_
