// Paths on Windows: the platform's own resolution, so that drive-relative,
// UNC and device paths ("\\.\NUL") keep their meaning.
#include "platform/path.h"

#include <filesystem>

#include "platform/win/handle.h"

namespace dlc_checksum::platform {

// A path relative to a folder: neither rooted (\\, /) nor on a drive (C:).
bool relative_to_a_folder(const std::string& path) {
  if (path[0] == '\\' || path[0] == '/') return false;
  return !(path.size() >= 2 && path[1] == ':');
}

std::string resolve_path(const std::string& path, const std::string& base) {
  const std::string joined =
      !base.empty() && relative_to_a_folder(path) ? base + "\\" + path : path;
  std::wstring full;
  if (!full_path_name(std::filesystem::u8path(joined).wstring(), &full)) return joined;
  return std::filesystem::path(full).u8string();
}

}  // namespace dlc_checksum::platform
