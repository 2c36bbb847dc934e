// How a background batch keeps out of a game's way on the disk. The idle
// I/O class is not enough where the device's queue is deep: whatever was
// already sent still stands in front of the game's reads. So while another
// process reads from a disk, the process's background readers take turns:
// one read in flight at a time, each after a pause, and without readahead
// (each read is all the I/O it causes, done when the read returns). With
// no other reader they read at full speed, readahead and all.
//
// Another process's reads are the reads the machine's disks receive
// (platform::disk_reads) while none of this process's background reads is
// in flight: every kProbeEvery, new reads wait, those in flight end, and
// the disks are looked at a few times; while pacing, during every pause.
#ifndef DLC_CHECKSUM_BATCH_BACKGROUND_PACER_H_
#define DLC_CHECKSUM_BATCH_BACKGROUND_PACER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dlc_checksum {

class BackgroundPacer {
 public:
  // One for the process: every background batch shares the disks.
  static BackgroundPacer& process();

  // Around each read of a background thread. True from before_read: read
  // without readahead (pacing is on).
  bool before_read();
  void after_read();

  static constexpr std::chrono::milliseconds kProbeEvery{100};
  // How long one probe looks, and how often within it.
  static constexpr std::chrono::microseconds kProbeFor{3000};
  static constexpr std::chrono::microseconds kLookEvery{200};
  // How long others' reads keep the pacing on, and the pause before each
  // paced read (looked at the disks through).
  static constexpr std::chrono::milliseconds kKeepPacing{250};
  static constexpr std::chrono::milliseconds kPause{4};

 private:
  using Clock = std::chrono::steady_clock;
  BackgroundPacer() = default;
  // Looks at the disks for `span`, `kLookEvery` apart, with none of this
  // process's background reads in flight: whether another's was.
  static bool others_in_flight(std::chrono::microseconds span);
  void wait_for(std::unique_lock<std::mutex>& lock, bool (BackgroundPacer::*ready)() const);
  bool no_read_in_flight() const { return reads_in_flight == 0; }
  bool free_to_read() const { return !probing && !paced_turn_taken; }

  std::mutex mutex;
  std::condition_variable changed;
  unsigned reads_in_flight = 0;
  bool probing = false;
  bool paced_turn_taken = false;
  bool known = true;  // false once the system said it cannot tell
  Clock::time_point next_probe{};
  Clock::time_point pacing_until{};
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_BATCH_BACKGROUND_PACER_H_
