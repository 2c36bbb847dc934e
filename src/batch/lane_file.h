// The file of one lane's job, for the lane set (batch/lane_set.h): a slot in
// the batch's budget of open files, its open (dlc/dlc_file.h), its reads,
// paced and reported to the owner, and its close. The lane set only asks it
// for the file's next bytes.
#ifndef DLC_CHECKSUM_BATCH_LANE_FILE_H_
#define DLC_CHECKSUM_BATCH_LANE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/identity.h"

namespace dlc_checksum {

class DLCFile;    // dlc/dlc_file.h
class FilesSeen;  // dlc/dlc_file.h
class FileSlots;  // batch/file_slots.h

// What a lane's file tells its owner, on the thread that reads it.
class FileEvents {
 public:
  virtual ~FileEvents() = default;
  // The job's file was opened with this size.
  virtual void opened(std::size_t id, std::uint64_t size) {
    static_cast<void>(id);
    static_cast<void>(size);
  }
  // Around every read: the owner may make the read wait (a background
  // batch's pacing). True from before_read: read this file without
  // readahead from now on.
  virtual bool before_read() { return false; }
  virtual void after_read() {}
  // Bytes of the job's file read into its lane.
  virtual void read(std::size_t id, std::uint64_t bytes) {
    static_cast<void>(id);
    static_cast<void>(bytes);
  }
  // The job's file was read whole, unchanged since its open, on a file
  // system that reports changes (dlc/dlc_file.h): its identity, and
  // whether its bytes reach the disk only once the thread's FilesSeen has
  // finished its write-backs (DLCFile::write_back_due).
  virtual void file_unchanged(std::size_t id, const platform::FileIdentity& identity,
                              bool write_back_due) {
    static_cast<void>(id);
    static_cast<void>(identity);
    static_cast<void>(write_back_due);
  }
  // The file ended, whole or not: `fed` bytes of it were read in all.
  virtual void file_closed(std::size_t id, std::uint64_t size, std::uint64_t fed) {
    static_cast<void>(id);
    static_cast<void>(size);
    static_cast<void>(fed);
  }
};

// How a lane set's files are opened and read: the same for all its lanes.
struct FileRules {
  bool require_file = false;
  // Files whose times are not after this (nanoseconds since 1970) are told
  // of when read unchanged (DLCFile::open); 0: none.
  std::int64_t keep_identity_before = 0;
  // What this thread learnt of the files it opened; null: nothing kept.
  FilesSeen* seen = nullptr;
  // The budget of open files a lane takes a slot from before it opens its
  // file; null: unbounded.
  FileSlots* slots = nullptr;
  // After each read, this many bytes after it are asked for ahead
  // (platform::ReadOnlyFile::advise_will_need), so that the disk reads them
  // while the lanes hash: for files read one after another from a disk.
  // 0: none.
  std::size_t read_ahead = 0;
};

class LaneFile {
 public:
  enum class Opening {
    kFile,    // open: its bytes are due
    kNoFile,  // no path, or nothing there that the job must feed
    kWait,    // no descriptor now: try again once others' files close
  };

  LaneFile();
  ~LaneFile();
  LaneFile(LaneFile&&) noexcept;
  LaneFile& operator=(LaneFile&&) noexcept;

  // Takes a slot and opens the job's file. Throws what the open throws
  // (a refused or unreadable file); the lane then calls failed().
  Opening open(const FileRules& rules, FileEvents& events, std::size_t id, const std::string& path,
               bool seen_regular);
  // The file's next bytes into `into`; 0 at its end, once it is closed.
  std::size_t read(unsigned char* into, std::size_t capacity);
  // The job ended without a digest: an open file is reported closed.
  void failed();
  // Closes the file, if any, and gives its slot back.
  void close();

 private:
  const FileRules* rules = nullptr;
  FileEvents* events = nullptr;
  std::size_t id = 0;
  std::unique_ptr<DLCFile> file;
  bool holds_slot = false;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_BATCH_LANE_FILE_H_
