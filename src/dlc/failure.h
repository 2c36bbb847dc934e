// Why a checksum ends without a result.
#ifndef DLC_CHECKSUM_DLC_FAILURE_H_
#define DLC_CHECKSUM_DLC_FAILURE_H_

#include <stdexcept>
#include <string>
#include <utility>

namespace dlc_checksum {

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
// Plain data: it crosses threads without std::exception_ptr (see
// src/platform/README.md, "Compatibility rules").
struct ChecksumFailure {
  std::string message;
  std::string code;
  std::string syscall;
  std::string path;
};

// The exception being handled, as a ChecksumFailure; call it from a catch
// block (std::exception and its kinds above).
ChecksumFailure failure_being_handled();

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_DLC_FAILURE_H_
