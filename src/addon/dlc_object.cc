#include "addon/dlc_object.h"

#include <cstdint>
#include <string>
#include <utility>

#include "platform/path.h"

namespace dlc_checksum {
namespace {

// The messages of the TypeErrors, as callers match them.
constexpr char kWrongArgumentCount[] = "Expected two parameters: DLC Object and Callback function";
constexpr char kNotADlcObject[] = "Expected a DLC Object as the first parameter";
constexpr char kNotACallback[] = "Expected a callback function as the second parameter";
// ":string" included, though the property is a boolean.
constexpr char kMissingAffectsChecksum[] =
    "Missing [affects_checksum:string] property in DLC object";
constexpr char kInvalidAbsolutePath[] = "Invalid [absolute_path:string] property in DLC object: ";
constexpr char kInvalidDlcCode[] = "ERR_INVALID_DLC";

// A DLC object that fails validation. The promise API's TypeError carries
// the code lib/dlc-object.js gives its twin; DLCChecksum's has a message
// and no code, as specified.
Napi::TypeError invalid_dlc(Napi::Env env, const std::string& message, Api api) {
  Napi::TypeError error = Napi::TypeError::New(env, message);
  if (api == Api::kPromise) error.Set("code", Napi::String::New(env, kInvalidDlcCode));
  return error;
}

Napi::TypeError missing_string(Napi::Env env, const std::string& key, Api api) {
  return invalid_dlc(env, "Missing [" + key + ":string] property in DLC object", api);
}

// A required text property is read twice, as getters may observe: the first
// read must give a string; the second is only read (with C++ exceptions on,
// a read that fails throws its own exception).
void require_string(Napi::Env env, const Napi::Object& dlc, const char* key, Api api) {
  if (!dlc.Get(key).IsString()) throw missing_string(env, key, api);
  static_cast<void>(dlc.Get(key));
}

void validate_properties(Napi::Env env, const Napi::Object& dlc, Api api) {
  require_string(env, dlc, "name", api);
  require_string(env, dlc, "vesk_id", api);
  if (!dlc.Get("affects_checksum").IsBoolean()) {
    throw invalid_dlc(env, kMissingAffectsChecksum, api);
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

bool has_lone_surrogate(const std::u16string& utf16) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) return true;
  }
  return false;
}

Napi::TypeError invalid_absolute_path(Napi::Env env, const char* why, Api api) {
  return invalid_dlc(env, std::string(kInvalidAbsolutePath) + why, api);
}

// The path names exactly one file, fixed at the call: it is refused where
// UTF-8 would name another file (cut at a zero byte, a lone surrogate turned
// into U+FFFD), and a relative path is resolved now, against the current
// directory, not later on the pool thread.
std::string absolute_path_text(Napi::Env env, const Napi::Value& value, Api api,
                               const std::string& base) {
  if (!value.IsString()) return std::string();
  const Napi::String string = value.As<Napi::String>();
  if (has_lone_surrogate(string.Utf16Value())) {
    throw invalid_absolute_path(env, "it contains a lone UTF-16 surrogate", api);
  }
  std::string path = string.Utf8Value();
  if (path.find('\0') != std::string::npos) {
    throw invalid_absolute_path(env, "it contains a zero byte", api);
  }
  if (path.empty()) return path;
  return platform::resolve_path(path, base);
}

// String elements taken whole, anything else skipped. The length is read
// again before every element: element getters may change it. Each element
// gets its own handle scope, so a long sparse array holds memory flat.
StringList strings_from_array(Napi::Env env, const Napi::Array& array) {
  StringList list;
  for (std::uint32_t i = 0; i < array.Length(); ++i) {
    Napi::HandleScope scope(env);
    const Napi::Value element = array.Get(i);
    if (element.IsString()) list.push_back(whole_text(element));
  }
  return list;
}

// resolvePath(path[, base]): against `base` (an absolute folder) when given.
Napi::Value ResolvePath(const Napi::CallbackInfo& info) {
  if (!info[0].IsString()) throw Napi::TypeError::New(info.Env(), "Expected a path");
  const std::string path = info[0].As<Napi::String>().Utf8Value();
  const std::string base = info[1].IsString() ? info[1].As<Napi::String>().Utf8Value() : "";
  return Napi::String::New(info.Env(), path.empty() ? path : platform::resolve_path(path, base));
}

}  // namespace

void add_dlc_object_functions(Napi::Env env, Napi::Object exports) {
  exports.Set("resolvePath", Napi::Function::New(env, ResolvePath));
}

void validate_arguments(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() != 2) throw Napi::TypeError::New(env, kWrongArgumentCount);
  if (!info[0].IsObject()) throw invalid_dlc(env, kNotADlcObject, Api::kCallback);
  if (!info[1].IsFunction()) throw Napi::TypeError::New(env, kNotACallback);
  validate_properties(env, info[0].As<Napi::Object>(), Api::kCallback);
}

Napi::Object validated_dlc_object(const Napi::Value& value) {
  if (!value.IsObject()) throw invalid_dlc(value.Env(), kNotADlcObject, Api::kPromise);
  const Napi::Object object = value.As<Napi::Object>();
  validate_properties(value.Env(), object, Api::kPromise);
  return object;
}

std::unique_ptr<DLC> dlc_from_object(const Napi::CallbackInfo& info) {
  validate_arguments(info);
  return record_from_object(info[0].As<Napi::Object>(), Api::kCallback);
}

// Properties are read in a fixed order; getters and proxies observe it.
std::unique_ptr<DLC> record_from_object(const Napi::Object& object, Api api,
                                        const std::string& base) {
  Napi::Env env = object.Env();
  std::string name = text(object.Get("name"));
  std::string path = text_if_string(object.Get("path"));
  std::string absolute_path = absolute_path_text(env, object.Get("absolute_path"), api, base);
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
    dlc->set_dependencies(strings_from_array(env, dependencies.As<Napi::Array>()));
  }
  const Napi::Value replace_targets = object.Get("replace_targets");
  if (replace_targets.IsArray()) {
    dlc->set_replace_targets(strings_from_array(env, replace_targets.As<Napi::Array>()));
  }
  return dlc;
}

}  // namespace dlc_checksum
