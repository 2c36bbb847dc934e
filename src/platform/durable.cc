// The forms of durable.h that every system shares.
#include "platform/durable.h"

#include <cerrno>
#include <memory>

#include "platform/errors.h"
#include "platform/file.h"

namespace dlc_checksum::platform {

// Pieces of this size: the file needs no buffer of its own size, whose
// fresh pages cost more than reading into one kept buffer.
constexpr std::size_t kPiece = 1 << 20;

int read_regular_file(const std::string& path, std::size_t most, const ReadPiece& read) {
  FileStatus status;
  if (const int error = stat_path(path, &status)) return error;
  if (!status.regular) return kNotRegularFile;
  if (status.size > most) return EFBIG;
  ReadOnlyFile file;
  if (const int error = file.open(path)) return error;
  if (const int error = file.status(&status)) return error;
  if (!status.regular) return kNotRegularFile;
  static thread_local std::unique_ptr<unsigned char[]> buffer;
  if (!buffer) buffer.reset(new unsigned char[kPiece]);
  std::size_t total = 0;
  for (;;) {
    int error = 0;
    const long got = file.read(buffer.get(), kPiece, &error);
    if (got < 0) return error;
    if (got == 0) return 0;
    total += static_cast<std::size_t>(got);
    if (total > most) return EFBIG;
    read(reinterpret_cast<const char*>(buffer.get()), static_cast<std::size_t>(got));
  }
}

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
