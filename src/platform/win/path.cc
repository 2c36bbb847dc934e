// Paths on Windows: the platform's own resolution, so that drive-relative,
// UNC and device paths ("\\.\NUL") keep their meaning.
#include "platform/path.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace dlc_checksum::platform {

std::string resolve_path(const std::string& path) {
  const std::wstring wide = std::filesystem::u8path(path).wstring();
  std::unique_ptr<wchar_t, void (*)(void*)> full(::_wfullpath(nullptr, wide.c_str(), 0), std::free);
  if (!full) return path;
  return std::filesystem::path(full.get()).u8string();
}

}  // namespace dlc_checksum::platform
