// From JavaScript values to the native DLC record, on the JavaScript thread.
#ifndef DLC_CHECKSUM_CONVERSION_H_
#define DLC_CHECKSUM_CONVERSION_H_

#include <napi.h>

#include <memory>
#include <vector>

#include "checksum_batch.h"
#include "dlc.h"

// DLCChecksum(dlc, callback): exactly two arguments, an object and a
// function, and the DLC object's required properties. Throws TypeError.
void validate_arguments(const Napi::CallbackInfo& info);

// The first argument as a DLC object, with its required properties; no
// other argument is looked at. Throws TypeError.
Napi::Object validated_dlc_object(const Napi::Value& value);

// Validates the call's arguments, then copies the DLC object.
std::unique_ptr<DLC> dlc_from_object(const Napi::CallbackInfo& info);

// Copies an already validated DLC object into a new record.
std::unique_ptr<DLC> record_from_object(const Napi::Object& object);

// The DLCs of a batch, from what JavaScript read of them: the texts fed
// before each file, joined into `joined`'s strings in order, with each one's
// length in UTF-8 bytes, and the absolute paths (empty for none) joined by
// U+0000. Relative paths are resolved now. The texts go to `heads`.
std::vector<ChecksumBatch::Entry> batch_entries(const Napi::Array& joined,
                                                const Napi::Float64Array& lengths,
                                                const Napi::String& paths, std::string& heads);

#endif  // DLC_CHECKSUM_CONVERSION_H_
