// From a DLC object to the native record, on the JavaScript thread.
//
// Twin: lib/dlc-object.js reads DLC objects for checksumAll() in
// JavaScript, with the same reads in the same order, the same coercions,
// defaults and TypeErrors. test/dlc-object.test.js holds the two together.
#ifndef DLC_CHECKSUM_ADDON_DLC_OBJECT_H_
#define DLC_CHECKSUM_ADDON_DLC_OBJECT_H_

#include <napi.h>

#include <memory>

#include "dlc/dlc.h"

namespace dlc_checksum {

// Which API reads the object: DLCChecksum's TypeErrors are as specified (a
// message, no code); the promise API's carry the code ERR_INVALID_DLC.
enum class Api { kCallback, kPromise };

// DLCChecksum(dlc, callback): exactly two arguments, an object and a
// function, and the DLC object's required properties. Throws TypeError.
void validate_arguments(const Napi::CallbackInfo& info);

// The first argument as a DLC object, with its required properties, for
// the promise API; no other argument is looked at. Throws TypeError.
Napi::Object validated_dlc_object(const Napi::Value& value);

// Validates the call's arguments, then copies the DLC object.
std::unique_ptr<DLC> dlc_from_object(const Napi::CallbackInfo& info);

// Copies an already validated DLC object into a new record.
std::unique_ptr<DLC> record_from_object(const Napi::Object& object, Api api,
                                        const std::string& base = std::string());

// Sets resolvePath(path) on the exports: the path made absolute as the
// record's absolute_path is, for the JavaScript twin.
void add_dlc_object_functions(Napi::Env env, Napi::Object exports);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_ADDON_DLC_OBJECT_H_
