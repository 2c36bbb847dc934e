// A file that many processes share and a crash never leaves half written:
// read whole, replaced whole, under a lock that dies with its process; and
// that no other user can aim at a file of ours.
#ifndef DLC_CHECKSUM_PLATFORM_DURABLE_H_
#define DLC_CHECKSUM_PLATFORM_DURABLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/identity.h"

namespace dlc_checksum::platform {

// Pieces of a file, read or to write, one after the other. A reader
// returns false to stop the reading there; a writer 0 or an errno value.
using ReadPiece = std::function<bool(const char* data, std::size_t size)>;
using WritePiece = std::function<int(const char* data, std::size_t size)>;

// The bytes read at a time, and written at a time from one buffer a thread
// keeps: fresh pages for a whole file's bytes would cost more than the
// reading or the writing.
inline constexpr std::size_t kSharedFilePiece = std::size_t{1} << 20;

// What the names beside the file end with: its lock, and its temporary
// files (followed by the writing process's ID and a number).
inline constexpr char kLockSuffix[] = ".lock";
inline constexpr char kTemporaryMark[] = ".tmp-";

// Not an errno value: what was opened is not to be trusted (the rules of
// untrusted_because(), applied to the open file); the reason is given
// beside it.
inline constexpr int kUntrusted = -3;

class FileLock;

// The file `name` in a folder opened once: the file, its lock (`name` +
// ".lock") and its temporary files are opened relative to that folder, and
// a symbolic link at any of their names is never followed (POSIX: openat
// with O_NOFOLLOW; Windows: reparse points refused). Links on the way to
// the folder are followed as the kernel's fs.protected_symlinks follows
// them, whatever the system's setting: a link in a sticky folder that
// others can write (as /tmp) only when it belongs to this process's user
// or to the folder's owner.
class SharedFile {
 public:
  SharedFile() = default;
  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  // Opens the folder of `utf8_path`. 0, an errno value (EMFILE or ENFILE
  // also when no descriptor would be left beside the folder's: a batch
  // needs one to read its files), or kUntrusted with the reason in `*why`
  // for a link refused on the way.
  int open(const std::string& utf8_path, std::string* why = nullptr);

  // Why another user could change what the file says, in words for a
  // warning; empty when nobody but this process's user and the system's
  // administrator can. POSIX, as OpenSSH's StrictModes: the folder and the
  // file (when there is one) owned by the effective user or root, the file
  // writable by nobody else and no other name's (one link), and the folder
  // neither unless it is sticky (as /tmp, where others cannot replace our
  // files) or its group is its owner's private group (the owner's primary
  // group, named as the owner and listing nobody else, as a umask of 002
  // leaves folders). Windows: not asked.
  // This looks at the names, for a warning before anything is read: what
  // is read or locked is checked again on the open file (`untrusted`
  // below), as another user may put a file at the name in between.
  std::string untrusted_because() const;

  // The volume number (FileIdentity::volume) of the folder's file system:
  // a flush of the file in replace() reaches the disk of every file that
  // carries it. 0, or an errno value (ENOTSUP where none is known).
  int volume(std::uint64_t* volume) const;

  // Why another user could have written the lock file or made it, by the
  // rules above; empty when there is none yet or it is ours.
  std::string lock_untrusted_because() const;

  // The file, when it is a regular file of at most `most` bytes, handed to
  // `read` in pieces of kSharedFilePiece at most, until its end or until
  // `read` says stop: a large file needs no buffer of its size. 0; ENOENT
  // when nothing is there; kNotRegularFile for a symbolic link, a folder, a
  // FIFO or a device, none of which is read, so nothing blocks; EFBIG when
  // it is larger; or another errno value. With `untrusted`, the open file
  // must pass the rules of untrusted_because(): kUntrusted, with why in
  // `*untrusted`, when it does not, and nothing is read. With `identity`,
  // the identity of the file read, from the open file (the volume_id left
  // empty).
  int read(std::size_t most, const ReadPiece& read, FileIdentity* identity = nullptr,
           std::string* untrusted = nullptr) const;

  // The identity (identity.h) of what is at the name now, a link not
  // followed: 0, kNotRegularFile (a link too), ENOENT, or another errno
  // value. The volume_id is left empty.
  int identity(FileIdentity* identity) const;

  // Replaces the file with what `produce` writes through the WritePiece it
  // is given: a new file in the same folder (created exclusively, for its
  // owner alone where the system has such modes), written and flushed to
  // the disk, renamed over the old one, and the
  // folder flushed where the system can. Readers see the old file or the
  // new one, never a mix. 0 or an errno value; the new file is removed when
  // anything fails.
  int replace(const std::function<int(const WritePiece&)>& produce) const;

  // Removes what replace() leaves when its process is killed. Only while
  // holding the lock: then no process is writing.
  void remove_leftover_temporaries() const;

  // Takes the lock once, without waiting: 0 when `lock` holds it,
  // EWOULDBLOCK when another holds it, or the errno value of making the
  // lock file (made as replace() makes files). A lock file that fails the
  // rules of untrusted_because() on the open file (another user's, or
  // writable by others) is not locked: kUntrusted, with why in `*why`.
  int try_lock(FileLock* lock, std::string* why = nullptr) const;

 private:
  std::intptr_t folder = -1;  // a descriptor on POSIX systems
  std::string folder_path;
  std::string name;
};

// An exclusive lock between processes, released by the destructor or the
// end of its process (flock, LockFileEx).
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  friend class SharedFile;
  std::intptr_t handle = -1;
};

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_DURABLE_H_
