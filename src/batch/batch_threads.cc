#include "batch/batch_threads.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/thread.h"

namespace dlc_checksum {

BatchThreads& BatchThreads::process() {
  static BatchThreads* const threads = new BatchThreads();
  return *threads;
}

void BatchThreads::set_limit(unsigned limit) {
  std::unique_lock<std::mutex> lock(mutex);
  most = std::max(1u, limit);
  start_thread_if_needed(lock);
  work_ready.notify_all();
}

unsigned BatchThreads::set_default_limit(unsigned limit) {
  std::lock_guard<std::mutex> lock(mutex);
  if (most == 0) most = std::max(1u, limit);
  return most;
}

unsigned BatchThreads::limit() const {
  std::lock_guard<std::mutex> lock(mutex);
  return std::max(1u, most);
}

BatchThreads::Counts BatchThreads::counts() const {
  std::lock_guard<std::mutex> lock(mutex);
  return {alive, busy, queue.size()};
}

unsigned& BatchThreads::running_of(const void* owner) {
  for (Running& entry : running_by_owner) {
    if (entry.owner == owner) return entry.count;
  }
  running_by_owner.push_back({owner, 0});
  return running_by_owner.back().count;
}

void BatchThreads::submit(const void* owner, std::unique_ptr<Task> task, bool background) {
  std::unique_lock<std::mutex> lock(mutex);
  queue.push_back({owner, std::move(task), background});
  try {
    start_thread_if_needed(lock);
  } catch (const std::system_error&) {
    // No thread could start: a thread alive takes it in turn; with none,
    // the caller hears of it.
    if (alive == 0) {
      queue.pop_back();
      throw;
    }
  }
  work_ready.notify_one();
}

void BatchThreads::start_thread_if_needed(std::unique_lock<std::mutex>&) {
  const unsigned limit = std::max(1u, most);
  const unsigned idle = alive - busy;
  if (queue.size() > idle && alive < limit) {
    std::thread(&BatchThreads::thread_main, this).detach();
    ++alive;
  }
}

void BatchThreads::end_owner(const void* owner) {
  std::deque<Queued> dropped;
  std::unique_lock<std::mutex> lock(mutex);
  for (auto it = queue.begin(); it != queue.end();) {
    if (it->owner == owner) {
      dropped.push_back(std::move(*it));
      it = queue.erase(it);
    } else {
      ++it;
    }
  }
  lock.unlock();
  for (Queued& queued : dropped) queued.task->dropped(std::move(queued.task));
  lock.lock();
  // Timed, on the system clock: an untimed wait and waits on the steady
  // clock need a newer glibc and libstdc++ than Linux builds may (see
  // FileSlots::wait_for_release).
  while (running_of(owner) != 0) {
    task_ended.wait_until(lock, std::chrono::system_clock::now() + std::chrono::milliseconds(100));
  }
  running_by_owner.erase(
      std::remove_if(running_by_owner.begin(), running_by_owner.end(),
                     [owner](const Running& entry) { return entry.owner == owner; }),
      running_by_owner.end());
}

void BatchThreads::thread_main() {
  platform::name_this_thread("dlc-batch");
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    // On the system clock, as in end_owner.
    const bool woken = work_ready.wait_until(
        lock, std::chrono::system_clock::now() + std::chrono::milliseconds(kIdleMilliseconds),
        [this] { return !queue.empty() && busy < std::max(1u, most); });
    // Idle for the whole spell, or more threads than the limit allows now.
    if (!woken || alive > std::max(1u, most)) {
      --alive;
      // Another thread may have to take what waits (the limit was lowered
      // and raised meanwhile).
      if (!queue.empty()) work_ready.notify_one();
      return;
    }
    Queued next = std::move(queue.front());
    queue.pop_front();
    ++busy;
    ++running_of(next.owner);
    lock.unlock();
    if (next.background) {
      platform::name_this_thread("dlc-background");
      platform::lower_this_thread();
    }
    try {
      next.task->run(std::move(next.task));
    } catch (...) {
      // A task reports its own failures; this thread serves the next.
    }
    lock.lock();
    --busy;
    --running_of(next.owner);
    task_ended.notify_all();
    if (next.background) {
      // Lowered for good: another thread serves what waits.
      --alive;
      try {
        start_thread_if_needed(lock);
      } catch (const std::system_error&) {
        if (alive > 0) work_ready.notify_one();
      }
      return;
    }
  }
}

}  // namespace dlc_checksum
