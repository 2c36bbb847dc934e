// Disks on Windows: the storage stack's own answer for the volume.
#include "platform/disk.h"

#include <filesystem>
#include <string>

// windows.h as handle.h includes it (its macros set), then winioctl.h,
// which needs it: in this order.
// clang-format off
#include "platform/win/handle.h"
#include <winioctl.h>
// clang-format on

namespace dlc_checksum::platform {

// The volume is the group: Windows names the disks under a volume only
// through its extents, which a dynamic or Storage Spaces volume spreads.
DiskGroup disk_group(const std::string& utf8_path, std::uint64_t device) {
  DiskGroup group;
  group.key = "volume:" + std::to_string(device);
  wchar_t root[MAX_PATH + 1];
  if (!::GetVolumePathNameW(namespaced(utf8_path).c_str(), root, MAX_PATH + 1)) return group;
  wchar_t volume[MAX_PATH + 1];
  if (!::GetVolumeNameForVolumeMountPointW(root, volume, MAX_PATH + 1)) return group;
  // "\\?\Volume{...}\" names the root folder; without the last backslash,
  // the volume's device.
  std::wstring name = volume;
  if (!name.empty() && name.back() == L'\\') name.pop_back();
  group.key = std::filesystem::path(name).u8string();
  const HANDLE handle = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return group;
  STORAGE_PROPERTY_QUERY query = {};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR answer = {};
  DWORD returned = 0;
  const bool ok = ::DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                    &answer, sizeof answer, &returned, nullptr) != FALSE &&
                  returned >= sizeof answer;
  ::CloseHandle(handle);
  if (ok) group.hint = answer.IncursSeekPenalty != FALSE ? SeekHint::kPenalty : SeekHint::kNone;
  return group;
}

DiskGroup sysfs_disk_group(const std::string& sysfs_root, std::uint64_t device) {
  static_cast<void>(sysfs_root);
  DiskGroup group;
  group.key = "volume:" + std::to_string(device);
  return group;
}

// Windows has no cheap question for this: its files are taken as read
// from the disk.
double share_in_memory(const std::string& utf8_path, std::uint64_t size) {
  static_cast<void>(utf8_path);
  return size == 0 ? 1 : 0;
}

// Windows keeps per-disk counters (IOCTL_DISK_PERFORMANCE) but they need
// the disk's handle opened with rights a launcher seldom has: not known.
DiskReads disk_reads() { return DiskReads(); }

}  // namespace dlc_checksum::platform
