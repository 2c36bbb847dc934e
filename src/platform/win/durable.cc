// A shared file on Windows: reparse points (symbolic links, junctions)
// refused at every name, replaced by a replacing rename (retried a few
// times while another process holds the old file without sharing its
// deletion), locked with LockFileEx. Windows has no folder descriptor to
// open names relative to: the names are the folder's path and the name.
#include "platform/durable.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/errors.h"
#include "platform/win/handle.h"

namespace dlc_checksum::platform {
namespace {

// Twenty attempts with 25 ms pauses between them: at most nineteen pauses, about 475 ms of
// waiting, before the last failure is returned.
constexpr int kRenameAttempts = 20;
constexpr std::chrono::milliseconds kRenamePause{25};
// Each replace in this process takes the next number; with the process id, this keeps temporaries
// of concurrent calls apart, and CREATE_NEW refuses any clash that remains.
std::atomic<unsigned> temporaries{0};

// Opens `path` itself, never what a reparse point at it names:
// INVALID_HANDLE_VALUE with the errno value in `*error`, kNotRegularFile for
// a reparse point or a folder.
HANDLE open_no_link(const std::wstring& path, DWORD access, DWORD disposition, int* error) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target.
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open, so that it is refused by its attribute below
  // rather than by a failed open. Full sharing keeps another process's rename or delete possible
  // while this handle is held.
  const HANDLE handle = ::CreateFileW(
      path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      disposition,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = errno_of_win32(::GetLastError());
    return handle;
  }
  FILE_ATTRIBUTE_TAG_INFO tag;
  // A failed query counts as refusal too, as does a handle that is not on disk (a pipe or a
  // device): each gives kNotRegularFile.
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      ::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    *error = kNotRegularFile;
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// What Windows offers of the trust rules without reading access lists: a
// file with another name (a hard link) may be another's file.
std::string untrusted_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return "it cannot be examined";
  return info.nNumberOfLinks > 1 ? "it has another name (a hard link)" : "";
}

}  // namespace

SharedFile::~SharedFile() = default;

