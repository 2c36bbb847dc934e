// DLCChecksum(dlc, callback), and the single-DLC functions behind the
// promise API's checksum(): prepareChecksum, startChecksum, abortChecksum.
#ifndef DLC_CHECKSUM_ADDON_CHECKSUM_H_
#define DLC_CHECKSUM_ADDON_CHECKSUM_H_

#include <napi.h>

namespace dlc_checksum {

// Sets exports.DLCChecksum, then the promise API's single-DLC functions.
void add_checksum_functions(Napi::Env env, Napi::Object exports);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_ADDON_CHECKSUM_H_
