// What the caller of DLC::checksum can ask of a computation while it runs:
// stop it, watch the DLC file being read, and insist that the file exists.
// Plain C++: the add-on implements it for its workers, tests for their cases.
#ifndef DLC_CHECKSUM_DLC_CONTROL_H_
#define DLC_CHECKSUM_DLC_CONTROL_H_

#include <cstdint>

namespace dlc_checksum {

class ChecksumControl {
 public:
  virtual ~ChecksumControl() = default;

  // Polled before the computation starts and before every read of the DLC
  // file, from the computing thread: true ends it with ChecksumStopped.
  virtual bool stop_requested() const { return false; }

  // After every read of the DLC file: bytes fed so far and the file's size
  // at open (0 for files that report no size, such as those under /proc).
  virtual void file_progress(std::uint64_t fed, std::uint64_t size) {
    static_cast<void>(fed);
    static_cast<void>(size);
  }

  // Once the whole DLC file has been fed, with its length in bytes. Not
  // called when there is no file to feed.
  virtual void file_fed(std::uint64_t bytes) { static_cast<void>(bytes); }

  // True: a DLC file that cannot be hashed throws FileUnavailable instead of
  // feeding nothing.
  virtual bool require_file() const { return false; }

  // True: the DLC file is read up to its size at open, and one whose size
  // is another by then (it grew while read) throws FileReadError with
  // kFileChanged, as one that ends early always does. False: a file that
  // grows is hashed to its end.
  virtual bool file_size_fixed() const { return false; }
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_DLC_CONTROL_H_
