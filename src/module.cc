// The add-on's JavaScript surface: DLCChecksum(dlc, callback).
//
// On the JavaScript thread the call validates its arguments, copies the DLC
// object into a native record and queues a worker; the worker computes the
// checksum on the host's thread pool and hands it to the callback.
#include <napi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "dlc.h"

namespace {

constexpr char kExportName[] = "DLCChecksum";

Napi::TypeError missing_string(Napi::Env env, const std::string& key) {
  return Napi::TypeError::New(env, "Missing [" + key + ":string] property in DLC object");
}

// A required text property is read twice; both reads must give a string
// value, the first must be of type string.
void require_string(Napi::Env env, const Napi::Object& dlc, const char* key) {
  if (!dlc.Get(key).IsString()) throw missing_string(env, key);
  if (dlc.Get(key).IsEmpty()) throw missing_string(env, key);
}

void validate_arguments(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() != 2) {
    throw Napi::TypeError::New(env, "Expected two parameters: DLC Object and Callback function");
  }
  if (!info[0].IsObject()) {
    throw Napi::TypeError::New(env, "Expected a DLC Object as the first parameter");
  }
  if (!info[1].IsFunction()) {
    throw Napi::TypeError::New(env, "Expected a callback function as the second parameter");
  }
  const Napi::Object dlc = info[0].As<Napi::Object>();
  require_string(env, dlc, "name");
  require_string(env, dlc, "vesk_id");
  if (!dlc.Get("affects_checksum").IsBoolean()) {
    // Callers match this message as it stands, ":string" included.
    throw Napi::TypeError::New(env, "Missing [affects_checksum:string] property in DLC object");
  }
}

// JavaScript's ToString, read whole as UTF-8.
std::string whole_text(const Napi::Value& value) { return value.ToString().Utf8Value(); }

// Single texts end at their first zero byte.
std::string text(const Napi::Value& value) {
  std::string utf8 = whole_text(value);
  const std::size_t zero = utf8.find('\0');
  if (zero != std::string::npos) utf8.resize(zero);
  return utf8;
}

std::string text_if_string(const Napi::Value& value) {
  return value.IsString() ? text(value) : std::string();
}

// Cutting the path at a zero byte would open another file than the one
// named, so such a path is refused.
std::string absolute_path_text(Napi::Env env, const Napi::Value& value) {
  if (!value.IsString()) return std::string();
  std::string path = whole_text(value);
  if (path.find('\0') != std::string::npos) {
    throw Napi::TypeError::New(
        env, "Invalid [absolute_path:string] property in DLC object: it contains a zero byte");
  }
  return path;
}

// String elements taken whole, anything else skipped. The length is read
// again before every element: element getters may change it.
StringList strings_from_array(const Napi::Array& array) {
  StringList list;
  for (std::uint32_t i = 0; i < array.Length(); ++i) {
    const Napi::Value element = array.Get(i);
    if (element.IsString()) list.push_back(whole_text(element));
  }
  return list;
}

// Properties are read in a fixed order; getters and proxies observe it.
std::unique_ptr<DLC> dlc_from_object(const Napi::CallbackInfo& info) {
  validate_arguments(info);
  Napi::Env env = info.Env();
  const Napi::Object object = info[0].As<Napi::Object>();

  std::string name = text(object.Get("name"));
  std::string path = text_if_string(object.Get("path"));
  std::string absolute_path = absolute_path_text(env, object.Get("absolute_path"));
  std::string steam_id = text(object.Get("steam_id"));
  if (steam_id.empty()) steam_id = "0";
  std::string vesk_id = text(object.Get("vesk_id"));
  const Napi::Value rail_value = object.Get("rail_id");
  std::string rail_id = rail_value.IsUndefined() ? "0" : text(rail_value);
  const bool affects_checksum = object.Get("affects_checksum").ToBoolean().Value();

  auto dlc = std::make_unique<DLC>(std::move(name), std::move(steam_id), std::move(vesk_id),
                                   std::move(rail_id), std::move(path), std::move(absolute_path),
                                   affects_checksum);
  const Napi::Value dependencies = object.Get("dependencies");
  if (dependencies.IsArray()) {
    dlc->set_dependencies(strings_from_array(dependencies.As<Napi::Array>()));
  }
  const Napi::Value replace_targets = object.Get("replace_targets");
  if (replace_targets.IsArray()) {
    dlc->set_replace_targets(strings_from_array(replace_targets.As<Napi::Array>()));
  }
  return dlc;
}

// Owns one record from the call to the end of its completion. A read error
// from the core arrives as the base class's error: the callback then gets an
// Error.
class AsyncDLCChecksum final : public Napi::AsyncWorker {
 public:
  AsyncDLCChecksum(const Napi::Function& callback, std::unique_ptr<DLC> dlc)
      : Napi::AsyncWorker(callback), dlc(std::move(dlc)) {}

  void Execute() override { result = dlc->checksum(); }

  void OnOK() override {
    Napi::HandleScope scope(Env());
    Callback().Call({Napi::String::New(Env(), result)});
  }

 private:
  std::unique_ptr<DLC> dlc;
  std::string result;
};

void DLCChecksum(const Napi::CallbackInfo& info) {
  const Napi::Function callback = info[1].As<Napi::Function>();
  std::unique_ptr<DLC> dlc = dlc_from_object(info);
  auto worker = std::make_unique<AsyncDLCChecksum>(callback, std::move(dlc));
  worker->Queue();
  // Queued: the worker deletes itself after its completion.
  worker.release();
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  const Napi::String key = Napi::String::New(env, kExportName, sizeof kExportName - 1);
  // No name of its own: the exports key carries it.
  const Napi::Function function = Napi::Function::New(env, DLCChecksum);
  exports.Set(key, function);
  return exports;
}

}  // namespace

NODE_API_MODULE(DLCChecksum, Init)
