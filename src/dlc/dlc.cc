/*
 * Computes a DLC's checksum under a caller's control. A DLCFeed built from the record is fed the
 * file at absolute_path, when one is set, and finish writes the digest into hex.
 */
#include "dlc/dlc.h"

#include <cstring>
#include <utility>

#include "dlc/failure.h"
#include "dlc/feed.h"
#include "dlc/salt.h"
#include "md5/md5.h"

namespace dlc_checksum {

static_assert(sizeof kChecksumSalt == DLC::kSaltSize, "salt size mismatch");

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
  return std::string(hex, MD5::kHexSize - 1);
}

void DLC::checksum(ChecksumControl& control, char* hex) const {
  // A stop already requested throws before any hashing starts.
  if (control.stop_requested()) throw ChecksumStopped();
  DLCFeed feed(*this);
  // With no absolute_path, no file is opened or fed.
  if (!absolute_path.empty()) feed_dlc_file(feed, absolute_path, control);
  feed.finish(hex);
}

}  // namespace dlc_checksum
