// File access on POSIX systems.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstring>

#include "platform/unix/stat.h"

namespace dlc_checksum::platform {
namespace {

#ifdef __linux__
// statx rather than stat and fstat (src/platform/README.md, "Compatibility
// rules").
int from_statx(int result, const struct statx& info, FileStatus* status) {
  if (result != 0) return errno;
  const bool regular = S_ISREG(info.stx_mode);
  *status = {regular, S_ISDIR(info.stx_mode), regular ? info.stx_size : 0};
  return 0;
}

// sync_file_range over the whole file, an interrupted call retried. 0 or an
// errno value.
int sync_whole_file(int fd, unsigned flags) {
  for (;;) {
    if (::sync_file_range(fd, 0, 0, flags) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}
#else
int from_stat(int result, const struct stat& info, FileStatus* status) {
  if (result != 0) return errno;
  const bool regular = S_ISREG(info.st_mode);
  *status = {regular, S_ISDIR(info.st_mode),
             regular && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0};
  return 0;
}
#endif

}  // namespace

int stat_path(const std::string& path, FileStatus* status) {
#ifdef __linux__
  struct statx info;
  const int error =
      from_statx(::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_SIZE, &info), info, status);
  if (error == 0) status->device = device_number(info.stx_dev_major, info.stx_dev_minor);
  return error;
#else
  struct stat info;
  const int error = from_stat(::stat(path.c_str(), &info), info, status);
  if (error == 0) status->device = static_cast<std::uint64_t>(info.st_dev);
  return error;
#endif
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

// Non-blocking, so that a FIFO swapped in after the type check cannot hang
// the open; regular files read the same either way.
int ReadOnlyFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  handle = fd;
  return 0;
}

int ReadOnlyFile::status(FileStatus* status) const {
  const int fd = static_cast<int>(handle);
#ifdef __linux__
  struct statx info;
  return from_statx(::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &info), info, status);
#else
  struct stat info;
  return from_stat(::fstat(fd, &info), info, status);
#endif
}

int ReadOnlyFile::identity(FileIdentity* identity) const {
  FileSystem file_system;
  if (const int error = file_system_of_descriptor(static_cast<int>(handle), &file_system)) {
    return error;
  }
  return identity_on(file_system, identity);
}

int ReadOnlyFile::identity_on(const FileSystem& file_system, FileIdentity* identity) const {
  if (const int error = identity_of_descriptor(static_cast<int>(handle), identity)) return error;
  std::memcpy(identity->volume_id, file_system.volume_id, sizeof identity->volume_id);
  return 0;
}

int ReadOnlyFile::file_system(FileSystem* file_system) const {
  return file_system_of_descriptor(static_cast<int>(handle), file_system);
}

int ReadOnlyFile::flush_data() {
#if defined(__APPLE__)
  // macOS's fsync leaves the data in the drive's cache; F_FULLFSYNC does not.
  if (::fcntl(static_cast<int>(handle), F_FULLFSYNC) == 0) return 0;
  return errno;
#else
  return ::fdatasync(static_cast<int>(handle)) == 0 ? 0 : errno;
#endif
}

int ReadOnlyFile::write_back() {
#ifdef __linux__
  return sync_whole_file(static_cast<int>(handle), SYNC_FILE_RANGE_WAIT_BEFORE |
                                                       SYNC_FILE_RANGE_WRITE |
                                                       SYNC_FILE_RANGE_WAIT_AFTER);
#else
  return flush_data();
#endif
}

int ReadOnlyFile::start_write_back(std::uint64_t size, bool* due) {
  *due = false;
#ifdef __linux__
  // cachestat (Linux 6.5): its number is the same on x86-64 and arm64 (on
  // every architecture but alpha), and the C library's headers may predate
  // it.
  constexpr long kCachestat = 451;
  // The file's own pages only: asked to the end of the file (length 0),
  // the kernel looks on past them (1.7 us a call against 1.5 us over
  // 19,000 files of 16 KiB here).
  struct {
    std::uint64_t offset, length;  // length 0: to the end of the file
  } range{0, size};
  struct {
    std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
  } pages{};
  if (::syscall(kCachestat, static_cast<int>(handle), &range, &pages, 0) != 0) return write_back();
  if (pages.dirty == 0 && pages.writeback == 0) return 0;
  const int error = sync_whole_file(static_cast<int>(handle),
                                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE);
  *due = error == 0;
  return error;
#else
  return write_back();
#endif
}

int finish_write_back(const std::string& path, const FileIdentity& identity,
                      const FileSystem& file_system) {
  // Checked by name first: opening a FIFO or a device acts on it.
  FileStatus status;
  if (const int error = stat_path(path, &status)) return error;
  if (!status.regular) return ESTALE;
  ReadOnlyFile file;
  if (const int error = file.open(path)) return error;
  FileIdentity now;
  if (const int error = file.identity_on(file_system, &now)) return error;
  if (!(now == identity)) return ESTALE;
  return file.write_back();
}

int flush_disk_of(const std::string& path) {
  ReadOnlyFile file;
  if (const int error = file.open(path)) return error;
  return file.flush_data();
}

long ReadOnlyFile::read(unsigned char* buffer, std::size_t capacity, int* error) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle), buffer, capacity);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
}

long ReadOnlyFile::read_at(std::uint64_t offset, unsigned char* buffer, std::size_t capacity,
                           int* error) {
  for (;;) {
    const ssize_t got =
        ::pread(static_cast<int>(handle), buffer, capacity, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
}

void ReadOnlyFile::advise_random() {
#ifdef POSIX_FADV_RANDOM
  ::posix_fadvise(static_cast<int>(handle), 0, 0, POSIX_FADV_RANDOM);
#endif
}

void ReadOnlyFile::advise_will_need(std::uint64_t offset, std::uint64_t length) {
#ifdef POSIX_FADV_WILLNEED
  ::posix_fadvise(static_cast<int>(handle), static_cast<off_t>(offset), static_cast<off_t>(length),
                  POSIX_FADV_WILLNEED);
#else
  static_cast<void>(offset);
  static_cast<void>(length);
#endif
}

bool ReadOnlyFile::page_in_memory(std::uint64_t offset) const {
#ifdef __linux__
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t start = offset - offset % page;
  void* mapped = ::mmap(nullptr, page, PROT_READ, MAP_SHARED, static_cast<int>(handle),
                        static_cast<off_t>(start));
  if (mapped == MAP_FAILED) return false;
  unsigned char resident = 0;
  const bool known = ::mincore(mapped, page, &resident) == 0;
  ::munmap(mapped, page);
  return known && (resident & 1) != 0;
#else
  static_cast<void>(offset);
  return false;
#endif
}

}  // namespace dlc_checksum::platform
