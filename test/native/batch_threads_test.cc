// The process's batch threads: the limit holds over every owner, work is
// taken first come, first served, and ending an owner drops its queued
// tasks and waits for its running ones, leaving other owners' alone. Each
// case waits on what the tasks report, never on the clock.
#include "batch/batch_threads.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dlc_checksum::testing {
namespace {

// What the tasks of a case share: which ran or were dropped, in order, and
// a gate that holds every running task until the case opens it.
struct Board {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> ran;
  std::vector<std::string> dropped;
  unsigned running = 0;
  unsigned most_running = 0;
  bool open = false;

  template <typename Predicate>
  void wait(Predicate predicate) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return predicate(); });
  }
  void open_gate() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

class GatedTask final : public BatchThreads::Task {
 public:
  GatedTask(Board& board, std::string name) : board(board), name(std::move(name)) {}

  void run(std::unique_ptr<BatchThreads::Task>) override {
    std::unique_lock<std::mutex> lock(board.mutex);
    board.ran.push_back(name);
    board.most_running = std::max(board.most_running, ++board.running);
    board.changed.notify_all();
    board.changed.wait(lock, [this] { return board.open; });
    --board.running;
    board.changed.notify_all();
  }
  void dropped(std::unique_ptr<BatchThreads::Task>) override {
    std::lock_guard<std::mutex> lock(board.mutex);
    board.dropped.push_back(name);
    board.changed.notify_all();
  }

 private:
  Board& board;
  std::string name;
};

void submit(const void* owner, Board& board, const std::string& name) {
  BatchThreads::process().submit(owner, std::make_unique<GatedTask>(board, name));
}

// Tasks queued in turn by two owners, a and b, as a main thread's batches
// and a worker's would be.
const std::vector<std::string> kTwoOwners = {"a1", "b1", "a2", "b2", "a3"};
void submit_from_two_owners(Board& board) {
  static const int a = 0;
  static const int b = 0;
  for (const std::string& name : kTwoOwners) submit(name[0] == 'a' ? &a : &b, board, name);
}

TEST(BatchThreads, TheLimitHoldsOverEveryOwner) {
  BatchThreads& threads = BatchThreads::process();
  threads.set_limit(2);
  Board board;
  submit_from_two_owners(board);
  board.wait([&] { return board.ran.size() >= 2; });
  EXPECT_EQ(threads.counts().queued, 3u);
  EXPECT_EQ(threads.counts().running, 2u);
  board.open_gate();
  board.wait([&] { return board.ran.size() == kTwoOwners.size() && board.running == 0; });
  EXPECT_EQ(board.most_running, 2u);
  EXPECT_LE(threads.counts().threads, 2u);
}

// One at a time, tasks start in the order they were queued, whoever queued
// them. (With more at once, which of two starting tasks reports first is up
// to the scheduler.)
TEST(BatchThreads, TasksStartInCallOrder) {
  BatchThreads& threads = BatchThreads::process();
  threads.set_limit(1);
  Board board;
  submit_from_two_owners(board);
  board.open_gate();
  board.wait([&] { return board.ran.size() == kTwoOwners.size() && board.running == 0; });
  EXPECT_EQ(board.most_running, 1u);
  EXPECT_EQ(board.ran, kTwoOwners);
}

TEST(BatchThreads, EndingAnOwnerDropsItsQueuedTasksAndWaitsForItsRunningOnes) {
  BatchThreads& threads = BatchThreads::process();
  threads.set_limit(1);
  Board board;
  const int ending = 0;
  const int staying = 0;
  submit(&ending, board, "running");
  board.wait([&] { return board.ran.size() == 1; });
  submit(&ending, board, "queued");
  submit(&staying, board, "other");
  std::thread ender([&] { threads.end_owner(&ending); });
  // The queued task is dropped at once; end_owner then waits for the
  // running one, which the gate lets end.
  board.wait([&] { return board.dropped.size() == 1; });
  EXPECT_EQ(threads.counts().running, 1u);
  board.open_gate();
  ender.join();
  EXPECT_EQ(board.dropped, (std::vector<std::string>{"queued"}));
  board.wait([&] { return board.ran.size() == 2 && board.running == 0; });
  EXPECT_EQ(board.ran, (std::vector<std::string>{"running", "other"}));
}

TEST(BatchThreads, RaisingTheLimitStartsWhatWaits) {
  BatchThreads& threads = BatchThreads::process();
  threads.set_limit(1);
  Board board;
  const int owner = 0;
  submit(&owner, board, "first");
  submit(&owner, board, "second");
  board.wait([&] { return board.ran.size() == 1; });
  threads.set_limit(2);
  board.wait([&] { return board.ran.size() == 2; });
  EXPECT_EQ(board.running, 2u);
  board.open_gate();
  board.wait([&] { return board.running == 0; });
}

}  // namespace
}  // namespace dlc_checksum::testing
