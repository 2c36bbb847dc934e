/*
 * Turns a ChecksumFailure into the Error JavaScript receives. If setErrorClasses stored a
 * constructor for the failure's kind in this environment's AddonState, that class is called with
 * (message, code, syscall, path), and empty texts are passed as undefined. Otherwise the result is
 * a plain Error carrying only the fields that are non-empty.
 */
#include "addon/failure_error.h"

#include "addon/addon_state.h"

namespace dlc_checksum {
namespace {

// kOther has no registered class and gives nullptr, so error_of builds a plain Error.
const Napi::FunctionReference* class_of(Napi::Env env, ChecksumFailure::Kind kind) {
  AddonState& state = addon_state(env);
  switch (kind) {
    case ChecksumFailure::Kind::kUnavailable:
      return &state.unavailable_error;
    case ChecksumFailure::Kind::kUnreadable:
      return &state.unreadable_error;
    case ChecksumFailure::Kind::kOther:
      break;
  }
  return nullptr;
}

// An empty text means the failure lacks that field, so the constructor sees undefined rather than
// "".
Napi::Value text_or_undefined(Napi::Env env, const std::string& text) {
  if (text.empty()) return env.Undefined();
  return Napi::String::New(env, text);
}

// setErrorClasses(unavailable, unreadable): the constructors, called with
// (message, code, syscall, path).
void SetErrorClasses(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // Both arguments are checked before either is stored, so a bad call leaves the earlier classes
  // in place.
  if (!info[0].IsFunction() || !info[1].IsFunction()) {
    throw with_code(Napi::TypeError::New(env, "Expected two error classes"), kInvalidArgType);
  }
  AddonState& state = addon_state(env);
  state.unavailable_error = Napi::Persistent(info[0].As<Napi::Function>());
  state.unreadable_error = Napi::Persistent(info[1].As<Napi::Function>());
}

}  // namespace

Napi::Value error_of(Napi::Env env, const ChecksumFailure& failure) {
  const Napi::FunctionReference* error_class = class_of(env, failure.kind);
  // A reference is still empty when setErrorClasses has not been called.
  if (error_class != nullptr && !error_class->IsEmpty()) {
    return error_class->New(
        {Napi::String::New(env, failure.message), text_or_undefined(env, failure.code),
         text_or_undefined(env, failure.syscall), text_or_undefined(env, failure.path)});
  }
  const Napi::Error error = Napi::Error::New(env, failure.message);
  if (!failure.code.empty()) error.Set("code", Napi::String::New(env, failure.code));
  if (!failure.syscall.empty()) error.Set("syscall", Napi::String::New(env, failure.syscall));
  if (!failure.path.empty()) error.Set("path", Napi::String::New(env, failure.path));
  return error.Value();
}

void add_failure_error_functions(Napi::Env env, Napi::Object exports) {
  exports.Set("setErrorClasses", Napi::Function::New(env, SetErrorClasses));
}

}  // namespace dlc_checksum
