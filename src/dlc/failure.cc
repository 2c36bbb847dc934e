/*
 * Maps the exception being handled to a ChecksumFailure by rethrowing it and catching it by kind;
 * anything not derived from std::exception leaves uncaught.
 */
#include "dlc/failure.h"

#include <new>

namespace dlc_checksum {

ChecksumFailure failure_being_handled() {
  try {
    throw;
  } catch (const FileUnavailable& error) {
    return {error.what(), error.code, "open", error.path, ChecksumFailure::Kind::kUnavailable};
  } catch (const FileReadError& error) {
    return {error.what(), error.code, "read", error.path, ChecksumFailure::Kind::kUnreadable};
  } catch (const FileResourceError& error) {
    return {error.what(), error.code, error.syscall, error.path,
            ChecksumFailure::Kind::kUnreadable};
  } catch (const std::bad_alloc& error) {
    // Caught ahead of std::exception, its base, so running out of memory gets ENOMEM rather than
    // kChecksumFailed.
    return {error.what(), "ENOMEM", "", "", ChecksumFailure::Kind::kOther};
  } catch (const std::exception& error) {
    return {error.what(), kChecksumFailed, "", "", ChecksumFailure::Kind::kOther};
  }
}

}  // namespace dlc_checksum
