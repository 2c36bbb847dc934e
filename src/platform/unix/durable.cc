// A shared file on POSIX systems: every name opened relative to its folder
// with O_NOFOLLOW, replaced by rename, locked with flock.
#include "platform/durable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "platform/errors.h"
#include "platform/unix/stat.h"
#include "platform/unix/trust.h"

namespace dlc_checksum::platform {
namespace {

std::atomic<unsigned> temporaries{0};

int write_all(int fd, const char* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t wrote = ::write(fd, data + written, size - written);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(wrote);
  }
  return 0;
}

// What open() says of a link at a name opened with O_NOFOLLOW.
int refusing_links(int error) { return error == ELOOP ? kNotRegularFile : error; }

// Why a lock file is not the cache's own, in the words of a warning.
std::string foreign_lock(const std::string& lock_name, const std::string& why) {
  return "its lock " + lock_name + " is not its own: " + why;
}

}  // namespace

SharedFile::~SharedFile() {
  if (folder >= 0) ::close(static_cast<int>(folder));
}

// A folder this process may write but not list is opened all the same: no
// flush of it, then.
int SharedFile::open(const std::string& path, std::string* why) {
  const std::size_t slash = path.rfind('/');
  folder_path = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return EISDIR;
  int fd = -1;
  if (const int error = open_folder_guarded(folder_path, &fd, why)) return error;
  // The folder's descriptor must not take the last one a batch has for
  // its files: without a second free one, the cache steps aside.
  const int spare = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (spare < 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  ::close(spare);
  folder = fd;
  return 0;
}

std::string SharedFile::untrusted_because() const {
  const int dir = static_cast<int>(folder);
  struct stat info;
  if (status_at(dir, "", 0, &info) != 0) return "its folder cannot be examined";
  std::string why = untrusted_folder(info);
  if (!why.empty()) return why;
  if (status_at(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, &info) != 0) return "";
  return S_ISREG(info.st_mode) ? untrusted_file(info) : "";
}

int SharedFile::volume(std::uint64_t* volume) const {
#ifdef __linux__
  struct statx info;
  if (::statx(static_cast<int>(folder), "", AT_EMPTY_PATH, STATX_TYPE, &info) != 0) return errno;
  *volume = device_number(info.stx_dev_major, info.stx_dev_minor);
  return 0;
#else
  struct stat info;
  if (::fstat(static_cast<int>(folder), &info) != 0) return errno;
  *volume = static_cast<std::uint64_t>(info.st_dev);
  return 0;
#endif
}

std::string SharedFile::lock_untrusted_because() const {
  struct stat info;
  const std::string lock_name = name + kLockSuffix;
  if (status_at(static_cast<int>(folder), lock_name.c_str(), AT_SYMLINK_NOFOLLOW, &info) != 0) {
    return "";
  }
  if (!S_ISREG(info.st_mode)) return "its lock " + lock_name + " is not a regular file";
  const std::string why = untrusted_file(info);
  return why.empty() ? "" : foreign_lock(lock_name, why);
}

int SharedFile::identity(FileIdentity* identity) const {
#ifdef __linux__
  struct statx info;
  if (::statx(static_cast<int>(folder), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS,
              &info) != 0) {
    return errno;
  }
  return identity_from_statx(info, identity);
#else
  struct stat info;
  if (::fstatat(static_cast<int>(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  return identity_from_stat(info, identity);
#endif
}

// Non-blocking: a FIFO put at the name opens at once, and is then refused.
// What is read is what was checked: the rules are applied to the open
// file, not to whatever was at the name a moment before.
int SharedFile::read(std::size_t most, const ReadPiece& read, FileIdentity* identity,
                     std::string* untrusted) const {
  const int fd = ::openat(static_cast<int>(folder), name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return refusing_links(errno);
  struct stat info = {};
  int error = status_at(fd, "", 0, &info) == 0 ? 0 : errno;
  if (error == 0 && !S_ISREG(info.st_mode)) error = kNotRegularFile;
  if (error == 0 && untrusted != nullptr) {
    *untrusted = untrusted_file(info);
    if (!untrusted->empty()) error = kUntrusted;
  }
  if (error == 0 && identity != nullptr) error = identity_of_descriptor(fd, identity);
  if (error == 0 && static_cast<std::uint64_t>(info.st_size) > most) error = EFBIG;
  static thread_local std::unique_ptr<char[]> buffer;
  if (error == 0 && !buffer) buffer.reset(new char[kSharedFilePiece]);
  std::size_t total = 0;
  while (error == 0) {
    const ssize_t got = ::read(fd, buffer.get(), kSharedFilePiece);
    if (got < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    if (total > most) {
      error = EFBIG;
    } else if (!read(buffer.get(), static_cast<std::size_t>(got))) {
      break;
    }
  }
  ::close(fd);
  return error;
}

int SharedFile::replace(const std::function<int(const WritePiece&)>& produce) const {
  const int dir = static_cast<int>(folder);
  const std::string temporary = name + kTemporaryMark + std::to_string(::getpid()) + "-" +
                                std::to_string(temporaries.fetch_add(1));
  const int fd =
      ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error =
      produce([fd](const char* data, std::size_t size) { return write_all(fd, data, size); });
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return error;
  }
  // The rename itself reaches the disk with the folder.
  ::fsync(dir);
  return 0;
}

void SharedFile::remove_leftover_temporaries() const {
  const int listed = ::openat(static_cast<int>(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return;
  }
  const std::string prefix = name + kTemporaryMark;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string found = entry->d_name;
    if (found.compare(0, prefix.size(), prefix) == 0) {
      ::unlinkat(static_cast<int>(folder), found.c_str(), 0);
    }
  }
  ::closedir(listing);
}

FileLock::~FileLock() {
  if (handle >= 0) ::close(static_cast<int>(handle));  // releases the flock
}

// Another user's lock file is never waited on: that user could hold it
// for ever.
int SharedFile::try_lock(FileLock* lock, std::string* why) const {
  const int dir = static_cast<int>(folder);
  const std::string lock_name = name + kLockSuffix;
  const int fd = ::openat(dir, lock_name.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return refusing_links(errno);
  struct stat info;
  if (status_at(fd, "", 0, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return kNotRegularFile;
  }
  const std::string untrusted = untrusted_file(info);
  if (!untrusted.empty()) {
    ::close(fd);
    if (why != nullptr) *why = foreign_lock(lock_name, untrusted);
    return kUntrusted;
  }
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock->handle = fd;
      return 0;
    }
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? EWOULDBLOCK : error;
  }
}

}  // namespace dlc_checksum::platform
