// Paths on Windows: the platform's own resolution, so that drive-relative,
// UNC and device paths ("\\.\NUL") keep their meaning.
#include "platform/path.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace dlc_checksum::platform {

// A path relative to a folder: neither rooted (\\, /) nor on a drive (C:).
bool relative_to_a_folder(const std::string& path) {
  if (path[0] == '\\' || path[0] == '/') return false;
  return !(path.size() >= 2 && path[1] == ':');
}

std::string resolve_path(const std::string& path, const std::string& base) {
  const std::string joined =
      !base.empty() && relative_to_a_folder(path) ? base + "\\" + path : path;
  const std::wstring wide = std::filesystem::u8path(joined).wstring();
  std::unique_ptr<wchar_t, void (*)(void*)> full(::_wfullpath(nullptr, wide.c_str(), 0), std::free);
  if (!full) return joined;
  return std::filesystem::path(full.get()).u8string();
}

}  // namespace dlc_checksum::platform
