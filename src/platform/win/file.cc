// File access on Windows.
#include "platform/file.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/errors.h"
#include "platform/win/handle.h"

namespace dlc_checksum::platform {

std::wstring wide(const std::string& utf8_path) {
  return std::filesystem::u8path(utf8_path).wstring();
}

// With a buffer of the size it asks for: _wfullpath may stop at _MAX_PATH
// and leave a long path unresolved.
bool full_path_name(const std::wstring& path, std::wstring* full) {
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  full->assign(needed, L'\0');
  const DWORD written = ::GetFullPathNameW(path.c_str(), needed, &(*full)[0], nullptr);
  if (written == 0 || written >= needed) return false;
  full->resize(written);
  return true;
}

std::wstring namespaced(const std::string& utf8_path) {
  const std::wstring path = wide(utf8_path);
  if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return path;
  std::wstring full;
  if (!full_path_name(path, &full) || full.size() < kLongPath) return path;
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Codes newer headers name (winerror.h), for older ones.
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740L
#endif
#ifndef ERROR_SYMLINK_NOT_SUPPORTED
#define ERROR_SYMLINK_NOT_SUPPORTED 1464L
#endif
#ifndef ERROR_CANT_ACCESS_FILE
#define ERROR_CANT_ACCESS_FILE 1920L
#endif
#ifndef ERROR_INVALID_REPARSE_DATA
#define ERROR_INVALID_REPARSE_DATA 4392L
#endif

// Windows' errors by the names Node gives them: libuv's table
// (uv_translate_sys_error), UNKNOWN for what it does not know. One
// departure: ERROR_NO_SYSTEM_RESOURCES, which libuv does not name, is
// ENOMEM, so that a system out of resources is never taken for a file that
// is not there.
int errno_of_win32(DWORD error) {
  switch (error) {
    case ERROR_NOACCESS:
    case ERROR_ELEVATION_REQUIRED:
    case ERROR_CANT_ACCESS_FILE:
      return EACCES;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EPERM;
    case ERROR_INVALID_FLAGS:
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_LOCK_VIOLATION:
    case ERROR_PIPE_BUSY:
    case ERROR_SHARING_VIOLATION:
      return EBUSY;
    case ERROR_OPERATION_ABORTED:
      return ECANCELED;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_BUFFER_OVERFLOW:
      return EFAULT;
    case ERROR_INSUFFICIENT_BUFFER:
    case ERROR_INVALID_DATA:
    case ERROR_INVALID_PARAMETER:
    case ERROR_SYMLINK_NOT_SUPPORTED:
      return EINVAL;
    case ERROR_BEGINNING_OF_MEDIA:
    case ERROR_BUS_RESET:
    case ERROR_CRC:
    case ERROR_DEVICE_DOOR_OPEN:
    case ERROR_DEVICE_REQUIRES_CLEANING:
    case ERROR_DISK_CORRUPT:
    case ERROR_EOM_OVERFLOW:
    case ERROR_FILEMARK_DETECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_BLOCK_LENGTH:
    case ERROR_IO_DEVICE:
    case ERROR_NO_DATA_DETECTED:
    case ERROR_NO_SIGNAL_SENT:
    case ERROR_OPEN_FAILED:
    case ERROR_SETMARK_DETECTED:
    case ERROR_SIGNAL_REFUSED:
      return EIO;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_ENVVAR_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_REPARSE_DATA:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return ENOMEM;
    case ERROR_CANNOT_MAKE:
    case ERROR_DISK_FULL:
    case ERROR_EA_TABLE_FULL:
    case ERROR_END_OF_MEDIA:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SUPPORTED:
      return ENOTSUP;
    case ERROR_BAD_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_SEM_TIMEOUT:
      return ETIMEDOUT;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_FUNCTION:
      return EISDIR;
    case ERROR_META_EXPANSION_TOO_LONG:
      return E2BIG;
    default:
      return kUnknownError;
  }
}

HANDLE open_attributes(const std::string& path) {
  return ::CreateFileW(namespaced(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

namespace {

// The CRT's stat takes no \\?\ path: a long one is asked of Windows.
int long_stat_of(const std::wstring& name, FileStatus* status) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
    return errno_of_win32(::GetLastError());
  }
  const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool regular = !directory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  const std::uint64_t size =
      (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // As _wstat64's: the drive's number from 0 for A: (\\?\C:\...), so 1
  // and up; 0 for UNC paths.
  const wchar_t drive = name.size() > 5 && name[5] == L':' ? name[4] : L'\0';
  const std::uint64_t device = drive >= L'A' && drive <= L'Z'   ? drive - L'A' + 1
                               : drive >= L'a' && drive <= L'z' ? drive - L'a' + 1
                                                                : 0;
  *status = {regular, directory, regular ? size : 0, device};
  return 0;
}

int stat_of(const std::string& path, FileStatus* status) {
  const std::wstring name = namespaced(path);
  if (name.rfind(L"\\\\?\\", 0) == 0 && wide(path).rfind(L"\\\\?\\", 0) != 0) {
    return long_stat_of(name, status);
  }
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
  const HANDLE opened = ::CreateFileW(namespaced(path).c_str(), GENERIC_READ,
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

// The volume's serial is part of the handle's own identity.
int ReadOnlyFile::identity_on(const FileSystem&, FileIdentity* identity) const {
  return identity_of_handle(handle_of(handle), identity);
}

int ReadOnlyFile::file_system(FileSystem* file_system) const {
  return file_system_of_handle(handle_of(handle), file_system);
}

// FlushFileBuffers needs write access, which a checksum never asks for.
int ReadOnlyFile::flush_data() { return ENOTSUP; }
int ReadOnlyFile::write_back() { return ENOTSUP; }
int flush_disk_of(const std::string&) { return ENOTSUP; }
int ReadOnlyFile::start_write_back(std::uint64_t, bool* due) {
  *due = false;
  return ENOTSUP;
}
int finish_write_back(const std::string&, const FileIdentity&, const FileSystem&) {
  return ENOTSUP;
}

long ReadOnlyFile::read(unsigned char* buffer, std::size_t capacity, int* error) {
  DWORD got = 0;
  const DWORD most = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
  if (::ReadFile(handle_of(handle), buffer, most, &got, nullptr)) return static_cast<long>(got);
  const DWORD failure = ::GetLastError();
  if (failure == ERROR_HANDLE_EOF) return 0;
  *error = errno_of_win32(failure);
  return -1;
}

long ReadOnlyFile::read_at(std::uint64_t offset, unsigned char* buffer, std::size_t capacity,
                           int* error) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD most = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
  if (::ReadFile(handle_of(handle), buffer, most, &got, &at)) return static_cast<long>(got);
  const DWORD failure = ::GetLastError();
  if (failure == ERROR_HANDLE_EOF) return 0;
  *error = errno_of_win32(failure);
  return -1;
}

// Windows takes no hints on an open handle, and says nothing of its cache.
void ReadOnlyFile::advise_random() {}

void ReadOnlyFile::advise_will_need(std::uint64_t, std::uint64_t) {}

bool ReadOnlyFile::page_in_memory(std::uint64_t) const { return false; }

}  // namespace dlc_checksum::platform
