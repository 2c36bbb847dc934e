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

std::string message_head(const DLC& dlc) {
  std::size_t size = 0;
  for_each_head_piece(dlc, [&size](const std::string& text) { size += text.size(); });
  std::string head;
  head.reserve(size);
  for_each_head_piece(dlc, [&head](const std::string& text) { head += text; });
  return head;
}

void feed(MD5& md5, const char* data, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  while (length > 0) {
    const std::size_t piece = length < kMaxPiece ? length : kMaxPiece;
    md5.update(bytes, static_cast<std::uint32_t>(piece));
    bytes += piece;
    length -= piece;
  }
}

DLCFeed::DLCFeed(const DLC& dlc) : dlc(dlc) {
  for_each_head_piece(dlc,
                      [this](const std::string& text) { feed(md5, text.data(), text.size()); });
}

void DLCFeed::file_bytes(const void* data, std::size_t length) {
  feed(md5, static_cast<const char*>(data), length);
}

void DLCFeed::finish(char* hex) {
  feed(md5, dlc.salt, DLC::kSaltSize);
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
