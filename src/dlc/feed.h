// The one order in which a DLC's checksum is fed: its texts and flag (the
// head), then its file, then the salt. The JavaScript twin of the head's
// order is lib/dlc-object.js; test/dlc-object.test.js holds them together.
#ifndef DLC_CHECKSUM_DLC_FEED_H_
#define DLC_CHECKSUM_DLC_FEED_H_

#include <cstddef>
#include <string>

#include "dlc/control.h"
#include "dlc/dlc.h"
#include "md5/md5.h"

namespace dlc_checksum {

// Calls `piece` with each text fed before the file, in feed order: name,
// its length in decimal bytes, path, steam_id, rail_id, vesk_id, every
// dependency, every replace target, then "y" or "n".
template <typename Piece>
void for_each_head_piece(const DLC& dlc, Piece&& piece) {
  piece(dlc.name);
  piece(std::to_string(dlc.name.size()));
  piece(dlc.path);
  piece(dlc.steam_id);
  piece(dlc.rail_id);
  piece(dlc.vesk_id);
  for (const std::string& dependency : dlc.dependencies) piece(dependency);
  for (const std::string& target : dlc.replace_targets) piece(target);
  piece(std::string(dlc.affects_checksum ? "y" : "n"));
}

// The bytes fed before the file, joined.
std::string message_head(const DLC& dlc);

// Feeds `length` bytes, in pieces when they pass MD5::update's 32-bit length.
void feed(MD5& md5, const char* data, std::size_t length);

// One DLC's checksum in feed order: the head when made, then the file's
// bytes as they come (from feed_dlc_file, or from a caller that has them in
// memory), then the record's salt at finish. The record must outlive it.
class DLCFeed {
 public:
  explicit DLCFeed(const DLC& dlc);

  void file_bytes(const void* data, std::size_t length);
  // Feeds the salt and writes the 32 hex digits and a zero into `hex`
  // (MD5::kHexSize bytes). Once.
  void finish(char* hex);

 private:
  const DLC& dlc;
  MD5 md5;
};

// Feeds the content of the regular file at `utf8_path`. Anything else
// (missing, refused, a directory, a FIFO, a device, a socket) is never read
// and feeds nothing, or throws FileUnavailable when the control requires the
// file. A read that fails, or a file that ends before the size it had at
// open, throws FileReadError; descriptors or memory that ran out while the
// file was examined or opened throw FileResourceError, required or not (it
// is not an absent file); a stop request between reads throws
// ChecksumStopped. Returns true when a file was fed.
bool feed_dlc_file(DLCFeed& feed, const std::string& utf8_path, ChecksumControl& control);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_DLC_FEED_H_
