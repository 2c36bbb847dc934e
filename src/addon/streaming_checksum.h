// The functions behind the promise API's createChecksum(): a DLC's checksum
// fed in memory, on the JavaScript thread, as the bytes of its file arrive.
#ifndef DLC_CHECKSUM_ADDON_STREAMING_CHECKSUM_H_
#define DLC_CHECKSUM_ADDON_STREAMING_CHECKSUM_H_

#include <napi.h>

namespace dlc_checksum {

// Sets newStreamingChecksum, streamingChecksumTakesFile,
// updateStreamingChecksum and digestStreamingChecksum on the exports.
void add_streaming_checksum_functions(Napi::Env env, Napi::Object exports);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_ADDON_STREAMING_CHECKSUM_H_
