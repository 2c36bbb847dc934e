// A file that many processes share and a crash never leaves half written:
// read whole, replaced whole, under a lock that dies with its process.
#ifndef DLC_CHECKSUM_PLATFORM_DURABLE_H_
#define DLC_CHECKSUM_PLATFORM_DURABLE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace dlc_checksum::platform {

// Pieces of a file, read or to write, one after the other.
using ReadPiece = std::function<void(const char* data, std::size_t size)>;
using WritePiece = std::function<int(const char* data, std::size_t size)>;

// The regular file at `utf8_path` (links followed), when it holds at most
// `most` bytes, handed to `read` in pieces: a large file needs no buffer of
// its size. 0; ENOENT when nothing is there; kNotRegularFile for a folder,
// a FIFO, a device or a link to one, which is never opened for reading, so
// nothing blocks; EFBIG when it is larger; or another errno value.
int read_regular_file(const std::string& utf8_path, std::size_t most, const ReadPiece& read);
// The same, whole into `bytes`.
int read_regular_file(const std::string& utf8_path, std::size_t most, std::string* bytes);

// Replaces the file at `utf8_path` with what `produce` writes through the
// WritePiece it is given (each call 0 or an errno value, which `produce`
// returns): a new file in the same folder (created exclusively, for its
// owner alone where the system has such modes), written and flushed to the
// disk, renamed over the old one, and the folder flushed where the system
// can. Readers see the old file or the new one, never a mix. 0 or an errno
// value; the new file is removed when anything fails.
int replace_file(const std::string& utf8_path,
                 const std::function<int(const WritePiece&)>& produce);
// The same with `bytes`.
int replace_file(const std::string& utf8_path, const std::string& bytes);

// Removes what replace_file leaves beside `utf8_path` when its process is
// killed. Only while holding the FileLock: then no process is writing.
void remove_leftover_temporaries(const std::string& utf8_path);

// An exclusive lock between processes, on the file `utf8_path` + ".lock",
// released by the destructor or the end of its process (flock, LockFileEx).
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Tries for `patience` at most. 0 when held, EWOULDBLOCK when another
  // holds it still, or the errno value of making the lock file.
  int lock(const std::string& utf8_path, std::chrono::milliseconds patience);

 private:
  std::intptr_t handle = -1;
};

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_DURABLE_H_
