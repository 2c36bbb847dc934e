// A DLC's message, fed to MD5 in the one order of FeedOrder (feed_order.h):
// its head's pieces, its file, its salt. The JavaScript twin of the head's
// order is lib/dlc-object.js; test/dlc-object.test.js holds them together.
#ifndef DLC_CHECKSUM_DLC_FEED_H_
#define DLC_CHECKSUM_DLC_FEED_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dlc/control.h"
#include "dlc/dlc.h"
#include "dlc/feed_order.h"
#include "md5/md5.h"

namespace dlc_checksum {

// The texts fed before the file, in feed order, as views of the record's
// fields: name, its length in decimal bytes (written to `*name_length`,
// which outlives the views), path, steam_id, rail_id, vesk_id, every
// dependency, every replace target, then "y" or "n".
std::vector<std::string_view> head_pieces(const DLC& dlc, std::string* name_length);

// The head joined, as JavaScript hands it to a batch: for the native tests
// and benchmarks, which make batches from records.
std::string message_head(const DLC& dlc);

// Feeds `length` bytes, in pieces when they pass MD5::update's 32-bit length.
void feed(MD5& md5, const char* data, std::size_t length);

// One DLC's checksum in feed order: the head when made, then the file's
// bytes as they come (from feed_dlc_file, or from a caller that has them in
// memory), then the record's salt at finish. The record must outlive it.
class DLCFeed {
 public:
  explicit DLCFeed(const DLC& dlc);
  // The order holds views of the head's pieces, one of them its own.
  DLCFeed(const DLCFeed&) = delete;
  DLCFeed& operator=(const DLCFeed&) = delete;

  void file_bytes(const void* data, std::size_t length);
  // Feeds the salt and writes the 32 hex digits and a zero into `hex`
  // (MD5::kHexSize bytes). Once.
  void finish(char* hex);

 private:
  // Feeds what the order has of its own up to the file, or to its end.
  void feed_own();

  std::string name_length;
  const std::vector<std::string_view> head;
  FeedOrder order;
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
