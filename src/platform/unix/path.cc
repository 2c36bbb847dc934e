// Paths on POSIX systems, without std::filesystem (src/platform/README.md,
// "Compatibility rules").
#include "platform/path.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace dlc_checksum::platform {

std::string resolve_path(const std::string& path) {
  if (path[0] == '/') return path;
  std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), std::free);
  if (!cwd) return path;
  std::string resolved = cwd.get();
  if (resolved.empty() || resolved.back() != '/') resolved += '/';
  return resolved + path;
}

}  // namespace dlc_checksum::platform
