/*
 * Computes a DLC's checksum as MD5 over its texts, then the bytes of the file at absolute_path
 * when one is set, then the salt. each_head_piece fixes the order of the texts, and both checksum
 * and message_head go through it, so the head that message_head returns is exactly what the hash
 * takes before the file. A stop request is checked once before anything is fed.
 */
#include "dlc.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "dlc_file.h"
#include "md5.h"
#include "salt.h"

static_assert(sizeof kChecksumSalt == DLC::kSaltSize, "salt size mismatch");

namespace {

// MD5::update takes a 32-bit length; longer texts go in pieces.
constexpr std::size_t kMaxPiece = std::size_t{1} << 31;

// A 3 GiB text goes in as one 2 GiB piece, then one 1 GiB piece.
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

// Calls `piece` with each text fed before the file, in feed order.
template <typename Piece>
void each_head_piece(const DLC& dlc, Piece&& piece) {
  piece(dlc.name);
  // No separators are fed, so the name's byte length follows it as decimal text: name "abc" feeds
  // "abc" then "3".
  piece(std::to_string(dlc.name.size()));
  piece(dlc.path);
  piece(dlc.steam_id);
  piece(dlc.rail_id);
  piece(dlc.vesk_id);
  for (const std::string& dependency : dlc.dependencies) piece(dependency);
  for (const std::string& target : dlc.replace_targets) piece(target);
  // The last piece is always one byte, "y" or "n", so no head is ever empty.
  piece(std::string(dlc.affects_checksum ? "y" : "n"));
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
  ChecksumControl no_control;
  return checksum(no_control);
}

std::string DLC::checksum(ChecksumControl& control) const {
  char hex[MD5::kHexSize];
  checksum(control, hex);
  // The buffer's last byte is the terminating zero, which the string leaves out.
  return std::string(hex, MD5::kHexSize - 1);
}

void DLC::checksum(ChecksumControl& control, char* hex) const {
  if (control.stop_requested()) throw ChecksumStopped();
  MD5 md5;
  each_head_piece(*this, [&md5](const std::string& text) { feed(md5, text); });
  if (!absolute_path.empty()) feed_dlc_file(md5, absolute_path, control);
  // The salt goes in last, with its terminating zero (kSaltSize bytes).
  feed(md5, salt, kSaltSize);
  md5.finalize();
  md5.hex_digest(hex);
}

std::string DLC::message_head() const {
  std::string head;
  std::size_t size = 0;
  // The first pass only adds up the sizes, so the second pass appends into storage reserved once.
  each_head_piece(*this, [&size](const std::string& text) { size += text.size(); });
  head.reserve(size);
  each_head_piece(*this, [&head](const std::string& text) { head += text; });
  return head;
}
