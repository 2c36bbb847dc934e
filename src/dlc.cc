#include "dlc.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "md5.h"
#include "salt.h"

static_assert(sizeof kChecksumSalt == DLC::kSaltSize, "salt size mismatch");

namespace {

// A larger stream buffer than the default 8 KiB: fewer system calls, and the
// 1024-byte reads of MD5::update(stream) are served from memory.
constexpr std::size_t kFileBufferSize = 256 * 1024;

// MD5::update takes a 32-bit length; longer texts go in pieces.
constexpr std::size_t kMaxPiece = std::size_t{1} << 31;

void feed(MD5& md5, const char* data, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  while (length > 0) {
    const std::size_t piece = length < kMaxPiece ? length : kMaxPiece;
    md5.update(bytes, static_cast<std::uint32_t>(piece));
    bytes += piece;
    length -= piece;
  }
}

void feed(MD5& md5, const std::string& text) { feed(md5, text.data(), text.size()); }

// Feeds the file's content. A file that cannot be opened, or a directory,
// feeds nothing; a read that fails after the open is an error.
void feed_file(MD5& md5, const std::string& utf8_path) {
  const std::filesystem::path path = std::filesystem::u8path(utf8_path);
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) return;

  std::unique_ptr<char[]> buffer(new char[kFileBufferSize]);
  std::ifstream stream;
  stream.rdbuf()->pubsetbuf(buffer.get(), kFileBufferSize);
  stream.open(path, std::ios::in | std::ios::binary);
  if (!stream.is_open()) return;

  errno = 0;
  md5.update(stream);
  if (stream.bad() || !stream.eof()) {
    const int error = errno != 0 ? errno : EIO;
    throw std::runtime_error("cannot read DLC file " + utf8_path + ": " +
                             std::system_category().message(error));
  }
}

}  // namespace

DLC::DLC(std::string name, std::string steam_id, std::string vesk_id, std::string rail_id,
         std::string path, std::string absolute_path, bool affects_checksum)
    : name(std::move(name)),
      path(std::move(path)),
      absolute_path(std::move(absolute_path)),
      vesk_id(std::move(vesk_id)),
      steam_id(std::move(steam_id)),
      rail_id(std::move(rail_id)),
      affects_checksum(affects_checksum) {
  std::memcpy(salt, kChecksumSalt, kSaltSize);
}

std::string DLC::checksum() const {
  MD5 md5;
  feed(md5, name);
  feed(md5, std::to_string(name.size()));
  feed(md5, path);
  feed(md5, steam_id);
  feed(md5, rail_id);
  feed(md5, vesk_id);
  for (const std::string& dependency : dependencies) feed(md5, dependency);
  for (const std::string& target : replace_targets) feed(md5, target);
  feed(md5, affects_checksum ? "y" : "n", 1);
  if (!absolute_path.empty()) feed_file(md5, absolute_path);
  feed(md5, salt, kSaltSize);
  md5.finalize();

  char hex[MD5::kHexSize];
  return std::string(md5.hex_digest(hex), MD5::kHexSize - 1);
}
