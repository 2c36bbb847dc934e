// Reading the DLC file into a digest.
#ifndef DLC_CHECKSUM_DLC_FILE_H_
#define DLC_CHECKSUM_DLC_FILE_H_

#include <string>

#include "checksum_control.h"
#include "md5.h"

// Feeds the content of the regular file at `utf8_path` to `md5`. Anything
// else (missing, refused, a directory, a FIFO, a device, a socket) is never
// read and feeds nothing, or throws FileUnavailable when the control
// requires the file. A read that fails, or a file that ends before the size
// it had at open, throws std::runtime_error; a stop request between reads
// throws ChecksumStopped. Returns true when a file was fed.
bool feed_dlc_file(MD5& md5, const std::string& utf8_path, ChecksumControl& control);

#endif  // DLC_CHECKSUM_DLC_FILE_H_