// Links on the way are Windows' to follow: creating them needs a privilege.
int SharedFile::open(const std::string& path, std::string*) {
  // Either separator splits: "C:\games\x.bin" gives folder "C:\games" and name "x.bin"; "C:\x.bin"
  // gives "C:", which becomes "C:\" below, since "C:" alone names the drive's current folder.
  const std::size_t separator = path.find_last_of("\\/");
  folder_path = separator == std::string::npos ? "." : path.substr(0, separator);
  if (folder_path.empty() || folder_path.back() == ':') folder_path += '\\';
  name = separator == std::string::npos ? path : path.substr(separator + 1);
  // A path ending in a separator leaves an empty name, reported as a folder.
  if (name.empty() || name == "." || name == "..") return EISDIR;
  // Only the folder must exist here; the name may still be absent.
  const DWORD attributes = ::GetFileAttributesW(namespaced(folder_path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return errno_of_win32(::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
  return 0;
}

// Windows' folders are guarded by their access lists, which are not read
// here (README, "Verification cache").
std::string SharedFile::untrusted_because() const { return ""; }

std::string SharedFile::lock_untrusted_because() const { return ""; }

int SharedFile::volume(std::uint64_t*) const { return ENOTSUP; }

// Opened for attributes only, through open_no_link, so a link or folder at the name gives
// kNotRegularFile.
int SharedFile::identity(FileIdentity* identity) const {
  int error = 0;
  const HANDLE handle = open_no_link(namespaced(folder_path + "\\" + name), FILE_READ_ATTRIBUTES,
                                     OPEN_EXISTING, &error);
  if (handle == INVALID_HANDLE_VALUE) return error;
  error = identity_of_handle(handle, identity);
  ::CloseHandle(handle);
  return error;
}

// Trust, identity and size are checked before any byte is read. The total is checked again while
// reading, since the file may grow: with `most` 100 and a size of 80 at the start, growth past 100
// during the read gives EFBIG. A callback returning false ends the read with no error.
int SharedFile::read(std::size_t most, const ReadPiece& read, FileIdentity* identity,
                     std::string* untrusted) const {
  int error = 0;
  const HANDLE handle =
      open_no_link(namespaced(folder_path + "\\" + name), GENERIC_READ, OPEN_EXISTING, &error);
  if (handle == INVALID_HANDLE_VALUE) return error;
  if (untrusted != nullptr) {
    *untrusted = untrusted_handle(handle);
    if (!untrusted->empty()) error = kUntrusted;
  }
  if (error == 0 && identity != nullptr) error = identity_of_handle(handle, identity);
  LARGE_INTEGER size;
  if (error == 0 && !::GetFileSizeEx(handle, &size)) error = errno_of_win32(::GetLastError());
  if (error == 0 && static_cast<std::uint64_t>(size.QuadPart) > most) error = EFBIG;
  // Allocated once per thread and reused by later calls.
  static thread_local std::unique_ptr<char[]> buffer;
  if (error == 0 && !buffer) buffer.reset(new char[kSharedFilePiece]);
  std::size_t total = 0;
  while (error == 0) {
    DWORD got = 0;
    if (!::ReadFile(handle, buffer.get(), static_cast<DWORD>(kSharedFilePiece), &got, nullptr)) {
      const DWORD failure = ::GetLastError();
      // ERROR_HANDLE_EOF ends the read without an error.
      if (failure != ERROR_HANDLE_EOF) error = errno_of_win32(failure);
      break;
    }
    if (got == 0) break;
    total += got;
    if (total > most) {
      error = EFBIG;
    } else if (!read(buffer.get(), got)) {
      break;
    }
  }
  ::CloseHandle(handle);
  return error;
}

// The temporary is created with no sharing, so no other process can open it while it is written,
// and it is flushed before the rename, so the name never points at data still unwritten.
int SharedFile::replace(const std::function<int(const WritePiece&)>& produce) const {
  const std::string path = folder_path + "\\" + name;
  const std::string temporary = path + kTemporaryMark + std::to_string(::GetCurrentProcessId()) +
                                "-" + std::to_string(temporaries.fetch_add(1));
  const std::wstring wide_temporary = namespaced(temporary);
  const HANDLE handle = ::CreateFileW(wide_temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return errno_of_win32(::GetLastError());
  int error = produce([handle](const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
      const std::size_t left = size - written;
      // WriteFile takes a DWORD count, so the data goes in pieces of at most 1 GiB: 3 GiB takes
      // three calls. A short write is continued from where it stopped.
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
  // Sharing, access and lock violations are retried; any other failure, or the failure of attempt
  // 19 (the twentieth), ends the loop with its error.
  for (int attempt = 0; error == 0; ++attempt) {
    if (::MoveFileExW(wide_temporary.c_str(), namespaced(path).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      break;
    }
    const DWORD failure = ::GetLastError();
    const bool shared = failure == ERROR_SHARING_VIOLATION || failure == ERROR_ACCESS_DENIED ||
                        failure == ERROR_LOCK_VIOLATION;
    if (!shared || attempt + 1 == kRenameAttempts) error = errno_of_win32(failure);
    if (error == 0) std::this_thread::sleep_for(kRenamePause);
  }
  // The temporary is deleted after any failure, whether produce's, the flush's or the rename's.
  if (error != 0) ::DeleteFileW(wide_temporary.c_str());
  return error;
}

// cFileName holds the bare name, so it is joined to folder_path; a failed delete is ignored.
void SharedFile::remove_leftover_temporaries() const {
  WIN32_FIND_DATAW found;
  const std::string path = folder_path + "\\" + name;
  const HANDLE listing = ::FindFirstFileW(namespaced(path + kTemporaryMark + "*").c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    ::DeleteFileW(
        namespaced(folder_path + "\\" + std::filesystem::path(found.cFileName).u8string()).c_str());
  } while (::FindNextFileW(listing, &found));
  ::FindClose(listing);
}

FileLock::~FileLock() {
  // A handle of -1 means no lock is held.
  if (handle == -1) return;
  const HANDLE held = reinterpret_cast<HANDLE>(handle);
  // The same whole range that try_lock locks, from offset 0 with length MAXDWORD:MAXDWORD.
  OVERLAPPED whole = {};
  ::UnlockFileEx(held, 0, MAXDWORD, MAXDWORD, &whole);
  ::CloseHandle(held);
}

// The lock file is created when missing (OPEN_ALWAYS) and refused when it is a link, a folder or
// has another name. LOCKFILE_FAIL_IMMEDIATELY makes a lock held elsewhere give EWOULDBLOCK rather
// than waiting. On success the lock owns the handle, and its destructor unlocks and closes it.
int SharedFile::try_lock(FileLock* lock, std::string* why) const {
  int error = 0;
  const HANDLE file = open_no_link(namespaced(folder_path + "\\" + name + kLockSuffix),
                                   GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, &error);
  if (file == INVALID_HANDLE_VALUE) return error;
  const std::string untrusted = untrusted_handle(file);
  if (!untrusted.empty()) {
    ::CloseHandle(file);
    if (why != nullptr) *why = "its lock " + name + kLockSuffix + " is not its own: " + untrusted;
    return kUntrusted;
  }
  OVERLAPPED whole = {};
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &whole)) {
    lock->handle = reinterpret_cast<std::intptr_t>(file);
    return 0;
  }
  ::CloseHandle(file);
  return EWOULDBLOCK;
}

}  // namespace dlc_checksum::platform
