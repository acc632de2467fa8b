// thread_coop: the process's one cooperative, nesting-aware task pool.
//
// Every thread has a nesting level (thread-local, 0 at start) that is raised by one
// while it runs a pool task. A task is queued at the level of the thread that submits
// it, and a thread only takes tasks queued at its own level or deeper (deepest first,
// FIFO within a level). So a task that waits for the sub-tasks it submitted can run
// them itself without ever picking up unrelated outer work, and nested waits cannot
// deadlock.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace galvorin {

struct TimerStats;

class thread_coop {
 public:
  using task_type = std::packaged_task<void()>;
  static constexpr int kLevels = 8;

  // `idle` (may be null) receives the time the pool's threads spend asleep.
  explicit thread_coop(TimerStats* idle = nullptr);
  // Queued tasks are dropped unrun (their futures get broken_promise). Workers still
  // running are stopped and joined first rather than left to terminate the process.
  ~thread_coop();
  thread_coop(const thread_coop&) = delete;
  thread_coop& operator=(const thread_coop&) = delete;

  // Starts `n` worker threads, each running help(-1).
  void start_workers(int n);
  // Joins every worker started by start_workers (call after stop()).
  void join_workers();

  void enqueue(task_type&& task);
  // Runs queued tasks visible to the caller until none is available: timeout_ms 0
  // returns as soon as the visible queues are empty, a positive value waits at most
  // that long for work, -1 waits until the pool stops.
  void help(int timeout_ms);
  // Runs at most one queued task visible to the caller, without waiting for one; true
  // when it ran one. A thread that waits for something specific helps this way, so
  // that it checks its own condition between tasks instead of draining the queue.
  bool help_one();
  // Lowers the running count; at 0 every sleeping thread wakes and workers end.
  void stop();
  // Raises the running count again (after stop + join, for callers that still help);
  // from then on help() with a positive limit sleeps until its deadline again.
  void restart();

  // Runs what is queued, waits for every future, then get()s them in order so the
  // first stored exception reaches the caller.
  template <typename It>
  void wait_all(It first, It last) {
    for (It it = first; it != last; ++it) {
      help(0);
      it->wait();
    }
    for (It it = first; it != last; ++it) it->get();
  }

  static int nesting_level();
  void set_idle_timer(TimerStats* t) { idle_timer_ = t; }
  size_t worker_count() const { return workers_.size(); }
  // Threads asleep in help() right now, and how often enqueue has woken sleepers:
  // what tests wait on instead of sleeping.
  int sleeping();
  uint64_t wakeups();
  // Whether some thread is asleep waiting for work, read without the lock (so it may
  // be stale by the time the caller acts): what a task that could be split or handed
  // off asks first. Handing work to a busy pool only moves it to another core, and
  // whoever later waits for it pays for the move.
  bool has_idle() const { return sleeping_.load(std::memory_order_relaxed) > 0; }

 private:
  bool take(int timeout_ms, task_type& out);

  // The threads asleep at one nesting level. An enqueue wakes one of them, not every
  // sleeper: the others would only take the lock, find the queue empty again and go
  // back to sleep. `signaled` counts the wake-ups sent and not yet taken, so that a
  // second task queued before the first sleeper is up wakes a second one.
  struct Sleepers {
    std::condition_variable cv;
    int count = 0;
    int signaled = 0;
  };

  std::vector<std::thread> workers_;
  int running_ = 1;
  std::atomic<int> sleeping_{0};
  uint64_t wakeups_ = 0;
  std::vector<std::deque<task_type>> queues_;
  std::mutex mutex_;
  std::array<Sleepers, kLevels> sleepers_;
  TimerStats* idle_timer_ = nullptr;
};

// Wraps fn in a task, queues it at the caller's level and returns its future.
std::future<void> submitTask(thread_coop* pool, std::function<void()> fn);

}  // namespace galvorin
