#include "oracle.h"

// The low-level MD5 context is deprecated for checksums, which the tests
// take through EVP; it is the one way to read the chaining words.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

OracleMD5::OracleMD5() : context(EVP_MD_CTX_new()) {
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("OpenSSL MD5 unavailable");
  }
}

OracleMD5::~OracleMD5() { EVP_MD_CTX_free(context); }

void OracleMD5::update(const void* data, std::size_t length) {
  EVP_DigestUpdate(context, data, length);
}

std::string OracleMD5::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context, digest, &size);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

std::string oracle_md5(const std::string& message) {
  OracleMD5 oracle;
  oracle.update(message);
  return oracle.hex_digest();
}

void oracle_md5_state(const unsigned char* data, std::size_t blocks, std::uint32_t state[4]) {
  MD5_CTX context;
  MD5_Init(&context);
  MD5_Update(&context, data, blocks * 64);
  state[0] = context.A;
  state[1] = context.B;
  state[2] = context.C;
  state[3] = context.D;
}

// Eight bytes a step: the MD5 tests take half a gigabyte of these. A byte a
// step took longer than OpenSSL's hashing them twice under qemu with the
// sanitizers (19 s against 6 s; now 4 s).
std::vector<unsigned char> random_bytes(std::size_t length, unsigned seed) {
  std::vector<unsigned char> bytes(length);
  std::uint64_t x = 0x9e3779b97f4a7c15ULL ^ seed;
  const auto step = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::size_t at = 0;
  for (; at + sizeof x <= length; at += sizeof x) {
    const std::uint64_t word = step();
    std::memcpy(bytes.data() + at, &word, sizeof word);
  }
  for (std::uint64_t word = step(); at < length; ++at, word >>= 8) {
    bytes[at] = static_cast<unsigned char>(word);
  }
  return bytes;
}
