// A shared file on Windows: read whole, replaced by a replacing rename
// (retried a few times while another process holds the old file without
// sharing its deletion), locked with LockFileEx.
#include "platform/durable.h"

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/errors.h"
#include "platform/win/handle.h"

namespace dlc_checksum::platform {
namespace {

constexpr const char* kTemporaryMark = ".tmp-";
constexpr int kRenameAttempts = 20;
constexpr std::chrono::milliseconds kRenamePause{25};
std::atomic<unsigned> temporaries{0};

std::string folder_of(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? "." : path.substr(0, separator);
}

}  // namespace

int replace_file(const std::string& path, const std::function<int(const WritePiece&)>& produce) {
  const std::string temporary = path + kTemporaryMark + std::to_string(::GetCurrentProcessId()) +
                                "-" + std::to_string(temporaries.fetch_add(1));
  const std::wstring wide_temporary = wide(temporary);
  const HANDLE handle = ::CreateFileW(wide_temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return errno_of_win32(::GetLastError());
  int error = produce([handle](const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
      const std::size_t left = size - written;
      const DWORD piece = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
      DWORD wrote = 0;
      if (!::WriteFile(handle, data + written, piece, &wrote, nullptr)) {
        return errno_of_win32(::GetLastError());
      }
      written += wrote;
    }
    return 0;
  });
  if (error == 0 && !::FlushFileBuffers(handle)) error = errno_of_win32(::GetLastError());
  ::CloseHandle(handle);
  for (int attempt = 0; error == 0; ++attempt) {
    if (::MoveFileExW(wide_temporary.c_str(), wide(path).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      break;
    }
    const DWORD failure = ::GetLastError();
    const bool shared = failure == ERROR_SHARING_VIOLATION || failure == ERROR_ACCESS_DENIED ||
                        failure == ERROR_LOCK_VIOLATION;
    if (!shared || attempt + 1 == kRenameAttempts) error = errno_of_win32(failure);
    if (error == 0) std::this_thread::sleep_for(kRenamePause);
  }
  if (error != 0) ::DeleteFileW(wide_temporary.c_str());
  return error;
}

void remove_leftover_temporaries(const std::string& path) {
  const std::string folder = folder_of(path);
  WIN32_FIND_DATAW found;
  const HANDLE listing = ::FindFirstFileW(wide(path + kTemporaryMark + "*").c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    ::DeleteFileW((wide(folder) + L"\\" + found.cFileName).c_str());
  } while (::FindNextFileW(listing, &found));
  ::FindClose(listing);
}

FileLock::~FileLock() {
  if (handle == -1) return;
  const HANDLE held = reinterpret_cast<HANDLE>(handle);
  OVERLAPPED whole = {};
  ::UnlockFileEx(held, 0, MAXDWORD, MAXDWORD, &whole);
  ::CloseHandle(held);
}

int FileLock::lock(const std::string& path, std::chrono::milliseconds patience) {
  const HANDLE file = ::CreateFileW(wide(path + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return errno_of_win32(::GetLastError());
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    OVERLAPPED whole = {};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole)) {
      handle = reinterpret_cast<std::intptr_t>(file);
      return 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::CloseHandle(file);
      return EWOULDBLOCK;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace dlc_checksum::platform
