// Disks on Windows: the storage stack's own answer for the volume.
#include "platform/disk.h"

#include <windows.h>
#include <winioctl.h>

#include <string>

#include "platform/win/handle.h"

namespace dlc_checksum::platform {

bool seek_penalty(const std::string& utf8_path, std::uint64_t device) {
  static_cast<void>(device);
  wchar_t root[MAX_PATH + 1];
  if (!::GetVolumePathNameW(wide(utf8_path).c_str(), root, MAX_PATH + 1)) return false;
  wchar_t volume[MAX_PATH + 1];
  if (!::GetVolumeNameForVolumeMountPointW(root, volume, MAX_PATH + 1)) return false;
  // "\\?\Volume{...}\" names the root folder; without the last backslash,
  // the volume's device.
  std::wstring name = volume;
  if (!name.empty() && name.back() == L'\\') name.pop_back();
  const HANDLE handle = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  STORAGE_PROPERTY_QUERY query = {};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR answer = {};
  DWORD returned = 0;
  const bool ok = ::DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                    &answer, sizeof answer, &returned, nullptr) != FALSE &&
                  returned >= sizeof answer;
  ::CloseHandle(handle);
  return ok && answer.IncursSeekPenalty != FALSE;
}

bool sysfs_seek_penalty(const std::string& sysfs_root, std::uint64_t device) {
  static_cast<void>(sysfs_root);
  static_cast<void>(device);
  return false;
}

// Windows has no cheap question for this: its files are taken as read
// from the disk.
double share_in_memory(const std::string& utf8_path, std::uint64_t size) {
  static_cast<void>(utf8_path);
  return size == 0 ? 1 : 0;
}

}  // namespace dlc_checksum::platform
