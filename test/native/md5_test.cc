#include "md5/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "oracle.h"

namespace dlc_checksum::testing {
namespace {

const unsigned char* bytes_of(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::string digest_of_pieces(const unsigned char* data, const std::vector<std::uint32_t>& pieces) {
  MD5 md5;
  for (std::uint32_t piece : pieces) {
    md5.update(data, piece);
    data += piece;
  }
  md5.finalize();
  char hex[MD5::kHexSize];
  return md5.hex_digest(hex);
}

std::string digest_of(const std::string& message) {
  return digest_of_pieces(bytes_of(message), {static_cast<std::uint32_t>(message.size())});
}

// Captures what is written to std::cerr while it lives.
class CerrCapture {
 public:
  CerrCapture() : saved(std::cerr.rdbuf(captured.rdbuf())) {}
  ~CerrCapture() { std::cerr.rdbuf(saved); }
  std::string text() const { return captured.str(); }

 private:
  std::ostringstream captured;
  std::streambuf* saved;
};

struct Vector {
  const char* message;
  const char* digest;
};

TEST(MD5, Rfc1321TestSuite) {
  const Vector vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Vector& v : vectors)
    EXPECT_EQ(digest_of(v.message), v.digest) << '"' << v.message << '"';
}

// Lengths around the padding and block boundaries: 55 fits one final block,
// 56 needs a second.
TEST(MD5, LengthsAroundBlockBoundariesMatchOracle) {
  const auto data = random_bytes(300, 1);
  for (std::size_t length : {1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 191, 192, 300}) {
    const std::string message(data.begin(), data.begin() + length);
    EXPECT_EQ(digest_of(message), oracle_md5(message)) << "length " << length;
  }
}

TEST(MD5, AnyDivisionIntoUpdatesGivesTheWholeDigest) {
  const auto data = random_bytes(64 * 20 + 37, 2);
  const std::string whole = oracle_md5(std::string(data.begin(), data.end()));
  const auto size = static_cast<std::uint32_t>(data.size());

  const std::vector<std::vector<std::uint32_t>> fixed = {
      {0, size, 0},  {63, 1, 64, size - 128},      {65, 63, 0, 0, size - 128},
      {size - 1, 1}, {1, 64 * 10, size - 1 - 640},
  };
  for (const auto& pieces : fixed) EXPECT_EQ(digest_of_pieces(data.data(), pieces), whole);

  std::vector<std::uint32_t> single_bytes(size, 1);
  EXPECT_EQ(digest_of_pieces(data.data(), single_bytes), whole);

  std::mt19937 random(3);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint32_t> pieces;
    std::uint32_t left = size;
    while (left > 0) {
      const std::uint32_t max_piece = round % 2 ? 3 * md5::kBlockSize : 9;
      const std::uint32_t piece = std::min<std::uint32_t>(left, random() % (max_piece + 1));
      pieces.push_back(piece);
      left -= piece;
    }
    ASSERT_EQ(digest_of_pieces(data.data(), pieces), whole) << "round " << round;
  }
}

// The two tests below feed 512 MiB or more. Their expected digests are
// OpenSSL's MD5 of the very same bytes, computed once: hashing those bytes
// again with the oracle here doubled the cost of the suite's longest tests,
// several minutes under an emulator with the sanitizers.
constexpr char kTwiceLongUpdateDigest[] = "258f2495aa771cb804d302b84087a178";
constexpr char kSmallUpdatesDigest[] = "04b4424b5adba78cdfcfa0eb46df2ca5";

// One update whose length times 8 passes 2^32: the excess reaches the high
// word through the length's top bits, not through the carry.
TEST(MD5, LongUpdateAddsToSecondWord) {
  const std::size_t size = (std::size_t{512} << 20) + 65536 + 3;
  const auto data = random_bytes(size, 4);
  MD5 md5;
  md5.update(data.data(), static_cast<std::uint32_t>(size));
  md5.update(data.data(), static_cast<std::uint32_t>(size));
  md5.finalize();
  char hex[MD5::kHexSize];
  EXPECT_EQ(md5.hex_digest(hex), std::string(kTwiceLongUpdateDigest));
}

// Many small updates, as a file is fed: the running low word of the bit count
// wraps past 2^32 inside one of them and must carry into the high word. Every
// DLC file of 512 MiB or more goes through this.
TEST(MD5, SmallUpdatesCarryIntoSecondWord) {
  constexpr std::uint32_t kPiece = 64 * 1024;
  const auto piece = random_bytes(kPiece, 7);
  // 2^32 bits are 8192 pieces; a few more, and a ragged tail, cross it.
  constexpr int kPieces = 8192 + 3;
  constexpr std::uint32_t kTail = 1001;
  MD5 md5;
  for (int i = 0; i < kPieces; ++i) md5.update(piece.data(), kPiece);
  md5.update(piece.data(), kTail);
  md5.finalize();
  char hex[MD5::kHexSize];
  EXPECT_EQ(md5.hex_digest(hex), std::string(kSmallUpdatesDigest));
}

TEST(MD5, StreamUpdate) {
  const auto data = random_bytes(3 * MD5::kStreamChunk + 5, 5);
  for (std::size_t length : {std::size_t{0}, std::size_t{MD5::kStreamChunk}, data.size()}) {
    const std::string message(data.begin(), data.begin() + length);
    std::istringstream stream(message);
    MD5 md5;
    md5.update(stream);
    md5.finalize();
    char hex[MD5::kHexSize];
    EXPECT_EQ(md5.hex_digest(hex), oracle_md5(message)) << "length " << length;
    EXPECT_TRUE(stream.eof());
  }
}

TEST(MD5, StreamThatIsNotGoodFeedsNothing) {
  std::istringstream stream("abc");
  stream.setstate(std::ios::failbit);
  MD5 md5;
  md5.update(stream);
  md5.finalize();
  char hex[MD5::kHexSize];
  EXPECT_STREQ(md5.hex_digest(hex), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MD5, HexDigestIsStableAndLowercase) {
  MD5 md5;
  md5.update(bytes_of("abc"), 3);
  md5.finalize();
  char first[MD5::kHexSize];
  char second[MD5::kHexSize];
  EXPECT_STREQ(md5.hex_digest(first), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_STREQ(md5.hex_digest(second), first);
  EXPECT_EQ(std::strlen(first), 32u);
}

TEST(MD5, MisuseIsReportedAndIgnored) {
  const std::string abc_digest = "900150983cd24fb0d6963f7d28e17f72";
  MD5 md5;
  char hex[MD5::kHexSize];
  std::memset(hex, 'x', sizeof hex);
  {
    CerrCapture capture;
    const char* early = md5.hex_digest(hex);
    EXPECT_STREQ(early, "");
    EXPECT_NE(early, hex);
    EXPECT_EQ(capture.text(),
              "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n");
  }
  EXPECT_EQ(hex[0], 'x') << "out must stay untouched";

  md5.update(bytes_of("abc"), 3);
  md5.finalize();
  {
    CerrCapture capture;
    md5.update(bytes_of("more"), 4);
    md5.finalize();
    EXPECT_EQ(capture.text(),
              "MD5::update:  Can't update a finalized digest!\n"
              "MD5::finalize:  Already finalized this digest!\n");
  }
  EXPECT_EQ(md5.hex_digest(hex), abc_digest);
}

}  // namespace
}  // namespace dlc_checksum::testing
