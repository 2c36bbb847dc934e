// Objects the binding gives JavaScript, made of fields defined as its own
// rather than set: setting a field runs a setter, or fails quietly on a
// getter, that Object.prototype (or Array.prototype, for an index) has
// under that name, and the field would never be there.
#ifndef DLC_CHECKSUM_ADDON_OWN_FIELDS_H_
#define DLC_CHECKSUM_ADDON_OWN_FIELDS_H_

#include <napi.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace dlc_checksum {

inline Napi::Object own_fields(Napi::Env env,
                               std::initializer_list<std::pair<const char*, Napi::Value>> fields) {
  Napi::Object object = Napi::Object::New(env);
  std::vector<Napi::PropertyDescriptor> descriptors;
  descriptors.reserve(fields.size());
  for (const auto& [name, value] : fields) {
    descriptors.push_back(Napi::PropertyDescriptor::Value(name, value, napi_default_jsproperty));
  }
  object.DefineProperties(descriptors);
  return object;
}

// Appends `value` to `array` as its own element.
inline void push_own(Napi::Array& array, const Napi::Value& value) {
  const std::string index = std::to_string(array.Length());
  array.DefineProperty(
      Napi::PropertyDescriptor::Value(index.c_str(), value, napi_default_jsproperty));
}

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_ADDON_OWN_FIELDS_H_
