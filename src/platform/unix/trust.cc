// Who may have written a shared file, on POSIX systems.
#include "platform/unix/trust.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/durable.h"
#include "platform/unix/stat.h"

namespace dlc_checksum::platform {
namespace {

// Links followed in one walk at most, as Linux's own limit.
constexpr int kMostLinks = 40;

// Owned by this process's effective user or by root.
bool ours(const struct stat& info) { return info.st_uid == ::geteuid() || info.st_uid == 0; }

// A look-up into a buffer that grows while the answer does not fit.
template <typename Entry, typename Key, typename LookUp>
bool look_up(LookUp look_up_r, Key key, Entry* entry, std::vector<char>* buffer) {
  buffer->resize(16384);
  for (;;) {
    Entry* found = nullptr;
    const int error = look_up_r(key, entry, buffer->data(), buffer->size(), &found);
    if (error == ERANGE && buffer->size() < (std::size_t{1} << 24)) {
      buffer->resize(buffer->size() * 2);
      continue;
    }
    return error == 0 && found != nullptr;
  }
}

// Whether `group` is the private group of `owner`, as useradd makes one
// for each user (the default on Fedora and RHEL, with a umask of 002):
// the owner's primary group, named as the owner's login, with no member
// but the owner. Asked of this one group only: listing every user is slow
// and incomplete under directory services.
bool private_group(uid_t owner, gid_t group) {
  struct passwd user;
  std::vector<char> user_buffer;
  if (!look_up(::getpwuid_r, owner, &user, &user_buffer) || user.pw_gid != group) return false;
  struct group found;
  std::vector<char> group_buffer;
  if (!look_up(::getgrgid_r, group, &found, &group_buffer)) return false;
  if (std::strcmp(found.gr_name, user.pw_name) != 0) return false;
  for (char** member = found.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::strcmp(*member, user.pw_name) != 0) return false;
  }
  return true;
}

// The names of `path` onto `left`, the first last (it is taken first).
void push_names(const std::string& path, std::vector<std::string>* left) {
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (end > start) left->push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// A link in a sticky folder others can write is followed only when it
// belongs to the follower or to the folder's owner: another user's link
// there could aim this process's names at a folder of that user's choice.
bool may_follow(const struct stat& folder, const struct stat& link) {
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// `path`'s folder, lexically: the path is free of links where it is used.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
}

}  // namespace

std::string untrusted_folder(const struct stat& info) {
  if (!ours(info)) return "its folder belongs to another user";
  const bool others = (info.st_mode & S_IWOTH) != 0;
  const bool group = (info.st_mode & S_IWGRP) != 0 && !private_group(info.st_uid, info.st_gid);
  if ((others || group) && (info.st_mode & S_ISVTX) == 0) {
    return "other users can write to its folder, which is not sticky";
  }
  return "";
}

std::string untrusted_file(const struct stat& info) {
  if (!ours(info)) return "it belongs to another user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "other users can write to it";
  if (info.st_nlink > 1) return "it has another name (a hard link)";
  return "";
}

// The path is resolved here, a name at a time, by names rather than through
// descriptors (qemu-user maps a path that starts at / into its target's
// root, and a walk from / would lose the host's folders), checking each
// link before it is followed; the folder is then opened as the kernel
// resolves it, and must be the very folder checked: a link put on the way
// meanwhile leads elsewhere, and is refused.
int open_folder_guarded(const std::string& path, int* fd, std::string* why) {
  std::string resolved;  // absolute and free of links; "" is the root
  if (path.empty() || path[0] != '/') {
    std::vector<char> working(PATH_MAX);
    if (::getcwd(working.data(), working.size()) == nullptr) return errno;
    resolved = working.data();
    if (resolved == "/") resolved.clear();
  }
  std::vector<std::string> left;
  push_names(path, &left);
  struct stat checked = {};
  if (status_at(AT_FDCWD, resolved.empty() ? "/" : resolved.c_str(), 0, &checked) != 0) {
    return errno;
  }
  int links = 0;
  while (!left.empty()) {
    const std::string name = std::move(left.back());
    left.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      resolved = parent_of(resolved);
      if (status_at(AT_FDCWD, resolved.empty() ? "/" : resolved.c_str(), 0, &checked) != 0) {
        return errno;
      }
      continue;
    }
    const std::string next = resolved + "/" + name;
    struct stat entry = {};
    if (status_at(AT_FDCWD, next.c_str(), AT_SYMLINK_NOFOLLOW, &entry) != 0) return errno;
    if (!S_ISLNK(entry.st_mode)) {
      if (!S_ISDIR(entry.st_mode)) return ENOTDIR;
      resolved = next;
      checked = entry;
      continue;
    }
    if (!may_follow(checked, entry)) {
      if (why != nullptr) {
        *why = "the link " + name +
               " on its path belongs to another user, in a sticky folder that others can write";
      }
      return kUntrusted;
    }
    if (++links > kMostLinks) return ELOOP;
    std::vector<char> target(PATH_MAX);
    const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) >= target.size()) return ENAMETOOLONG;
    const std::string aim(target.data(), static_cast<std::size_t>(length));
    if (!aim.empty() && aim[0] == '/') {
      resolved.clear();
      if (status_at(AT_FDCWD, "/", 0, &checked) != 0) return errno;
    }
    push_names(aim, &left);
  }
  const std::string folder = resolved.empty() ? "/" : resolved;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  // A folder this process may write but not list: no flush of it, then.
  if (dir < 0 && errno == EACCES) dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  if (dir < 0) return errno;
  struct stat opened = {};
  if (status_at(dir, "", 0, &opened) != 0) {
    const int error = errno;
    ::close(dir);
    return error;
  }
  if (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) {
    ::close(dir);
    if (why != nullptr) *why = "its folder's path changed while it was examined";
    return kUntrusted;
  }
  *fd = dir;
  return 0;
}

}  // namespace dlc_checksum::platform
