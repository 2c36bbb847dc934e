// What the caller of DLC::checksum can ask of a computation while it runs:
// stop it, watch the DLC file being read, and insist that the file exists.
// Plain C++: the add-on implements it for its workers, tests for their cases.
#ifndef DLC_CHECKSUM_CHECKSUM_CONTROL_H_
#define DLC_CHECKSUM_CHECKSUM_CONTROL_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

class ChecksumControl {
 public:
  virtual ~ChecksumControl() = default;

  // Polled before the computation starts and before every read of the DLC
  // file, from the computing thread: true ends it with ChecksumStopped.
  virtual bool stop_requested() const { return false; }

  // After every read of the DLC file: bytes fed so far and the file's size
  // at open (0 for files that report no size, such as those under /proc).
  virtual void file_progress(std::uint64_t fed, std::uint64_t size) {
    static_cast<void>(fed);
    static_cast<void>(size);
  }

  // Once the whole DLC file has been fed, with its length in bytes. Not
  // called when there is no file to feed.
  virtual void file_fed(std::uint64_t bytes) { static_cast<void>(bytes); }

  // True: a DLC file that cannot be hashed throws FileUnavailable instead of
  // feeding nothing.
  virtual bool require_file() const { return false; }
};

// The computation was stopped through ChecksumControl::stop_requested.
class ChecksumStopped : public std::runtime_error {
 public:
  ChecksumStopped() : std::runtime_error("The operation was aborted") {}
};

// The DLC file cannot be hashed: missing, access refused, a symbolic link
// loop, a directory, or not a regular file. `code` is the error's usual
// name ("ENOENT", ...; "EFTYPE" for a file that is not a regular file).
class FileUnavailable : public std::runtime_error {
 public:
  FileUnavailable(std::string code, const std::string& reason, std::string path)
      : std::runtime_error(code + ": " + reason + ", open '" + path + "'"),
        code(std::move(code)),
        path(std::move(path)) {}

  const std::string code;
  const std::string path;
};

// The DLC file opened but could not be read to its end. `code` is the
// errno's usual name ("EIO", ...), empty where no system call failed (the
// file ended before the size it had at open).
class FileReadError : public std::runtime_error {
 public:
  FileReadError(std::string code, const std::string& reason, std::string path)
      : std::runtime_error("cannot read DLC file " + path + ": " + reason),
        code(std::move(code)),
        path(std::move(path)) {}

  const std::string code;
  const std::string path;
};

// Why a DLC has no checksum, in the terms of Node's errors: `code`,
// `syscall` ("open" or "read") and `path` are set where the failure has them.
struct ChecksumFailure {
  std::string message;
  std::string code;
  std::string syscall;
  std::string path;
};

// The exception being handled, as a ChecksumFailure; call it from a catch
// block (std::exception and its kinds above).
ChecksumFailure failure_being_handled();

#endif  // DLC_CHECKSUM_CHECKSUM_CONTROL_H_
