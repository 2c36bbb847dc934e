// A failure as the Error JavaScript sees, in the shape of Node's own file
// errors.
#ifndef DLC_CHECKSUM_ADDON_FAILURE_ERROR_H_
#define DLC_CHECKSUM_ADDON_FAILURE_ERROR_H_

#include <napi.h>

#include "dlc/failure.h"

namespace dlc_checksum {

// A new Error with the failure's message, and Node's `code`, `syscall` and
// `path` where the failure has them: a file error is an instance of the
// class JavaScript registered for its kind.
Napi::Value error_of(Napi::Env env, const ChecksumFailure& failure);

// `error` with a `code`: the errors of the binding's own functions (misuse
// that lib/ never commits) have one, as every error of the promise API has.
template <class Error>
Error with_code(Error error, const char* code) {
  error.Set("code", Napi::String::New(error.Env(), code));
  return error;
}
inline constexpr char kInvalidArgType[] = "ERR_INVALID_ARG_TYPE";
inline constexpr char kInvalidState[] = "ERR_INVALID_STATE";

// Sets setErrorClasses(unavailable, unreadable) on the exports.
void add_failure_error_functions(Napi::Env env, Napi::Object exports);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_ADDON_FAILURE_ERROR_H_
