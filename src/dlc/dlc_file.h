// The DLC file: what of it a checksum reads. Only a regular file is read,
// its type checked before the open and again on the open file; one that ends
// before the size it had at open is a read error.
#ifndef DLC_CHECKSUM_DLC_DLC_FILE_H_
#define DLC_CHECKSUM_DLC_DLC_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/identity.h"

namespace dlc_checksum {

// What one thread of a batch has learnt of the files it opened, so that a
// file many DLCs name is written back once (while it stays the same: a
// store through a mapping since would have moved its times), and each file
// system is asked about once. Not shared between threads: no lock.
class FilesSeen {
 public:
  // Slots for the identities written back lately, each kept in the slot its
  // hash picks: the memory stays fixed however many files a batch reads. A
  // file whose slot was taken since is written back again: a system call,
  // and always safe.
  static constexpr std::size_t kWrittenBackSlots = 256;

  // Whether the file was written back, or its write-back started, while
  // it stayed `identity`; `*due` says whether its wait is still due.
  bool written_back(const platform::FileIdentity& identity, bool* due) const;
  // `due`: its write-back was started (platform::ReadOnlyFile::
  // start_write_back) and is waited for by finish_write_backs().
  void add_written_back(const std::string& utf8_path, const platform::FileIdentity& identity,
                        bool due);
  // Waits for every write-back started since the last call (platform::
  // finish_write_back). True when all of them reached the disk, and all
  // those of the earlier calls did: a file still being read when its wait
  // failed ends later with its write-back due and no wait left, so that
  // after one failure nothing due is trusted again. A file whose wait
  // failed is forgotten, and written back again when opened again.
  bool finish_write_backs();
  // The file system of a device, when asked already.
  const platform::FileSystem* file_system(std::uint64_t device) const;
  void add_file_system(std::uint64_t device, const platform::FileSystem& file_system);

 private:
  struct WrittenBack {
    platform::FileIdentity identity;
    bool used = false;
    bool due = false;
  };
  struct Due {
    std::string path;
    platform::FileIdentity identity;
  };
  static std::size_t slot_of(const platform::FileIdentity& identity);
  // kWrittenBackSlots of them from the first file written back.
  std::vector<WrittenBack> written;
  std::vector<Due> due_list;
  bool a_wait_failed = false;
  std::vector<std::pair<std::uint64_t, platform::FileSystem>> file_systems;
};

class DLCFile {
 public:
  // Large reads mean few system calls; a stop request is seen between two.
  static constexpr std::size_t kReadSize = 256 * 1024;

  // False when the file cannot be hashed (missing, refused, a directory, not
  // a regular file), or throws FileUnavailable when `require` is set.
  // Throws FileResourceError when descriptors or memory ran out, whatever
  // `require` says, and FileReadError when the opened file cannot be
  // examined.
  // `keep_identity_before` (nanoseconds since 1970, 0 for none): remember
  // the open file's identity, for unchanged_identity(), when its times of
  // modification and change are not after it and its file system can be
  // trusted; its dirty pages are then written to the disk before it is
  // read (platform::ReadOnlyFile::write_back), so that what is read is what
  // the disk is sent under those times, and a later store through a
  // mapping moves them. With `seen`, once only for its files, and the
  // write-back is only started: `seen` waits for it later
  // (FilesSeen::finish_write_backs), and write_back_due() says so; `seen`
  // also keeps the file systems asked.
  // `seen_regular`: the caller has just found a regular file at the path
  // (a batch's plan), and the check before the open is skipped; the one on
  // the open file is not.
  bool open(const std::string& utf8_path, bool require, std::int64_t keep_identity_before = 0,
            bool seen_regular = false, FilesSeen* seen = nullptr);
  // Reads no further than the size at open, and makes a file whose size is
  // another at the end of its read (it grew meanwhile) a read error, as
  // one that ends before it. A file that reports size 0 (under /proc) is
  // read to its end, and fails only when it then reports another size.
  void fix_size_at_open() { size_fixed = true; }

  // Up to `capacity` bytes into `buffer`; 0 at the end. A failed read, an
  // end before the size the file had at open, or (fix_size_at_open) a size
  // at the end other than at open throws FileReadError.
  std::size_t read(unsigned char* buffer, std::size_t capacity);

  // Asks the system to read nothing ahead: each read is all the I/O it
  // causes, and none of it is left in flight once the read returns.
  void read_without_readahead() {
    if (readahead_off) return;
    file.advise_random();
    readahead_off = true;
  }
  // Asks the system to read the next `bytes` ahead (a hint).
  void read_ahead(std::uint64_t bytes) { file.advise_will_need(fed_bytes, bytes); }

  // The size at open (0 for files that report none, such as under /proc).
  std::uint64_t size() const { return size_at_open; }
  std::uint64_t fed() const { return fed_bytes; }

  // Once read to its end, when its identity was kept at the open: that
  // identity, when the file's is the same now; else null.
  const platform::FileIdentity* unchanged_identity() const {
    return identity_unchanged ? &identity_at_open : nullptr;
  }
  // The bytes under that identity reach the disk only once the FilesSeen
  // given to open() has finished its write-backs.
  bool write_back_due() const { return write_back_pending; }

 private:
  std::size_t at_end();

  platform::ReadOnlyFile file;
  std::string path;
  std::uint64_t size_at_open = 0;
  std::uint64_t fed_bytes = 0;
  bool size_fixed = false;
  bool readahead_off = false;
  bool identity_kept = false;
  bool identity_unchanged = false;
  bool write_back_pending = false;
  platform::FileIdentity identity_at_open;
};

// Whether `utf8_path` names a regular file now, and its size into `*size`
// and its disk (platform::FileStatus::device) into `*device` when it does.
// For planning only: DLCFile checks again.
bool regular_file_size(const std::string& utf8_path, std::uint64_t* size, std::uint64_t* device);

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_DLC_DLC_FILE_H_
