// A failure as the Error JavaScript sees, in the shape of Node's own file
// errors.
#ifndef DLC_CHECKSUM_ADDON_FAILURE_ERROR_H_
#define DLC_CHECKSUM_ADDON_FAILURE_ERROR_H_

#include <napi.h>

#include "dlc/failure.h"

namespace dlc_checksum {

// Sets Node's `code`, `syscall` and `path` on `error`, where the failure
// has them.
void set_error_properties(const Napi::Error& error, const ChecksumFailure& failure);

// A new Error with the failure's message and properties.
Napi::Value error_of(Napi::Env env, const ChecksumFailure& failure);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_ADDON_FAILURE_ERROR_H_
