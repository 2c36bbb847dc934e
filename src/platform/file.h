// Reading files, the same on every system.
#ifndef DLC_CHECKSUM_PLATFORM_FILE_H_
#define DLC_CHECKSUM_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/identity.h"

namespace dlc_checksum::platform {

// What the engine asks of a file's status.
struct FileStatus {
  bool regular = false;
  bool directory = false;
  std::uint64_t size = 0;  // 0 for anything but a regular file
  // A number that the files of one disk share (disk.h), 0 unknown. Filled
  // by stat_path only.
  std::uint64_t device = 0;
};

// The status of what `utf8_path` names, links followed. 0 or an errno
// value; on Windows, "dir\" and "file.bin\" give EISDIR and ENOTDIR, as on
// Linux, where Windows itself finds nothing.
int stat_path(const std::string& utf8_path, FileStatus* status);

// A file opened for reading as Node opens files: others may read, write,
// rename and delete it meanwhile, and child processes do not inherit it.
// Closed by the destructor.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // 0 or an errno value. Opening never blocks: a FIFO or a device put at
  // the path after its type was checked opens at once (and is then told
  // apart by status()).
  int open(const std::string& utf8_path);
  // The status of the open file. 0 or an errno value.
  int status(FileStatus* status) const;
  // Bytes read into `buffer` (0 at the end of the file), or -1 with the
  // errno value in `*error`. Interrupted reads are retried.
  long read(unsigned char* buffer, std::size_t capacity, int* error);
  // The same at `offset`, the file's position left as it was.
  long read_at(std::uint64_t offset, unsigned char* buffer, std::size_t capacity, int* error);
  // Hints to the system's reading ahead, where it takes them: reads will
  // come at random places (read no more than asked); the bytes at `offset`
  // will be wanted soon (start reading them now, without waiting).
  void advise_random();
  void advise_will_need(std::uint64_t offset, std::uint64_t length);
  // Whether the page holding `offset` is in memory now; false when the
  // system cannot say.
  bool page_in_memory(std::uint64_t offset) const;
  // The identity of the open file (identity.h), its volume_id included. 0
  // or an errno value.
  int identity(FileIdentity* identity) const;
  // The same, the volume_id taken from `file_system`, the open file's
  // (file_system() asked once, rather than at every look).
  int identity_on(const FileSystem& file_system, FileIdentity* identity) const;
  // The open file's file system (identity.h). 0 or an errno value.
  int file_system(FileSystem* file_system) const;
  // Writes the file's dirty pages to the disk and waits for them (POSIX
  // allows it on a file opened for reading; Windows does not, and says
  // ENOTSUP), and asks the disk to keep what it was sent: the bytes under
  // the file's times are then on the disk. 0 or an errno value.
  int flush_data();
  // Writes the file's dirty pages to the disk and waits for them, without
  // the disk's own flush nor the file's metadata (Linux: sync_file_range,
  // a small part of flush_data's cost; elsewhere flush_data). Once it
  // returns, no page of the file is dirty: a store through another
  // process's shared mapping faults again, and moves the file's times,
  // before it can change what was read. A flush of any file of the same
  // disk afterwards (flush_disk_of) puts the bytes on the disk for good.
  // 0 or an errno value (ENOTSUP on Windows).
  int write_back();
  // The first half of write_back(), for many files at once: where the file
  // has pages dirty or being written, waits for those being written, starts
  // writing the dirty ones and sets `*due`; no page is dirty once it
  // returns, but the bytes reach the disk only once finish_write_back() has
  // waited for them. A clean file is left alone. Where the system cannot
  // say which pages are dirty (Linux before 6.5, a sandbox that refuses the
  // call, other systems): the whole of write_back(), `*due` false. 0 or an
  // errno value. `size`: the file's size when it was opened, whose pages
  // are those looked at (0: every page).
  int start_write_back(std::uint64_t size, bool* due);

 private:
  // A descriptor on POSIX systems, a HANDLE on Windows.
  std::intptr_t handle = -1;
};

// Asks the disk under `utf8_path` to keep what it was sent (flush_data of
// that file, opened for reading): what write_back() wrote of any file on
// that disk is then there for good. 0 or an errno value (ENOTSUP on
// Windows).
int flush_disk_of(const std::string& utf8_path);

// The second half of start_write_back(): opens the file at `utf8_path`
// again and, when it is still `identity` (on `file_system`), writes its
// dirty pages and waits for every page being written. ESTALE when another
// file, or the same one changed, is there now; otherwise 0 or an errno
// value (ENOTSUP on Windows, where nothing is ever due).
int finish_write_back(const std::string& utf8_path, const FileIdentity& identity,
                      const FileSystem& file_system);

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_FILE_H_
