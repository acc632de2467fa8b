#include "base/coop.h"

#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/timers.h"

namespace galvorin {
namespace {
thread_local int tls_nesting = 0;
}

thread_coop::thread_coop(TimerStats* idle) : queues_(kLevels), idle_timer_(idle) {}

thread_coop::~thread_coop() {
  bool live = false;
  for (auto& t : workers_) live = live || t.joinable();
  if (live) {
    stop();
    join_workers();
  }
  // Dropping the queues destroys unrun tasks: their futures see broken_promise.
  queues_.clear();
}

int thread_coop::nesting_level() { return tls_nesting; }

void thread_coop::start_workers(int n) {
  for (int i = 0; i < n; ++i) workers_.emplace_back([this] { help(-1); });
}

void thread_coop::join_workers() {
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
}

void thread_coop::enqueue(task_type&& task) {
  int level = tls_nesting;
  if (!(level < static_cast<int>(queues_.size()))) {
    fprintf(stderr, "Assertion failed: nested < (int)taskq.size()\n");
    std::abort();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  queues_[level].push_back(std::move(task));
  // A sleeper takes tasks at its own level and deeper; the deepest one that can take
  // this task is woken (a thread waiting inside a task for the work it queued).
  for (int l = level; l >= 0; --l) {
    Sleepers& s = sleepers_[l];
    if (s.count > s.signaled) {
      ++s.signaled;
      s.cv.notify_one();
      ++wakeups_;
      break;
    }
  }
}

bool thread_coop::take(int timeout_ms, task_type& out) {
  using clock = std::chrono::system_clock;
  std::unique_lock<std::mutex> lock(mutex_);
  const auto start = clock::now();
  const auto deadline = start + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  const int level = tls_nesting;
  for (;;) {
    for (int q = kLevels - 1; q >= level; --q) {
      if (!queues_[q].empty()) {
        out = std::move(queues_[q].front());
        queues_[q].pop_front();
        return true;
      }
    }
    if (timeout_ms >= 0 && clock::now() >= deadline) return false;
    if (running_ < 1) return false;
    std::optional<ScopedTimer> idle;
    if (idle_timer_) idle.emplace(idle_timer_);
    Sleepers& s = sleepers_[level];
    ++s.count;
    ++sleeping_;
    if (timeout_ms >= 0)
      s.cv.wait_until(lock, deadline);
    else
      s.cv.wait_for(lock, std::chrono::seconds(3600));
    --sleeping_;
    --s.count;
    // Whoever wakes (signaled, timed out or spuriously) looks at the queues before it
    // sleeps again, so it takes up the wake-up sent to this level.
    if (s.signaled > 0) --s.signaled;
  }
}

int thread_coop::sleeping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleeping_;
}

uint64_t thread_coop::wakeups() {
  std::lock_guard<std::mutex> lock(mutex_);
  return wakeups_;
}

void thread_coop::help(int timeout_ms) {
  task_type task;
  while (take(timeout_ms, task)) {
    ++tls_nesting;
    task();  // the packaged task stores a result or an exception in its future
    --tls_nesting;
    task = task_type();
  }
}

bool thread_coop::help_one() {
  task_type task;
  if (!take(0, task)) return false;
  ++tls_nesting;
  task();
  --tls_nesting;
  return true;
}

void thread_coop::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--running_ <= 0)
    for (Sleepers& s : sleepers_) s.cv.notify_all();
}

void thread_coop::restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++running_;
}

std::future<void> submitTask(thread_coop* pool, std::function<void()> fn) {
  thread_coop::task_type task(std::move(fn));
  std::future<void> f = task.get_future();
  pool->enqueue(std::move(task));
  return f;
}

}  // namespace galvorin
