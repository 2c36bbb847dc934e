// The forms of durable.h that every system shares.
#include "platform/durable.h"

namespace dlc_checksum::platform {

int read_regular_file(const std::string& path, std::size_t most, std::string* bytes) {
  bytes->clear();
  return read_regular_file(
      path, most, [bytes](const char* data, std::size_t size) { bytes->append(data, size); });
}

int replace_file(const std::string& path, const std::string& bytes) {
  return replace_file(
      path, [&bytes](const WritePiece& write) { return write(bytes.data(), bytes.size()); });
}

}  // namespace dlc_checksum::platform
