// Paths on POSIX systems, without std::filesystem (src/platform/README.md,
// "Compatibility rules").
#include "platform/path.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace dlc_checksum::platform {

// Makes a relative path absolute against `base`, or the working directory when `base` is empty:
// "a/b" with base "/srv" gives "/srv/a/b".
std::string resolve_path(const std::string& path, const std::string& base) {
  if (path[0] == '/') return path;
  std::unique_ptr<char, void (*)(void*)> cwd(base.empty() ? ::getcwd(nullptr, 0) : nullptr,
                                             std::free);
  // An unreadable working directory leaves the path relative, as given.
  if (base.empty() && !cwd) return path;
  std::string resolved = base.empty() ? std::string(cwd.get()) : base;
  // Base "/" gives "/a/b", not "//a/b".
  if (resolved.empty() || resolved.back() != '/') resolved += '/';
  return resolved + path;
}

}  // namespace dlc_checksum::platform
