// File identities and file system trust on Windows: the volume serial and
// the 128-bit file ID (FileIdInfo), the end of file, LastWriteTime and
// ChangeTime (FileBasicInfo). _stat64 will not do: its st_ctime is the
// creation time and its st_ino is 0.
#include "platform/identity.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>

#include "platform/errors.h"
#include "platform/win/handle.h"

namespace dlc_checksum::platform {
namespace {

// 100 ns intervals between 1601 and 1970.
constexpr std::int64_t kEpochIn100ns = 116444736000000000LL;

bool trusted_name(const wchar_t* name) {
  return std::wcscmp(name, L"NTFS") == 0 || std::wcscmp(name, L"ReFS") == 0;
}

}  // namespace

int identity_of_handle(HANDLE handle, FileIdentity* identity) {
  FILE_STANDARD_INFO standard;
  FILE_BASIC_INFO basic;
  FILE_ID_INFO id;
  if (!::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    return errno_of_win32(::GetLastError());
  }
  if (standard.Directory || ::GetFileType(handle) != FILE_TYPE_DISK) return kNotRegularFile;
  *identity = FileIdentity();
  identity->volume = id.VolumeSerialNumber;
  static_assert(sizeof id.FileId.Identifier == sizeof identity->file_id, "a 128-bit file ID");
  std::memcpy(identity->file_id, id.FileId.Identifier, sizeof identity->file_id);
  identity->size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  identity->modified = (basic.LastWriteTime.QuadPart - kEpochIn100ns) * 100;
  identity->changed = (basic.ChangeTime.QuadPart - kEpochIn100ns) * 100;
  identity->type = 1;
  return 0;
}

int file_system_of_handle(HANDLE handle, FileSystem* file_system) {
  wchar_t name[MAX_PATH + 1];
  if (!::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name,
                                       MAX_PATH + 1)) {
    return errno_of_win32(::GetLastError());
  }
  *file_system = FileSystem();
  file_system->trusted = trusted_name(name);
  return 0;
}

// Opened for its attributes only, never for reading.
int identity_of_path(const std::string& path, FileIdentity* identity) {
  const HANDLE handle = open_attributes(path);
  if (handle == INVALID_HANDLE_VALUE) return errno_of_win32(::GetLastError());
  const int error = identity_of_handle(handle, identity);
  ::CloseHandle(handle);
  return error;
}

int file_system_of(const std::string& path, FileSystem* file_system) {
  const HANDLE handle = open_attributes(path);
  if (handle == INVALID_HANDLE_VALUE) return errno_of_win32(::GetLastError());
  const int error = file_system_of_handle(handle, file_system);
  ::CloseHandle(handle);
  return error;
}

// Opened for reading as ReadOnlyFile opens files, and closed at once: a file
// another process holds without sharing is busy here as there.
int readable(const std::string& path) {
  const HANDLE handle = ::CreateFileW(namespaced(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return errno_of_win32(::GetLastError());
  ::CloseHandle(handle);
  return 0;
}

}  // namespace dlc_checksum::platform
