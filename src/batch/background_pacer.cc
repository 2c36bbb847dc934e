#include "batch/background_pacer.h"

#include <thread>

#include "platform/disk.h"

namespace dlc_checksum {
namespace {

// Whether this thread's read took the paced turn, which after_read gives
// back.
thread_local bool holds_turn = false;

}  // namespace

BackgroundPacer& BackgroundPacer::process() {
  static BackgroundPacer* const pacer = new BackgroundPacer();
  return *pacer;
}

// With this process's background reads ended, the reads already in flight
// can only complete: a read completed or in flight beyond those was sent
// by someone else (or by this process's own readahead, split into more
// requests than the device had room for at once: then the pacing, which
// turns readahead off, makes the next look exact).
bool BackgroundPacer::others_in_flight(std::chrono::microseconds span) {
  const platform::DiskReads start = platform::disk_reads();
  const Clock::time_point end = Clock::now() + span;
  for (;;) {
    std::this_thread::sleep_for(kLookEvery);
    const platform::DiskReads now = platform::disk_reads();
    if (now.completed - start.completed + now.in_flight > start.in_flight) return true;
    if (Clock::now() >= end) return false;
  }
}

// Timed waits on the system clock (see FileSlots::wait_for_release); the
// state is looked at again after each.
void BackgroundPacer::wait_for(std::unique_lock<std::mutex>& lock,
                               bool (BackgroundPacer::*ready)() const) {
  while (!(this->*ready)()) {
    changed.wait_until(lock, std::chrono::system_clock::now() + std::chrono::milliseconds(10));
  }
}

bool BackgroundPacer::before_read() {
  std::unique_lock<std::mutex> lock(mutex);
  if (!known) return false;
  for (;;) {
    wait_for(lock, &BackgroundPacer::free_to_read);
    const Clock::time_point now = Clock::now();
    const bool pacing = now < pacing_until;
    if (!pacing && now >= next_probe) {
      // A probe: no new read starts, those in flight end, then the disks
      // are looked at.
      probing = true;
      wait_for(lock, &BackgroundPacer::no_read_in_flight);
      lock.unlock();
      if (!platform::disk_reads().known) {
        lock.lock();
        known = false;
        probing = false;
        changed.notify_all();
        return false;
      }
      const bool others = others_in_flight(kProbeFor);
      lock.lock();
      probing = false;
      next_probe = Clock::now() + kProbeEvery;
      if (others) pacing_until = Clock::now() + kKeepPacing;
      changed.notify_all();
      continue;
    }
    if (pacing) {
      // One paced read at a time, after a pause that looks at the disks.
      paced_turn_taken = true;
      holds_turn = true;
      wait_for(lock, &BackgroundPacer::no_read_in_flight);
      lock.unlock();
      const bool others = others_in_flight(kPause);
      lock.lock();
      if (others) pacing_until = Clock::now() + kKeepPacing;
    }
    ++reads_in_flight;
    return pacing;
  }
}

void BackgroundPacer::after_read() {
  std::lock_guard<std::mutex> lock(mutex);
  if (!known && !holds_turn) return;
  if (reads_in_flight > 0) --reads_in_flight;
  if (holds_turn) {
    holds_turn = false;
    paced_turn_taken = false;
  }
  changed.notify_all();
}

}  // namespace dlc_checksum
