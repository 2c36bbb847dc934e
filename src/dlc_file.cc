#include "dlc_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#else
#include <unistd.h>
#endif

namespace {

// Not an errno value anywhere; reported as "EFTYPE", the name BSD gives to
// an inappropriate file type.
constexpr int kNotRegularFile = -1;

const char* error_code_name(int error) {
  switch (error) {
    case ENOENT:
      return "ENOENT";
    case EACCES:
      return "EACCES";
    case EPERM:
      return "EPERM";
    case EBUSY:
      return "EBUSY";
    case EISDIR:
      return "EISDIR";
    case ENOTDIR:
      return "ENOTDIR";
    case ENAMETOOLONG:
      return "ENAMETOOLONG";
#ifdef ELOOP
    case ELOOP:
      return "ELOOP";
#endif
    case EMFILE:
      return "EMFILE";
    case ENFILE:
      return "ENFILE";
    case EIO:
      return "EIO";
    case kNotRegularFile:
      return "EFTYPE";
    default:
      return "UNKNOWN";
  }
}

// The platform's text for an errno value: std::system_category would read
// the number as a Win32 error code on Windows.
std::string error_text(int error) { return std::generic_category().message(error); }

// In the style of Node's own file errors: "no such file or directory".
std::string unavailable_reason(int error) {
  if (error == kNotRegularFile) return "not a regular file";
  std::string text = error_text(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

[[noreturn]] void throw_read_error(const std::string& path, int error) {
  throw FileReadError(error_code_name(error), error_text(error), path);
}

[[noreturn]] void throw_changed(const std::string& path) {
  throw FileReadError("", "it changed while being read", path);
}

// Returns false (feed nothing) or throws, as the control asks.
bool unavailable(const std::string& path, int error, bool require) {
  if (require) throw FileUnavailable(error_code_name(error), unavailable_reason(error), path);
  return false;
}

// What the checks need of a file's status, the same on every platform.
struct FileStatus {
  bool regular;
  bool directory;
  std::uint64_t size;
};

// From the stat structure of Windows and of POSIX systems other than Linux.
template <typename Stat>
int from_stat(int result, const Stat& info, FileStatus* status) {
  if (result != 0) return result;
  *status = {S_ISREG(info.st_mode), S_ISDIR(info.st_mode),
             info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0};
  return 0;
}

#ifdef _WIN32
int stat_path(const std::string& path, FileStatus* status) {
  struct _stat64 info;
  return from_stat(::_wstat64(std::filesystem::u8path(path).wstring().c_str(), &info), info,
                   status);
}
int stat_open(int fd, FileStatus* status) {
  struct _stat64 info;
  return from_stat(::_fstat64(fd, &info), info, status);
}
// Windows' errors as errno values, as Node names them: a file locked by
// another process is busy, not refused.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

// Opened as Node opens files: others may read, write, rename and delete it
// meanwhile (a launcher's updater replacing a DLC during a verify). The
// handle is not inherited by child processes.
int open_path(const std::string& path) {
  const HANDLE handle = ::CreateFileW(std::filesystem::u8path(path).wstring().c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of(::GetLastError());
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

// Windows finds nothing at "dir\" or "file.bin\"; Linux says what is
// there: a directory, or a file where a directory was meant.
int separator_error(const std::string& path, int error) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/'))
    trimmed.pop_back();
  if (error != ENOENT || trimmed.size() == path.size() || trimmed.back() == ':') return error;
  FileStatus info;
  if (stat_path(trimmed, &info) != 0) return error;
  if (info.directory) return EISDIR;
  return info.regular ? ENOTDIR : error;
}
long read_some(int fd, unsigned char* buffer, std::size_t capacity) {
  return ::_read(fd, buffer, static_cast<unsigned>(capacity));
}
int close_file(int fd) { return ::_close(fd); }
#else
#ifdef __linux__
// statx (glibc 2.28) rather than stat and fstat, which glibc 2.33 and later
// export under new symbol versions: a binary built here then still loads on
// the oldest glibc that Node supports.
int from_statx(int result, const struct statx& info, FileStatus* status) {
  if (result != 0) return result;
  *status = {S_ISREG(info.stx_mode), S_ISDIR(info.stx_mode), info.stx_size};
  return 0;
}
int stat_path(const std::string& path, FileStatus* status) {
  struct statx info;
  return from_statx(::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_SIZE, &info), info,
                    status);
}
int stat_open(int fd, FileStatus* status) {
  struct statx info;
  return from_statx(::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &info), info, status);
}
#else
int stat_path(const std::string& path, FileStatus* status) {
  struct stat info;
  return from_stat(::stat(path.c_str(), &info), info, status);
}
int stat_open(int fd, FileStatus* status) {
  struct stat info;
  return from_stat(::fstat(fd, &info), info, status);
}
#endif
// Non-blocking, so that a FIFO swapped in after the type check cannot hang
// the open; regular files read the same either way.
int open_path(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}
long read_some(int fd, unsigned char* buffer, std::size_t capacity) {
  return static_cast<long>(::read(fd, buffer, capacity));
}
int close_file(int fd) { return ::close(fd); }
int separator_error(const std::string&, int error) { return error; }
#endif

}  // namespace

DlcFile::~DlcFile() {
  if (fd_ >= 0) close_file(fd_);
}

bool DlcFile::open(const std::string& path, bool require) {
  path_ = path;
  // The type is checked before the open: opening a FIFO or a device can
  // block or act on the device.
  FileStatus info;
  if (stat_path(path, &info) != 0) return unavailable(path, separator_error(path, errno), require);
  if (info.directory) return unavailable(path, EISDIR, require);
  if (!info.regular) return unavailable(path, kNotRegularFile, require);

  fd_ = open_path(path);
  if (fd_ < 0) return unavailable(path, errno, require);
  if (stat_open(fd_, &info) != 0) throw_read_error(path, errno);
  if (!info.regular) return unavailable(path, kNotRegularFile, require);
  size_ = info.size;
  return true;
}

std::size_t DlcFile::read(unsigned char* buffer, std::size_t capacity) {
  for (;;) {
    const long got = read_some(fd_, buffer, capacity);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_read_error(path_, errno);
    }
    if (got == 0) {
      // Files under /proc report size 0 and are read to their end.
      if (fed_ < size_) throw_changed(path_);
      return 0;
    }
    fed_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
}

std::uint64_t regular_file_size(const std::string& path) {
  FileStatus info;
  if (stat_path(path, &info) != 0 || !info.regular) return 0;
  return info.size;
}

ChecksumFailure failure_being_handled() {
  try {
    throw;
  } catch (const FileUnavailable& error) {
    return {error.what(), error.code, "open", error.path};
  } catch (const FileReadError& error) {
    return {error.what(), error.code, "read", error.path};
  } catch (const std::exception& error) {
    return {error.what(), "", "", ""};
  }
}

bool feed_dlc_file(MD5& md5, const std::string& path, ChecksumControl& control) {
  DlcFile file;
  if (!file.open(path, control.require_file())) return false;
  // One buffer a thread, kept: a new one for every file would come from
  // the allocator's per-thread arena of whichever pool thread runs it, and
  // those arenas grow apart.
  static thread_local std::unique_ptr<unsigned char[]> buffer;
  if (!buffer) buffer.reset(new unsigned char[DlcFile::kReadSize]);
  for (;;) {
    if (control.stop_requested()) throw ChecksumStopped();
    const std::size_t got = file.read(buffer.get(), DlcFile::kReadSize);
    if (got == 0) break;
    md5.update(buffer.get(), static_cast<std::uint32_t>(got));
    control.file_progress(file.fed(), file.size());
  }
  control.file_fed(file.fed());
  return true;
}
