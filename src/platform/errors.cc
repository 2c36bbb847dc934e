/*
 * Maps errno values, and the two negative codes of errors.h, to Node's code names and to message
 * text, and sorts errors into running out of descriptors or memory versus failures about the file.
 * error_code_name is one switch; the values a system may lack are guarded by #ifdef, so the file
 * builds where they are undefined. error_message answers the negative codes itself, since the
 * generic category has no text for them.
 */
#include "platform/errors.h"

#include <cerrno>
#include <system_error>

namespace dlc_checksum::platform {

// Node's names (libuv's) of the errno values file access meets.
const char* error_code_name(int error) {
  switch (error) {
    case ENOENT:
      return "ENOENT";
    case EACCES:
      return "EACCES";
    case EPERM:
      return "EPERM";
    case EBUSY:
      return "EBUSY";
    case EISDIR:
      return "EISDIR";
    case ENOTDIR:
      return "ENOTDIR";
    case ENAMETOOLONG:
      return "ENAMETOOLONG";
#ifdef ELOOP
    case ELOOP:
      return "ELOOP";
#endif
    case EMFILE:
      return "EMFILE";
    case ENFILE:
      return "ENFILE";
    case ENOMEM:
      return "ENOMEM";
    case EIO:
      return "EIO";
    case ENOSPC:
      return "ENOSPC";
    case EEXIST:
      return "EEXIST";
    case EINVAL:
      return "EINVAL";
    case EBADF:
      return "EBADF";
    case EFAULT:
      return "EFAULT";
    case EROFS:
      return "EROFS";
    case EPIPE:
      return "EPIPE";
    case EXDEV:
      return "EXDEV";
    case ENOTEMPTY:
      return "ENOTEMPTY";
    case E2BIG:
      return "E2BIG";
#ifdef ECANCELED
    case ECANCELED:
      return "ECANCELED";
#endif
#ifdef ENOTSUP
    case ENOTSUP:
      return "ENOTSUP";
#endif
#ifdef ETIMEDOUT
    case ETIMEDOUT:
      return "ETIMEDOUT";
#endif
    // kNotRegularFile is negative, so no errno case above can share its label.
    case kNotRegularFile:
      return "EFTYPE";
    // kUnknownError lands here too, as does any errno value not listed.
    default:
      return "UNKNOWN";
  }
}

// The generic category reads the number as an errno value everywhere;
// std::system_category would read it as a Win32 error code on Windows.
std::string error_message(int error) {
  if (error == kNotRegularFile) return "not a regular file";
  if (error == kUnknownError) return "unknown error";
  return std::generic_category().message(error);
}

bool is_out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

// ENOMEM counts as a resource error, but not as running out of descriptors.
bool is_resource_error(int error) { return is_out_of_descriptors(error) || error == ENOMEM; }

}  // namespace dlc_checksum::platform
