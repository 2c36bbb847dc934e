// Reading the DLC file into a digest.
#ifndef DLC_CHECKSUM_DLC_FILE_H_
#define DLC_CHECKSUM_DLC_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "checksum_control.h"
#include "md5.h"

// One DLC file, read front to back. Only a regular file is opened: the type
// is checked before the open and again on the open descriptor.
class DlcFile {
 public:
  // Large reads mean few system calls; a stop request is seen between two.
  static constexpr std::size_t kReadSize = 256 * 1024;

  DlcFile() = default;
  ~DlcFile();
  DlcFile(const DlcFile&) = delete;
  DlcFile& operator=(const DlcFile&) = delete;

  // False when the file cannot be hashed (missing, refused, a directory, not
  // a regular file), or throws FileUnavailable when `require` is set.
  // Throws std::runtime_error when the opened file cannot be examined.
  bool open(const std::string& utf8_path, bool require);
  // Up to `capacity` bytes into `buffer`; 0 at the end. A failed read, or an
  // end before the size the file had at open, throws std::runtime_error.
  std::size_t read(unsigned char* buffer, std::size_t capacity);

  // The size at open (0 for files that report none, such as under /proc).
  std::uint64_t size() const { return size_; }
  std::uint64_t fed() const { return fed_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;
  std::uint64_t fed_ = 0;
};

// The size of the regular file at `utf8_path`, or 0 when it is something
// else or cannot be examined. For planning only: DlcFile checks again.
std::uint64_t regular_file_size(const std::string& utf8_path);

// Feeds the content of the regular file at `utf8_path` to `md5`. Anything
// else (missing, refused, a directory, a FIFO, a device, a socket) is never
// read and feeds nothing, or throws FileUnavailable when the control
// requires the file. A read that fails, or a file that ends before the size
// it had at open, throws std::runtime_error; a stop request between reads
// throws ChecksumStopped. Returns true when a file was fed.
bool feed_dlc_file(MD5& md5, const std::string& utf8_path, ChecksumControl& control);

#endif  // DLC_CHECKSUM_DLC_FILE_H_
