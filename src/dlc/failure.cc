#include "dlc/failure.h"

namespace dlc_checksum {

ChecksumFailure failure_being_handled() {
  try {
    throw;
  } catch (const FileUnavailable& error) {
    return {error.what(), error.code, "open", error.path};
  } catch (const FileReadError& error) {
    return {error.what(), error.code, "read", error.path};
  } catch (const std::exception& error) {
    return {error.what(), "", "", ""};
  }
}

}  // namespace dlc_checksum
