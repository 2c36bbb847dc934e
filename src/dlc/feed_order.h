// The one order in which a DLC's message is written: its head (the texts
// and flag, in the order of head_pieces, feed.h), then its file's bytes,
// then the salt. Everything that hashes a DLC writes through it: DLCFeed
// (one DLC, its file read on the calling thread or given from memory) and
// the batch's lanes (batch/lane_set.cc), which pull the file's bytes from
// a reader on their own thread.
#ifndef DLC_CHECKSUM_DLC_FEED_ORDER_H_
#define DLC_CHECKSUM_DLC_FEED_ORDER_H_

#include <cstddef>
#include <string_view>

namespace dlc_checksum {

class FeedOrder {
 public:
  // Done: nothing to write.
  FeedOrder() = default;
  // `head`: `head_count` pieces, in order; they and the salt outlive the
  // order. `with_file`: the file's bytes are due between head and salt.
  FeedOrder(const std::string_view* head, std::size_t head_count, bool with_file,
            std::string_view salt)
      : head(head), head_count(head_count), with_file(with_file), salt(salt), part(Part::kHead) {
    settle();
  }
  // A head of one piece, kept in the order (which may then be copied).
  FeedOrder(std::string_view head, bool with_file, std::string_view salt)
      : single(head), head_count(1), with_file(with_file), salt(salt), part(Part::kHead) {
    settle();
  }

  // The order's own bytes due now: what is left of the head, or, after the
  // file, of the salt. Empty while the file's bytes are due, and when done.
  std::string_view own() const {
    if (part == Part::kHead) return piece_at(piece).substr(offset);
    if (part == Part::kSalt) return salt.substr(offset);
    return {};
  }
  // `count` bytes of own() were written.
  void wrote_own(std::size_t count) {
    offset += count;
    settle();
  }
  bool file_due() const { return part == Part::kFile; }
  // The file has no more bytes.
  void file_done() {
    if (part != Part::kFile) return;
    part = Part::kSalt;
    settle();
  }
  bool done() const { return part == Part::kDone; }

 private:
  enum class Part { kHead, kFile, kSalt, kDone };

  // Steps past what is written whole, or empty.
  void settle() {
    while (part == Part::kHead) {
      if (piece < head_count && offset < piece_at(piece).size()) return;
      if (piece < head_count) {
        ++piece;
        offset = 0;
        continue;
      }
      part = with_file ? Part::kFile : Part::kSalt;
      offset = 0;
    }
    if (part == Part::kSalt && offset >= salt.size()) part = Part::kDone;
  }

  std::string_view piece_at(std::size_t index) const { return head ? head[index] : single; }

  const std::string_view* head = nullptr;
  std::string_view single;
  std::size_t head_count = 0;
  bool with_file = false;
  std::string_view salt;
  Part part = Part::kDone;
  std::size_t piece = 0;
  std::size_t offset = 0;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_DLC_FEED_ORDER_H_
