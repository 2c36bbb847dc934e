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

// The code of a file that ended before the size it had at open: no system
// call failed, so no errno names it.
inline constexpr const char* kFileChanged = "ERR_FILE_CHANGED";

// The DLC file opened but could not be read to its end. `code` is the
// errno's usual name ("EIO", ...), or kFileChanged.
class FileReadError : public std::runtime_error {
 public:
  FileReadError(std::string code, const std::string& reason, std::string path)
      : std::runtime_error("cannot read DLC file " + path + ": " + reason),
        code(std::move(code)),
        path(std::move(path)) {}

  const std::string code;
  const std::string path;
};

// The DLC file could not be examined or opened because the process or the
// system ran out of something (descriptors, memory): not an absent file, so
// never a checksum without the file. Worded as Node words its file errors:
// "EMFILE: too many open files, open '/games/dlc/pack.pak'".
class FileResourceError : public std::runtime_error {
 public:
  FileResourceError(std::string code, const std::string& reason, std::string syscall,
                    std::string path, bool out_of_descriptors)
      : std::runtime_error(code + ": " + reason + ", " + syscall + " '" + path + "'"),
        code(std::move(code)),
        syscall(std::move(syscall)),
        path(std::move(path)),
        out_of_descriptors(out_of_descriptors) {}

  const std::string code;
  const std::string syscall;
  const std::string path;
  // Descriptors ran out (EMFILE, ENFILE): ones that others hold may come free.
  const bool out_of_descriptors;
};

// The code of a checksum that failed for no reason of its file's but
// memory's (ENOMEM): what a std::exception says.
inline constexpr const char* kChecksumFailed = "ERR_DLC_CHECKSUM_FAILED";

// Why a DLC has no checksum, in the terms of Node's errors: `code` (always),
// `syscall` ("open", "stat" or "read") and `path` where the failure has
// them. Plain data: it crosses threads without std::exception_ptr (see
// src/platform/README.md, "Compatibility rules").
struct ChecksumFailure {
  enum class Kind {
    kOther,        // no file error: memory ran out, say
    kUnavailable,  // the file cannot be hashed (FileUnavailable)
    kUnreadable,   // the file could not be read to its end (the other file errors)
  };
  std::string message;
  std::string code;
  std::string syscall;
  std::string path;
  Kind kind = Kind::kOther;
};

// The exception being handled, as a ChecksumFailure; call it from a catch
// block (std::exception and its kinds above).
ChecksumFailure failure_being_handled();

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_DLC_FAILURE_H_
