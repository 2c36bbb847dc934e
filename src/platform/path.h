// Paths as the host process resolves them.
#ifndef DLC_CHECKSUM_PLATFORM_PATH_H_
#define DLC_CHECKSUM_PLATFORM_PATH_H_

#include <string>

namespace dlc_checksum::platform {

// `utf8_path` (not empty) made absolute against `base`, an absolute folder,
// or the current directory when `base` is empty, by the platform's own
// rules (on Windows, drive-relative, UNC and device paths keep their
// meaning, and only a path relative to a folder takes `base`). Without a
// current directory it stays as it is: a relative path then will not open.
std::string resolve_path(const std::string& utf8_path, const std::string& base = std::string());

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_PATH_H_
