#include "dlc/dlc_file.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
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

std::size_t FilesSeen::slot_of(const platform::FileIdentity& identity) {
  static_assert(kWrittenBackSlots == std::size_t{1} << 8, "the product's top 8 bits pick a slot");
  std::uint64_t inode;
  std::memcpy(&inode, identity.file_id, sizeof inode);
  // Fibonacci hashing: the product's top bits mix every bit of the inode,
  // the change time and the device (inodes made together are close).
  const std::uint64_t mixed =
      (inode ^ static_cast<std::uint64_t>(identity.changed) ^ identity.volume << 17) *
      0x9e3779b97f4a7c15ULL;
  return static_cast<std::size_t>(mixed >> 56);
}

bool FilesSeen::written_back(const platform::FileIdentity& identity, bool* due) const {
  if (written.empty()) return false;
  const WrittenBack& slot = written[slot_of(identity)];
  if (!slot.used || !(slot.identity == identity)) return false;
  *due = slot.due;
  return true;
}

void FilesSeen::add_written_back(const std::string& path, const platform::FileIdentity& identity,
                                 bool due) {
  if (written.empty()) written.resize(kWrittenBackSlots);
  written[slot_of(identity)] = WrittenBack{identity, true, due};
  if (due) due_list.push_back(Due{path, identity});
}

bool FilesSeen::finish_write_backs() {
  for (const Due& due : due_list) {
    const platform::FileSystem* known = file_system(due.identity.volume);
    const bool done =
        known != nullptr && platform::finish_write_back(due.path, due.identity, *known) == 0;
    a_wait_failed = a_wait_failed || !done;
    WrittenBack& slot = written[slot_of(due.identity)];
    if (slot.used && slot.identity == due.identity) {
      slot.due = false;
      slot.used = done;
    }
  }
  due_list.clear();
  return !a_wait_failed;
}

const platform::FileSystem* FilesSeen::file_system(std::uint64_t device) const {
  for (const auto& [known, file_system] : file_systems) {
    if (known == device) return &file_system;
  }
  return nullptr;
}

void FilesSeen::add_file_system(std::uint64_t device, const platform::FileSystem& file_system) {
  file_systems.emplace_back(device, file_system);
}

bool DLCFile::open(const std::string& utf8_path, bool require, std::int64_t keep_identity_before,
                   bool seen_regular, FilesSeen* seen) {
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
  // Where the identity is kept, it says the type and size too: one look at
  // the open file for both. Its volume's name comes later: the device says
  // which file system to ask, once for each thread.
  platform::FileSystem file_system;
  identity_kept =
      keep_identity_before != 0 && file.identity_on(file_system, &identity_at_open) == 0;
  if (identity_kept) {
    size_at_open = identity_at_open.size;
  } else {
    if (const int error = file.status(&info)) throw_read_error(path, error);
    if (info.directory) return unavailable(path, EISDIR, require, "open");
    if (!info.regular) return unavailable(path, platform::kNotRegularFile, require, "open");
    size_at_open = info.size;
  }
  if (identity_kept) {
    const platform::FileSystem* known =
        seen != nullptr ? seen->file_system(identity_at_open.volume) : nullptr;
    if (known == nullptr) {
      identity_kept = file.file_system(&file_system) == 0;
      if (identity_kept && seen != nullptr) {
        seen->add_file_system(identity_at_open.volume, file_system);
      }
      known = &file_system;
    }
    if (identity_kept) {
      std::memcpy(identity_at_open.volume_id, known->volume_id, sizeof identity_at_open.volume_id);
    }
    identity_kept = identity_kept && known->trusted &&
                    identity_at_open.modified <= keep_identity_before &&
                    identity_at_open.changed <= keep_identity_before;
    // Windows cannot flush through a file opened for reading: there, a
    // store through a mapping moves the times once Windows writes it out.
    if (identity_kept && seen == nullptr) {
      const int flushed = file.write_back();
      identity_kept = flushed == 0 || flushed == ENOTSUP;
    } else if (identity_kept && !seen->written_back(identity_at_open, &write_back_pending)) {
      const int flushed = file.start_write_back(identity_at_open.size, &write_back_pending);
      identity_kept = flushed == 0 || flushed == ENOTSUP;
      if (identity_kept) seen->add_written_back(path, identity_at_open, write_back_pending);
    }
  }
  return true;
}

std::size_t DLCFile::read(unsigned char* buffer, std::size_t capacity) {
  if (size_fixed && size_at_open > 0) {
    const std::uint64_t left = size_at_open - fed_bytes;
    if (left == 0) return at_end();
    if (capacity > left) capacity = static_cast<std::size_t>(left);
  }
  int error = 0;
  const long got = file.read(buffer, capacity, &error);
  if (got < 0) throw_read_error(path, error);
  if (got == 0) {
    // Files under /proc report size 0 and are read to their end.
    if (fed_bytes < size_at_open) {
      throw FileReadError(kFileChanged, "it changed while being read", path);
    }
    return at_end();
  }
  fed_bytes += static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

// The file read whole: its size now (from the open file, never the bytes
// fed, which a file of size 0 under /proc outgrows), and its identity; one
// look at the open file for both where the identity is kept.
std::size_t DLCFile::at_end() {
  platform::FileIdentity now;
  bool looked = false;
  if (identity_kept) {
    // The volume of an open file stays: its name is the one at the open.
    platform::FileSystem same_volume;
    std::memcpy(same_volume.volume_id, identity_at_open.volume_id, sizeof same_volume.volume_id);
    looked = file.identity_on(same_volume, &now) == 0;
    identity_unchanged = looked && now == identity_at_open && fed_bytes == identity_at_open.size;
  }
  if (size_fixed) {
    if (!looked) {
      platform::FileStatus status;
      if (const int error = file.status(&status)) throw_read_error(path, error);
      now.size = status.size;
    }
    if (now.size != size_at_open) {
      identity_unchanged = false;
      throw FileReadError(kFileChanged, "it changed while being read", path);
    }
  }
  return 0;
}

bool regular_file_size(const std::string& utf8_path, std::uint64_t* size, std::uint64_t* device) {
  platform::FileStatus info;
  if (platform::stat_path(utf8_path, &info) != 0 || !info.regular) return false;
  *size = info.size;
  *device = info.device;
  return true;
}

}  // namespace dlc_checksum
