#include "conversion.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#ifdef _WIN32
#include <stdlib.h>

#include <filesystem>
#else
#include <unistd.h>
#endif

namespace {

Napi::TypeError missing_string(Napi::Env env, const std::string& key) {
  return Napi::TypeError::New(env, "Missing [" + key + ":string] property in DLC object");
}

// A required text property is read twice; both reads must give a string
// value, the first must be of type string.
void require_string(Napi::Env env, const Napi::Object& dlc, const char* key) {
  if (!dlc.Get(key).IsString()) throw missing_string(env, key);
  if (dlc.Get(key).IsEmpty()) throw missing_string(env, key);
}

void validate_properties(Napi::Env env, const Napi::Object& dlc) {
  require_string(env, dlc, "name");
  require_string(env, dlc, "vesk_id");
  if (!dlc.Get("affects_checksum").IsBoolean()) {
    // Callers match this message as it stands, ":string" included.
    throw Napi::TypeError::New(env, "Missing [affects_checksum:string] property in DLC object");
  }
}

Napi::TypeError not_a_dlc_object(Napi::Env env) {
  return Napi::TypeError::New(env, "Expected a DLC Object as the first parameter");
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

#ifdef _WIN32
// The platform's own resolution: drive-relative, UNC and device paths
// ("\\.\NUL") keep their meaning.
std::string resolved_path(const std::string& path) {
  const std::wstring wide = std::filesystem::u8path(path).wstring();
  std::unique_ptr<wchar_t, void (*)(void*)> full(::_wfullpath(nullptr, wide.c_str(), 0), std::free);
  // Without a current directory the relative path stays as it is; it will
  // not open.
  if (!full) return path;
  return std::filesystem::path(full.get()).u8string();
}
#else
// Without std::filesystem, whose symbols would ask for a newer libstdc++
// than some distributions that Node supports ship.
std::string resolved_path(const std::string& path) {
  if (path[0] == '/') return path;
  std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), std::free);
  // Without a current directory the relative path stays as it is; it will
  // not open.
  if (!cwd) return path;
  std::string resolved = cwd.get();
  if (resolved.empty() || resolved.back() != '/') resolved += '/';
  return resolved + path;
}
#endif

Napi::TypeError invalid_absolute_path(Napi::Env env, const char* why) {
  return Napi::TypeError::New(
      env, std::string("Invalid [absolute_path:string] property in DLC object: ") + why);
}

// The path names exactly one file, fixed at the call: it is refused where
// UTF-8 would name another file (cut at a zero byte, a lone surrogate turned
// into U+FFFD), and a relative path is resolved now, against the current
// directory, not later on the pool thread.
std::string absolute_path_text(Napi::Env env, const Napi::Value& value) {
  if (!value.IsString()) return std::string();
  const Napi::String string = value.As<Napi::String>();
  if (has_lone_surrogate(string.Utf16Value())) {
    throw invalid_absolute_path(env, "it contains a lone UTF-16 surrogate");
  }
  std::string path = string.Utf8Value();
  if (path.find('\0') != std::string::npos) {
    throw invalid_absolute_path(env, "it contains a zero byte");
  }
  if (path.empty()) return path;
  return resolved_path(path);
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

}  // namespace

void validate_arguments(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() != 2) {
    throw Napi::TypeError::New(env, "Expected two parameters: DLC Object and Callback function");
  }
  if (!info[0].IsObject()) throw not_a_dlc_object(env);
  if (!info[1].IsFunction()) {
    throw Napi::TypeError::New(env, "Expected a callback function as the second parameter");
  }
  validate_properties(env, info[0].As<Napi::Object>());
}

Napi::Object validated_dlc_object(const Napi::Value& value) {
  if (!value.IsObject()) throw not_a_dlc_object(value.Env());
  const Napi::Object object = value.As<Napi::Object>();
  validate_properties(value.Env(), object);
  return object;
}

std::unique_ptr<DLC> dlc_from_object(const Napi::CallbackInfo& info) {
  validate_arguments(info);
  return record_from_object(info[0].As<Napi::Object>());
}

// Properties are read in a fixed order; getters and proxies observe it.
std::unique_ptr<DLC> record_from_object(const Napi::Object& object) {
  Napi::Env env = object.Env();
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
    dlc->set_dependencies(strings_from_array(env, dependencies.As<Napi::Array>()));
  }
  const Napi::Value replace_targets = object.Get("replace_targets");
  if (replace_targets.IsArray()) {
    dlc->set_replace_targets(strings_from_array(env, replace_targets.As<Napi::Array>()));
  }
  return dlc;
}

namespace {

Napi::Error malformed_batch(Napi::Env env) {
  return Napi::Error::New(env, "The texts of the batch do not match their lengths");
}

}  // namespace

std::vector<ChecksumBatch::Entry> batch_entries(const Napi::Array& joined,
                                                const Napi::Float64Array& lengths,
                                                const Napi::String& paths, std::string& heads) {
  Napi::Env env = joined.Env();
  const std::size_t count = lengths.ElementLength();
  std::vector<ChecksumBatch::Entry> entries(count);
  heads.clear();

  std::size_t next = 0;
  for (std::uint32_t group = 0; group < joined.Length(); ++group) {
    Napi::HandleScope scope(env);
    const Napi::Value value = joined.Get(group);
    if (!value.IsString()) throw malformed_batch(env);
    const std::size_t start = heads.size();
    heads += value.As<Napi::String>().Utf8Value();
    std::size_t offset = start;
    // Every text holds at least the affects_checksum byte: none is empty.
    while (offset < heads.size()) {
      const double length = next < count ? lengths[next] : 0;
      if (!(length >= 1 && length <= static_cast<double>(heads.size() - offset))) {
        throw malformed_batch(env);
      }
      entries[next].head_offset = offset;
      entries[next].head_size = static_cast<std::size_t>(length);
      offset += entries[next].head_size;
      ++next;
    }
  }
  if (next != count) throw malformed_batch(env);

  const std::string all_paths = paths.Utf8Value();
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t end = all_paths.find('\0', start);
    if ((end == std::string::npos) != (i + 1 == count)) throw malformed_batch(env);
    std::string path = all_paths.substr(start, end == std::string::npos ? end : end - start);
    if (!path.empty()) entries[i].path = resolved_path(path);
    start = end + 1;
  }
  return entries;
}
