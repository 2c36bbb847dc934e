/*
 * Lays out a DLC's MD5 message and feeds it: head_pieces gives views of the record's texts, and
 * DLCFeed walks a FeedOrder over them, writing the head when built, the file's bytes as passed,
 * and the salt at finish. feed_dlc_file streams a file into a DLCFeed through one per-thread
 * buffer, checking for a stop before each read.
 */
#include "dlc/feed.h"

#include <cstdint>
#include <memory>

#include "dlc/dlc_file.h"
#include "dlc/failure.h"

namespace dlc_checksum {
namespace {

// MD5::update takes a 32-bit length; longer texts go in pieces.
constexpr std::size_t kMaxPiece = std::size_t{1} << 31;

}  // namespace

std::vector<std::string_view> head_pieces(const DLC& dlc, std::string* name_length) {
  *name_length = std::to_string(dlc.name.size());
  std::vector<std::string_view> pieces;
  // Seven fixed pieces (name, its length, path, three ids, the flag) plus one per dependency and
  // one per target.
  pieces.reserve(7 + dlc.dependencies.size() + dlc.replace_targets.size());
  pieces.emplace_back(dlc.name);
  // A view of the caller's string, so it stays valid after return; a 4-byte name adds "4".
  pieces.emplace_back(*name_length);
  pieces.emplace_back(dlc.path);
  pieces.emplace_back(dlc.steam_id);
  pieces.emplace_back(dlc.rail_id);
  pieces.emplace_back(dlc.vesk_id);
  for (const std::string& dependency : dlc.dependencies) pieces.emplace_back(dependency);
  for (const std::string& target : dlc.replace_targets) pieces.emplace_back(target);
  pieces.emplace_back(dlc.affects_checksum ? "y" : "n");
  return pieces;
}

std::string message_head(const DLC& dlc) {
  std::string name_length;
  const std::vector<std::string_view> pieces = head_pieces(dlc, &name_length);
  std::string head;
  for (const std::string_view piece : pieces) head += piece;
  return head;
}

void feed(MD5& md5, const char* data, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  while (length > 0) {
    // Capped at 2^31 so the cast to uint32_t keeps the value: 5 GiB goes in as 2, 2 and 1 GiB.
    const std::size_t piece = length < kMaxPiece ? length : kMaxPiece;
    md5.update(bytes, static_cast<std::uint32_t>(piece));
    bytes += piece;
    length -= piece;
  }
}

// name_length and head are declared before order, so both are filled before order takes its views
// of head's pieces.
DLCFeed::DLCFeed(const DLC& dlc)
    : head(head_pieces(dlc, &name_length)),
      order(head.data(), head.size(), true, std::string_view(dlc.salt, DLC::kSaltSize)) {
  feed_own();
}

void DLCFeed::feed_own() {
  for (std::string_view own = order.own(); !own.empty(); own = order.own()) {
    feed(md5, own.data(), own.size());
    order.wrote_own(own.size());
  }
}

void DLCFeed::file_bytes(const void* data, std::size_t length) {
  feed(md5, static_cast<const char*>(data), length);
}

void DLCFeed::finish(char* hex) {
  // Moves the order from the file part to the salt, which feed_own then writes.
  order.file_done();
  feed_own();
  md5.finalize();
  md5.hex_digest(hex);
}

bool feed_dlc_file(DLCFeed& feed, const std::string& utf8_path, ChecksumControl& control) {
  DLCFile file;
  if (!file.open(utf8_path, control.require_file())) return false;
  if (control.file_size_fixed()) file.fix_size_at_open();
  // One buffer a thread, kept: a new one for every file would come from
  // the allocator's per-thread arena of whichever pool thread runs it, and
  // those arenas grow apart.
  static thread_local std::unique_ptr<unsigned char[]> buffer;
  if (!buffer) buffer.reset(new unsigned char[DLCFile::kReadSize]);
  for (;;) {
    if (control.stop_requested()) throw ChecksumStopped();
    const std::size_t got = file.read(buffer.get(), DLCFile::kReadSize);
    if (got == 0) break;
    feed.file_bytes(buffer.get(), got);
    control.file_progress(file.fed(), file.size());
  }
  control.file_fed(file.fed());
  return true;
}

}  // namespace dlc_checksum
