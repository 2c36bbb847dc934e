#include "addon/failure_error.h"

namespace dlc_checksum {

void set_error_properties(const Napi::Error& error, const ChecksumFailure& failure) {
  if (failure.code.empty()) return;
  const Napi::Env env = error.Env();
  error.Set("code", Napi::String::New(env, failure.code));
  error.Set("syscall", Napi::String::New(env, failure.syscall));
  error.Set("path", Napi::String::New(env, failure.path));
}

Napi::Value error_of(Napi::Env env, const ChecksumFailure& failure) {
  const Napi::Error error = Napi::Error::New(env, failure.message);
  set_error_properties(error, failure);
  return error.Value();
}

}  // namespace dlc_checksum
