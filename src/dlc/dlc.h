// The native record of one DLC object and its checksum.
#ifndef DLC_CHECKSUM_DLC_DLC_H_
#define DLC_CHECKSUM_DLC_DLC_H_

#include <cstddef>
#include <string>
#include <vector>

#include "dlc/control.h"
#include "dlc/salt.h"

namespace dlc_checksum {

using StringList = std::vector<std::string>;

class DLC {
 public:
  // The salt's characters and the terminating zero, all fed.
  static constexpr std::size_t kSaltSize = kSaltLength + 1;

  // The arguments in the order the record is specified with, which is not
  // the order its fields are fed in (head_pieces, feed.h): keep it, and
  // the setters, as they are.
  DLC(std::string name, std::string steam_id, std::string vesk_id, std::string rail_id,
      std::string path, std::string absolute_path, bool affects_checksum);

  void set_dependencies(StringList list) { dependencies = std::move(list); }
  void set_replace_targets(StringList list) { replace_targets = std::move(list); }

  // MD5 over the fields, the file at `absolute_path` (when set) and the salt,
  // as 32 lowercase hex digits (see feed.h). Only a regular file is read;
  // anything else feeds nothing. Throws FileReadError when a read fails or
  // the file ends early, FileResourceError when descriptors or memory ran
  // out examining or opening it (whether or not the file is required),
  // std::bad_alloc when memory runs out otherwise.
  std::string checksum() const;
  // The same, under the caller's control: it may stop the computation
  // (ChecksumStopped), watch the file's progress and require the file
  // (FileUnavailable).
  std::string checksum(ChecksumControl& control) const;
  // The same into `hex` (MD5::kHexSize bytes, zero-terminated), without
  // allocating: the add-on's pool threads then leave the allocator's
  // per-thread arenas alone.
  void checksum(ChecksumControl& control, char* hex) const;

  // Texts hold UTF-8 bytes; lengths are byte counts.
  std::string name;
  std::string path;
  std::string absolute_path;
  std::string vesk_id;
  std::string steam_id;
  std::string rail_id;
  bool affects_checksum = true;
  StringList dependencies;
  StringList replace_targets;
  char salt[kSaltSize];
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_DLC_DLC_H_
