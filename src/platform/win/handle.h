// What the Windows files of this room share: wide paths, Windows' errors as
// errno values, and handles opened for attributes only.
#ifndef DLC_CHECKSUM_PLATFORM_WIN_HANDLE_H_
#define DLC_CHECKSUM_PLATFORM_WIN_HANDLE_H_

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "platform/identity.h"

namespace dlc_checksum::platform {

std::wstring wide(const std::string& utf8_path);

// `path` made absolute by Windows' rules (GetFullPathNameW), whatever its
// length; false when Windows could not.
bool full_path_name(const std::wstring& path, std::wstring* full);

// The path as the file functions take it past MAX_PATH: made absolute
// (GetFullPathNameW) and, when that is long (kLongPath characters or
// more), in the \\?\ namespace (UNC paths as \\?\UNC\), as Node's
// path.toNamespacedPath does; shorter paths as they were, so that their
// meaning is Windows' as ever. Paths in the \\?\ or \\.\ namespaces
// already are left alone.
std::wstring namespaced(const std::string& utf8_path);
constexpr std::size_t kLongPath = MAX_PATH - 12;

// Windows' errors as errno values, by the names Node gives them (libuv's
// table); kUnknownError (platform/errors.h) for what it does not name.
int errno_of_win32(DWORD error);

// The file or folder at the path, links followed, opened to read its
// attributes only: INVALID_HANDLE_VALUE and GetLastError() on failure.
HANDLE open_attributes(const std::string& utf8_path);

int identity_of_handle(HANDLE handle, FileIdentity* identity);
int file_system_of_handle(HANDLE handle, FileSystem* file_system);

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_WIN_HANDLE_H_
