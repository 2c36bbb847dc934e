#include "dlc/dlc_file.h"

#include <cerrno>
#include <cstddef>
#include <utility>

#include "dlc/failure.h"
#include "platform/errors.h"

namespace dlc_checksum {
namespace {

// In the style of Node's own file errors: "no such file or directory".
std::string unavailable_reason(int error) {
  std::string text = platform::error_message(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

[[noreturn]] void throw_read_error(const std::string& path, int error) {
  throw FileReadError(platform::error_code_name(error), platform::error_message(error), path);
}

// Returns false (feed nothing) or throws, as the caller asks. Running out
// of descriptors or memory says nothing about the file: that always throws.
bool unavailable(const std::string& path, int error, bool require, const char* syscall) {
  if (platform::is_resource_error(error)) {
    throw FileResourceError(platform::error_code_name(error), unavailable_reason(error), syscall,
                            path, platform::is_out_of_descriptors(error));
  }
  if (require) {
    throw FileUnavailable(platform::error_code_name(error), unavailable_reason(error), path);
  }
  return false;
}

}  // namespace

// Its fields' bytes, which no padding separates (the struct's own padding
// at its end is left out).
std::string WrittenBack::key_of(const platform::FileIdentity& identity) {
  constexpr std::size_t kFields =
      offsetof(platform::FileIdentity, volume_id) + sizeof identity.volume_id;
  return std::string(reinterpret_cast<const char*>(&identity), kFields);
}

bool WrittenBack::contains(const platform::FileIdentity& identity) const {
  const std::string key = key_of(identity);
  std::lock_guard<std::mutex> lock(mutex);
  return identities.count(key) != 0;
}

void WrittenBack::add(const platform::FileIdentity& identity) {
  std::string key = key_of(identity);
  std::lock_guard<std::mutex> lock(mutex);
  identities.insert(std::move(key));
}

bool DLCFile::open(const std::string& utf8_path, bool require, std::int64_t keep_before,
                   bool seen_regular, WrittenBack* written_back) {
  path = utf8_path;
  // The type is checked before the open: opening a FIFO or a device can
  // block or act on the device.
  platform::FileStatus info;
  if (!seen_regular) {
    if (const int error = platform::stat_path(path, &info)) {
      return unavailable(path, error, require, "stat");
    }
    if (info.directory) return unavailable(path, EISDIR, require, "open");
    if (!info.regular) return unavailable(path, platform::kNotRegularFile, require, "open");
  }

  if (const int error = file.open(path)) return unavailable(path, error, require, "open");
  if (const int error = file.status(&info)) throw_read_error(path, error);
  if (info.directory) return unavailable(path, EISDIR, require, "open");
  if (!info.regular) return unavailable(path, platform::kNotRegularFile, require, "open");
  size_at_open = info.size;
  if (keep_before != 0) {
    platform::FileSystem file_system;
    identity_kept =
        file.file_system(&file_system) == 0 && file_system.trusted &&
        file.identity(&identity_at_open) == 0 && identity_at_open.size == size_at_open &&
        identity_at_open.modified <= keep_before && identity_at_open.changed <= keep_before;
    // Windows cannot flush through a file opened for reading: there, a
    // store through a mapping moves the times once Windows writes it out.
    if (identity_kept && (written_back == nullptr || !written_back->contains(identity_at_open))) {
      const int flushed = file.write_back();
      identity_kept = flushed == 0 || flushed == ENOTSUP;
      if (identity_kept && written_back != nullptr) written_back->add(identity_at_open);
    }
  }
  return true;
}

std::size_t DLCFile::read(unsigned char* buffer, std::size_t capacity) {
  int error = 0;
  const long got = file.read(buffer, capacity, &error);
  if (got < 0) throw_read_error(path, error);
  if (got == 0) {
    // Files under /proc report size 0 and are read to their end.
    if (fed_bytes < size_at_open) {
      throw FileReadError(kFileChanged, "it changed while being read", path);
    }
    if (identity_kept) {
      platform::FileIdentity at_end;
      identity_unchanged = file.identity(&at_end) == 0 && at_end == identity_at_open &&
                           fed_bytes == identity_at_open.size;
    }
    return 0;
  }
  fed_bytes += static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

bool regular_file_size(const std::string& utf8_path, std::uint64_t* size, std::uint64_t* device) {
  platform::FileStatus info;
  if (platform::stat_path(utf8_path, &info) != 0 || !info.regular) return false;
  *size = info.size;
  *device = info.device;
  return true;
}

}  // namespace dlc_checksum
