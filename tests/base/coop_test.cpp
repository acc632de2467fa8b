#include "base/coop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/timers.h"
#include "support/wait_until.h"

namespace galvorin {
namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST(ThreadCoop, RunsTasksOnWorkersAndWaitAllRethrowsFirstFailure) {
  thread_coop pool;
  pool.start_workers(3);
  std::atomic<int> ran{0};
  std::vector<std::future<void>> fs;
  for (int i = 0; i < 50; ++i) {
    fs.push_back(submitTask(&pool, [&ran, i] {
      ran++;
      if (i == 7) throw std::runtime_error("task 7 failed");
      if (i == 9) throw std::invalid_argument("task 9 failed");
    }));
  }
  try {
    pool.wait_all(fs.begin(), fs.end());
    FAIL() << "wait_all did not rethrow";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("task 7 failed", e.what());
  }
  // A failing task does not stop the others or the helping threads.
  EXPECT_EQ(50, ran.load());
  auto after = submitTask(&pool, [&ran] { ran++; });
  after.get();
  EXPECT_EQ(51, ran.load());
  pool.stop();
  pool.join_workers();
}

TEST(ThreadCoop, HelpZeroOnEmptyQueuesReturnsAtOnce) {
  TimerStats idle;
  thread_coop pool(&idle);
  auto t0 = Clock::now();
  pool.help(0);
  EXPECT_LT(msSince(t0), 200);
  EXPECT_EQ(0u, idle.calls.load()) << "help(0) must not sleep";
}

TEST(ThreadCoop, TaskRunsOneLevelDeeperAndSubmitsThere) {
  thread_coop pool;
  int outer_level = -1, inner_level = -1;
  auto f = submitTask(&pool, [&] {
    outer_level = thread_coop::nesting_level();
    auto g = submitTask(&pool, [&] { inner_level = thread_coop::nesting_level(); });
    std::vector<std::future<void>> v;
    v.push_back(std::move(g));
    pool.wait_all(v.begin(), v.end());
  });
  pool.help(0);
  f.get();
  EXPECT_EQ(0, thread_coop::nesting_level());
  EXPECT_EQ(1, outer_level);
  EXPECT_EQ(2, inner_level);
}

// A thread at level 2 takes work queued at levels 2..7 but never at 0 or 1; at any
// level the deepest visible queue goes first, FIFO within a queue.
// help_one runs exactly one task per call (in queue order), and returns false without
// sleeping once nothing is queued.
TEST(ThreadCoop, HelpOneRunsOneTaskPerCall) {
  TimerStats idle;
  thread_coop pool(&idle);
  std::vector<int> order;
  std::vector<std::future<void>> fs;
  for (int i = 0; i < 3; ++i) fs.push_back(submitTask(&pool, [&order, i] { order.push_back(i); }));
  for (size_t want = 1; want <= 3; ++want) {
    EXPECT_TRUE(pool.help_one());
    EXPECT_EQ(want, order.size());
  }
  EXPECT_FALSE(pool.help_one());
  EXPECT_EQ((std::vector<int>{0, 1, 2}), order);
  EXPECT_EQ(0u, idle.calls.load()) << "help_one must not sleep";
  for (auto& f : fs) f.get();
}

TEST(ThreadCoop, HelpSeesOnlyItsLevelAndDeeperDeepestFirst) {
  thread_coop pool;
  std::vector<std::string> order;
  std::vector<std::string> seen_by_t1;
  std::vector<std::future<void>> keep;
  auto note = [&](const char* n) { return [&order, n] { order.push_back(n); }; };
  keep.push_back(submitTask(&pool, [&] {                  // T0: queued at 0, runs at 1
    order.push_back("T0");
    keep.push_back(submitTask(&pool, [&] {                // T1: queued at 1, runs at 2
      order.push_back("T1");
      keep.push_back(submitTask(&pool, [&] {              // Z2: queued at 2
        order.push_back("Z2");
        keep.push_back(submitTask(&pool, note("Z3")));    // Z3: queued at 3
      }));
      keep.push_back(submitTask(&pool, note("Y2")));      // Y2: queued at 2
      pool.help(0);
      seen_by_t1 = order;
    }));
    keep.push_back(submitTask(&pool, note("Z1")));        // Z1: queued at 1
    pool.help(0);
  }));
  keep.push_back(submitTask(&pool, note("Z0")));          // Z0: queued at 0
  keep.push_back(submitTask(&pool, [&] {                  // W0: leaves W1 queued at 1
    order.push_back("W0");
    keep.push_back(submitTask(&pool, note("W1")));
  }));
  keep.push_back(submitTask(&pool, note("X0")));
  pool.help(0);
  for (auto& f : keep) f.get();
  EXPECT_EQ((std::vector<std::string>{"T0", "T1", "Z2", "Z3", "Y2"}), seen_by_t1);
  // After T0: Z0 (level 0), then W0, whose W1 (level 1) runs before X0 (level 0).
  EXPECT_EQ((std::vector<std::string>{"T0", "T1", "Z2", "Z3", "Y2", "Z1", "Z0", "W0", "W1", "X0"}),
            order);
}

// Runs `fn` on a new thread at nesting level 1 (inside a task it helps itself to).
std::thread atLevelOne(thread_coop& pool, std::function<void()> fn) {
  thread_coop::task_type task(std::move(fn));
  auto f = std::make_shared<std::future<void>>(task.get_future());
  // Queue it from level 0 and let the new thread take it; nobody else helps.
  pool.enqueue(std::move(task));
  return std::thread([&pool, f] {
    pool.help(0);
    f->get();
  });
}

using testing_support::waitUntil;

// Enqueues at a level below every sleeper's level wake nobody; at their level they do.
TEST(ThreadCoop, EnqueueWakesOnlySleepersThatCanTakeTheTask) {
  TimerStats idle;
  thread_coop pool(&idle);
  std::thread::id sleeper_id, ran_r_on;
  std::atomic<bool> r_ran{false}, started{false};
  std::thread sleeper = atLevelOne(pool, [&] {
    sleeper_id = std::this_thread::get_id();
    started = true;
    pool.help(20000);  // sleeps at level 1 until woken for level-1 work or stopped
  });
  while (!started) std::this_thread::yield();
  EXPECT_TRUE(waitUntil([&] { return pool.sleeping() == 1; })) << "the level-1 helper never fell asleep";
  // Level-0 work: the level-1 sleeper could not take it, so it must not be woken.
  std::atomic<bool> q_ran{false};
  thread_coop::task_type q([&] {
    q_ran = true;
    // Running here at level 1, so this queues at level 1 and wakes the sleeper.
    auto r = submitTask(&pool, [&] {
      ran_r_on = std::this_thread::get_id();
      r_ran = true;
    });
    r.wait();
  });
  auto qf = q.get_future();
  const uint64_t wakeups = pool.wakeups();
  pool.enqueue(std::move(q));
  // The enqueue decides under the pool's lock whether to wake anyone: no wake-up was
  // issued, and the sleeper is still asleep.
  EXPECT_EQ(pool.wakeups(), wakeups) << "a level-0 enqueue woke a level-1 sleeper";
  EXPECT_EQ(pool.sleeping(), 1);
  EXPECT_FALSE(q_ran.load());
  auto t0 = Clock::now();
  pool.help(0);  // runs q on this thread; q's level-1 task is taken by the sleeper
  qf.get();
  EXPECT_TRUE(r_ran.load());
  EXPECT_LT(msSince(t0), 10000);
  pool.stop();  // ends the sleeper's help long before its deadline
  sleeper.join();
  EXPECT_EQ(sleeper_id, ran_r_on);
}

TEST(ThreadCoop, StopEndsWorkersAndRestartRestoresBoundedWaits) {
  TimerStats idle;
  thread_coop pool(&idle);
  pool.start_workers(4);
  std::atomic<int> ran{0};
  std::vector<std::future<void>> fs;
  for (int i = 0; i < 20; ++i) fs.push_back(submitTask(&pool, [&ran] { ran++; }));
  for (auto& f : fs) f.get();
  // Every idle worker asleep, so stop() has sleepers to wake and end.
  EXPECT_TRUE(waitUntil([&] { return pool.sleeping() == 4; }));
  pool.stop();
  pool.join_workers();  // returns only because stop() woke and ended every worker
  EXPECT_EQ(20, ran.load());
  EXPECT_GE(idle.calls.load(), 1u) << "idle workers add their sleep to the idle record";
  // Stopped: a bounded help returns at once on empty queues. The limit is far above the
  // bound, so that a thread kept off its core for a while on a loaded machine still
  // tells returning at once from sleeping out the limit.
  auto t0 = Clock::now();
  pool.help(10000);
  EXPECT_LT(msSince(t0), 5000);
  // Running again: a bounded help sleeps until its deadline.
  pool.restart();
  t0 = Clock::now();
  pool.help(120);
  EXPECT_GE(msSince(t0), 115);
  // Tasks queued after the workers ended still run when a caller helps.
  auto late = submitTask(&pool, [&ran] { ran++; });
  pool.help(0);
  late.get();
  EXPECT_EQ(21, ran.load());
}

// One queued task wakes one sleeper, not all of them: the idle record counts one sleep
// ended per thread woken.
TEST(ThreadCoop, OneTaskWakesOneOfTheSleepers) {
  TimerStats idle;
  thread_coop pool(&idle);
  pool.start_workers(4);
  ASSERT_TRUE(waitUntil([&] { return pool.sleeping() == 4; }));
  const uint64_t sleepsEnded = idle.calls.load(), wakeups = pool.wakeups();
  std::atomic<bool> started{false}, release{false};
  auto f = submitTask(&pool, [&] {
    started = true;
    while (!release) std::this_thread::yield();
  });
  ASSERT_TRUE(waitUntil([&] { return started.load(); }));
  EXPECT_EQ(pool.sleeping(), 3);
  release = true;
  f.get();
  ASSERT_TRUE(waitUntil([&] { return pool.sleeping() == 4; }));
  EXPECT_EQ(pool.wakeups(), wakeups + 1);
  // Four would mean every sleeper woke for it (a rare spurious wake-up may add one).
  EXPECT_LE(idle.calls.load() - sleepsEnded, 2u);
  // Two tasks queued at once, each holding its thread: two sleepers woken, both run.
  std::atomic<int> running{0};
  release = false;
  std::vector<std::future<void>> two;
  for (int i = 0; i < 2; ++i)
    two.push_back(submitTask(&pool, [&] {
      running++;
      while (!release) std::this_thread::yield();
    }));
  EXPECT_TRUE(waitUntil([&] { return running == 2; })) << "the second task found no thread awake";
  release = true;
  for (auto& t : two) t.get();
  pool.stop();
  pool.join_workers();
}

// has_idle tells a task whether splitting off work could be taken up by anyone: only
// a thread asleep for want of work counts, not one busy with a task.
TEST(ThreadCoop, HasIdleOnlyWhileSomeWorkerSleeps) {
  thread_coop pool;
  EXPECT_FALSE(pool.has_idle()) << "no workers";
  pool.start_workers(2);
  ASSERT_TRUE(waitUntil([&] { return pool.sleeping() == 2; }));
  EXPECT_TRUE(pool.has_idle());
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  std::vector<std::future<void>> busy;
  for (int i = 0; i < 2; ++i)
    busy.push_back(submitTask(&pool, [&] {
      started++;
      while (!release) std::this_thread::yield();
    }));
  ASSERT_TRUE(waitUntil([&] { return started == 2; }));
  EXPECT_FALSE(pool.has_idle()) << "both workers run a task";
  release = true;
  for (auto& f : busy) f.get();
  EXPECT_TRUE(waitUntil([&] { return pool.has_idle(); }));
  pool.stop();
  pool.join_workers();
  EXPECT_FALSE(pool.has_idle()) << "the workers ended";
}

TEST(ThreadCoop, BoundedHelpPicksUpWorkArrivingWhileItWaits) {
  thread_coop pool;
  std::atomic<bool> ran{false};
  std::thread producer([&] {
    // Queued only once the helper below is asleep in its bounded wait.
    waitUntil([&] { return pool.sleeping() == 1; });
    auto f = submitTask(&pool, [&] { ran = true; });
    f.wait();
  });
  auto t0 = Clock::now();
  // Keep helping until the task has run: one bounded help may return before it arrives
  // on a loaded machine, but never later than its limit.
  while (!ran && msSince(t0) < 10000) pool.help(1000);
  producer.join();
  EXPECT_TRUE(ran.load());
}

TEST(ThreadCoop, UnrunTasksGiveTheirWaitersBrokenPromise) {
  std::future<void> f;
  {
    thread_coop pool;
    f = submitTask(&pool, [] {});
  }
  try {
    f.get();
    FAIL() << "expected a broken promise";
  } catch (const std::future_error& e) {
    EXPECT_EQ(std::future_errc::broken_promise, e.code());
  }
}

TEST(ThreadCoop, DestroyingAPoolWithRunningWorkersStopsThem) {
  auto pool = std::make_unique<thread_coop>();
  pool->start_workers(2);
  submitTask(pool.get(), [] {}).get();
  pool.reset();  // must not terminate the process
  SUCCEED();
}

// Recursive fan-out with every level waiting on its children: helpers run nested work
// instead of blocking, so this finishes on any worker count.
int sumTree(thread_coop& pool, int depth) {
  if (depth == 0) return 1;
  std::atomic<int> total{0};
  std::vector<std::future<void>> fs;
  for (int i = 0; i < 3; ++i)
    fs.push_back(submitTask(&pool, [&pool, &total, depth] { total += sumTree(pool, depth - 1); }));
  pool.wait_all(fs.begin(), fs.end());
  return total;
}

TEST(ThreadCoop, NestedWaitsOnAnyWorkerCountFinish) {
  for (int workers : {0, 1, 4}) {
    thread_coop pool;
    pool.start_workers(workers);
    int total = 0;
    auto f = submitTask(&pool, [&] { total = sumTree(pool, 5); });
    std::vector<std::future<void>> v;
    v.push_back(std::move(f));
    pool.wait_all(v.begin(), v.end());
    EXPECT_EQ(243, total) << workers << " workers";
    pool.stop();
    pool.join_workers();
  }
}

void nestAndSubmit(thread_coop& pool, int depth) {
  if (depth == 0) {
    submitTask(&pool, [] {});
    return;
  }
  auto f = submitTask(&pool, [&pool, depth] { nestAndSubmit(pool, depth - 1); });
  pool.help(0);
  f.get();
}

TEST(ThreadCoopDeathTest, SubmittingFromTheDeepestLevelStopsTheProcess) {
  thread_coop pool;
  nestAndSubmit(pool, 7);  // level 7 may still submit (to queue 7)
  EXPECT_DEATH(nestAndSubmit(pool, 8), "nested < \\(int\\)taskq.size\\(\\)");
}

}  // namespace
}  // namespace galvorin
