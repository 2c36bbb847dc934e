// File access on Windows.
#include "platform/file.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/win/handle.h"

namespace dlc_checksum::platform {

std::wstring wide(const std::string& utf8_path) {
  return std::filesystem::u8path(utf8_path).wstring();
}

// A file locked by another process is busy, not refused.
int errno_of_win32(DWORD error) {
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
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return ENOMEM;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

HANDLE open_attributes(const std::string& path) {
  return ::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

namespace {

int stat_of(const std::string& path, FileStatus* status) {
  struct _stat64 info;
  if (::_wstat64(wide(path).c_str(), &info) != 0) return errno;
  const bool regular = (info.st_mode & _S_IFMT) == _S_IFREG;
  *status = {regular, (info.st_mode & _S_IFMT) == _S_IFDIR,
             regular && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0,
             // The drive's number from 0 for A:, so 1 and up.
             static_cast<std::uint64_t>(info.st_dev) + 1};
  return 0;
}

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

// Windows finds nothing at "dir\" or "file.bin\"; Linux says what is
// there: a directory, or a file where a directory was meant.
int stat_path(const std::string& path, FileStatus* status) {
  const int error = stat_of(path, status);
  std::string trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/'))
    trimmed.pop_back();
  if (error != ENOENT || trimmed.size() == path.size() || trimmed.back() == ':') return error;
  FileStatus info;
  if (stat_of(trimmed, &info) != 0) return error;
  if (info.directory) return EISDIR;
  return info.regular ? ENOTDIR : error;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_of(handle) != INVALID_HANDLE_VALUE) ::CloseHandle(handle_of(handle));
}

// Opened with read, write and delete sharing (a launcher's updater replacing
// a DLC during a verify); handles are not inherited unless asked for.
int ReadOnlyFile::open(const std::string& path) {
  const HANDLE opened = ::CreateFileW(wide(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return errno_of_win32(::GetLastError());
  handle = reinterpret_cast<std::intptr_t>(opened);
  return 0;
}

int ReadOnlyFile::status(FileStatus* status) const {
  FILE_STANDARD_INFO info;
  if (!::GetFileInformationByHandleEx(handle_of(handle), FileStandardInfo, &info, sizeof info)) {
    return errno_of_win32(::GetLastError());
  }
  const bool regular = ::GetFileType(handle_of(handle)) == FILE_TYPE_DISK && !info.Directory;
  *status = {regular, info.Directory != FALSE,
             regular && info.EndOfFile.QuadPart > 0
                 ? static_cast<std::uint64_t>(info.EndOfFile.QuadPart)
                 : 0};
  return 0;
}

int ReadOnlyFile::identity(FileIdentity* identity) const {
  return identity_of_handle(handle_of(handle), identity);
}

int ReadOnlyFile::file_system(FileSystem* file_system) const {
  return file_system_of_handle(handle_of(handle), file_system);
}

// FlushFileBuffers needs write access, which a checksum never asks for.
int ReadOnlyFile::flush_data() { return ENOTSUP; }

long ReadOnlyFile::read(unsigned char* buffer, std::size_t capacity, int* error) {
  DWORD got = 0;
  const DWORD most = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
  if (::ReadFile(handle_of(handle), buffer, most, &got, nullptr)) return static_cast<long>(got);
  const DWORD failure = ::GetLastError();
  if (failure == ERROR_HANDLE_EOF) return 0;
  *error = errno_of_win32(failure);
  return -1;
}

}  // namespace dlc_checksum::platform
