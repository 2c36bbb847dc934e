// A DLC copied at the call, its head fed at once, then the caller's bytes
// as its file's, then the salt. lib/create-checksum.js keeps the order of
// calls (no bytes after the digest, none for a DLC without a file); these
// functions only refuse what would corrupt the record's state.
#include "addon/streaming_checksum.h"

#include <cstddef>
#include <memory>

#include "addon/dlc_object.h"
#include "addon/failure_error.h"
#include "dlc/dlc.h"
#include "dlc/feed.h"
#include "md5/md5.h"

namespace dlc_checksum {
namespace {

struct StreamingChecksum {
  explicit StreamingChecksum(std::unique_ptr<DLC> record) : dlc(std::move(record)), feed(*dlc) {}

  std::unique_ptr<DLC> dlc;
  DLCFeed feed;
  bool finished = false;
};

StreamingChecksum& streaming_checksum(const Napi::Value& handle) {
  if (!handle.IsExternal()) {
    throw with_code(Napi::TypeError::New(handle.Env(), "Expected a streaming checksum"),
                    kInvalidArgType);
  }
  return *handle.As<Napi::External<StreamingChecksum>>().Data();
}

StreamingChecksum& unfinished(const Napi::Value& handle) {
  StreamingChecksum& checksum = streaming_checksum(handle);
  if (checksum.finished) {
    throw with_code(Napi::Error::New(handle.Env(), "This checksum was digested already"),
                    kInvalidState);
  }
  return checksum;
}

// newStreamingChecksum(dlc) -> handle. Throws the promise API's TypeErrors.
// The path is never opened, so it is not resolved either.
Napi::Value NewStreamingChecksum(const Napi::CallbackInfo& info) {
  const Napi::Object object = validated_dlc_object(info[0]);
  auto checksum = std::make_unique<StreamingChecksum>(record_from_object(object, Api::kPromise));
  auto handle = Napi::External<StreamingChecksum>::New(
      info.Env(), checksum.get(), [](Napi::Env, StreamingChecksum* owned) { delete owned; });
  checksum.release();
  return handle;
}

// streamingChecksumTakesFile(handle) -> whether the DLC has a file step.
Napi::Value StreamingChecksumTakesFile(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), !streaming_checksum(info[0]).dlc->absolute_path.empty());
}

// updateStreamingChecksum(handle, view): the view's bytes (a TypedArray or
// a DataView) as the next bytes of the file.
void UpdateStreamingChecksum(const Napi::CallbackInfo& info) {
  StreamingChecksum& checksum = unfinished(info[0]);
  const Napi::Value value = info[1];
  const void* data = nullptr;
  std::size_t length = 0;
  if (value.IsTypedArray()) {
    const Napi::TypedArray view = value.As<Napi::TypedArray>();
    length = view.ByteLength();
    if (length > 0) data = static_cast<const char*>(view.ArrayBuffer().Data()) + view.ByteOffset();
  } else if (value.IsDataView()) {
    const Napi::DataView view = value.As<Napi::DataView>();
    length = view.ByteLength();
    if (length > 0) data = static_cast<const char*>(view.ArrayBuffer().Data()) + view.ByteOffset();
  } else {
    throw with_code(Napi::TypeError::New(info.Env(), "Expected a TypedArray or a DataView"),
                    kInvalidArgType);
  }
  if (length > 0 && checksum.dlc->absolute_path.empty()) {
    throw with_code(Napi::Error::New(info.Env(), "This DLC has no file to feed"), kInvalidState);
  }
  checksum.feed.file_bytes(data, length);
}

// digestStreamingChecksum(handle) -> the 32 hex digits. Once.
Napi::Value DigestStreamingChecksum(const Napi::CallbackInfo& info) {
  StreamingChecksum& checksum = unfinished(info[0]);
  char hex[MD5::kHexSize];
  checksum.feed.finish(hex);
  checksum.finished = true;
  return Napi::String::New(info.Env(), hex, md5::kHexDigits);
}

}  // namespace

void add_streaming_checksum_functions(Napi::Env env, Napi::Object exports) {
  exports.Set("newStreamingChecksum", Napi::Function::New(env, NewStreamingChecksum));
  exports.Set("streamingChecksumTakesFile", Napi::Function::New(env, StreamingChecksumTakesFile));
  exports.Set("updateStreamingChecksum", Napi::Function::New(env, UpdateStreamingChecksum));
  exports.Set("digestStreamingChecksum", Napi::Function::New(env, DigestStreamingChecksum));
}

}  // namespace dlc_checksum
