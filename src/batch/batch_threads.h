// The library's own threads, which batches run on, one set for the whole
// process: every JavaScript environment (the main thread and each worker)
// queues its batch work here, and at most limit() tasks run at once over
// all of them, first come, first served. Threads start when work is queued
// and end after a short idle spell, never more of them than the limit.
//
// Not the host's pool: a batch holds none of its threads, so fs, dns and
// zlib, and single checksums, never wait behind a batch; and a host that
// tears an environment down waits only for its owner's tasks here
// (end_owner), which stop within one read.
#ifndef DLC_CHECKSUM_BATCH_BATCH_THREADS_H_
#define DLC_CHECKSUM_BATCH_BATCH_THREADS_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace dlc_checksum {

class BatchThreads {
 public:
  // One piece of work. The runner hands it over whole: run() on a batch
  // thread, or dropped() (on the thread that ended its owner) when it never
  // ran; either deletes it, or hands it on, as it sees fit.
  class Task {
   public:
    virtual ~Task() = default;
    virtual void run(std::unique_ptr<Task> self) = 0;
    virtual void dropped(std::unique_ptr<Task> self) = 0;
  };

  // The process's one set, never destroyed: its threads may outlive every
  // static object.
  static BatchThreads& process();

  // How many tasks may run at once (from 1); from any thread. Raising it
  // starts threads for what waits; lowering it lets running tasks finish.
  void set_limit(unsigned most);
  // Sets the limit only if none was set yet; returns the limit in force.
  unsigned set_default_limit(unsigned most);
  unsigned limit() const;

  // Queues `task` for `owner` (an environment). Throws std::system_error
  // when no thread can be started and none is left to run it. A task in
  // the background runs on a thread that gives itself the lowest CPU and
  // I/O priorities (platform::lower_this_thread), named dlc-background,
  // which ends after it: it could not take its priority back. It counts
  // against the limit as any task does.
  void submit(const void* owner, std::unique_ptr<Task> task, bool background = false);
  // Drops the owner's queued tasks and waits until none of its tasks runs.
  void end_owner(const void* owner);

  struct Counts {
    unsigned threads;  // alive, busy or idle
    unsigned running;  // tasks running
    std::size_t queued;
  };
  Counts counts() const;

  // How long an idle thread waits for work before it ends.
  static constexpr unsigned kIdleMilliseconds = 2000;

 private:
  BatchThreads() = default;
  struct Queued {
    const void* owner;
    std::unique_ptr<Task> task;
    bool background;
  };
  struct Running {
    const void* owner;
    unsigned count;
  };
  void thread_main();
  // With the mutex held: starts a thread if work waits that no idle thread
  // can take and the limit allows one more.
  void start_thread_if_needed(std::unique_lock<std::mutex>& lock);
  unsigned& running_of(const void* owner);

  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable task_ended;
  std::deque<Queued> queue;
  std::deque<Running> running_by_owner;
  unsigned most = 0;  // 0: not set yet (taken as 1)
  unsigned alive = 0;
  unsigned busy = 0;
};

}  // namespace dlc_checksum

#endif  // DLC_CHECKSUM_BATCH_BATCH_THREADS_H_
