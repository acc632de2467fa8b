#include "base/timers.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace galvorin {
namespace {

TEST(Timers, LineFormatsSecondsAndTruncatedMilliseconds) {
  struct Case {
    uint64_t user, sys, wall, calls;
    const char* expected;
  } cases[] = {
      {2500000, 0, 0, 1, "t: 1 calls 2.500 user 0.000 sys 0.000 real\n"},
      {999, 1000999, 61234567, 3, "t: 3 calls 0.000 user 1.000 sys 61.234 real\n"},
      {0, 0, 0, 0, "t: 0 calls 0.000 user 0.000 sys 0.000 real\n"},
  };
  for (const Case& c : cases) {
    TimerStats s;
    s.user = c.user;
    s.system = c.sys;
    s.wall = c.wall;
    s.calls = c.calls;
    EXPECT_EQ(c.expected, formatTimerLine("t", s));
  }
}

TEST(Timers, OneNameIsOneRecordSummedAcrossThreads) {
  TimerStats* a = getTimerStats("timers_test.shared");
  TimerStats* b = getTimerStats("timers_test.shared");
  ASSERT_EQ(a, b);
  const uint64_t before = a->calls.load();  // the registry is process-wide
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([] {
      static TimerStats* const site = getTimerStats("timers_test.shared");
      for (int k = 0; k < 100; ++k) {
        ScopedTimer t(site);
        volatile double x = 0;
        for (int j = 0; j < 1000; ++j) x = x + j;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(before + 400, a->calls.load());
  // A section stopped by hand is not counted again by the destructor.
  {
    ScopedTimer t(a);
    t.stop();
    EXPECT_FALSE(t.running());
  }
  EXPECT_EQ(before + 401, a->calls.load());
  // A null record is a no-op.
  { ScopedTimer t(nullptr); }
}

TEST(Timers, SampleMeasuresThisThreadsCpuAndTheWallClock) {
  TimeSample s0;
  s0.take();
  volatile double x = 0;
  for (long i = 0; i < 30000000; ++i) x = x + i;
  TimeSample s1;
  s1.take();
  EXPECT_GT(s1.user + s1.system, s0.user + s0.system);
  EXPECT_GE(s1.wall, s0.wall);
  EXPECT_NEAR(wallSeconds(), s1.wall * 1e-6, 5.0);
}

// This thread's CPU clock, read directly: exact, where getrusage's count of a running
// thread lags by up to a scheduler tick.
uint64_t threadCpuMicros() {
  timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

void spin(long n) {
  volatile long x = 0;
  for (long i = 0; i < n; ++i) x = x + i;
}

// The thread's CPU time is read again only once per refresh period: sections far
// shorter than that must still add up to their share of the thread's time, and a long
// section must book its own to within the period at each end.
TEST(Timers, SectionsBookTheirShareOfTheThreadsCpu) {
  TimerStats shortOnes;
  const uint64_t c0 = threadCpuMicros();
  for (int i = 0; i < 100000; ++i) {
    {
      ScopedTimer t(&shortOnes);
      spin(1500);
    }
    spin(1500);  // as much again outside
  }
  const uint64_t spent = threadCpuMicros() - c0;
  ASSERT_GT(spent, 20u * TimeSample::kCpuRefreshMicros);
  EXPECT_EQ(100000u, shortOnes.calls.load());
  // Half of the time is inside. Each reading books one period's time to a section or
  // not, so the share is a count of coin tosses; on a loaded machine the thread is
  // often off its core and fewer readings fall in the loop: the bounds stay wide.
  const double share = static_cast<double>(shortOnes.user.load() + shortOnes.system.load()) / spent;
  EXPECT_GT(share, 0.15) << spent;
  EXPECT_LT(share, 0.85) << spent;

  TimerStats longOne;
  const uint64_t l0 = threadCpuMicros();
  {
    ScopedTimer t(&longOne);
    spin(30000000);
  }
  const uint64_t own = threadCpuMicros() - l0;
  const uint64_t booked = longOne.user.load() + longOne.system.load();
  EXPECT_LE(booked, own + TimeSample::kCpuRefreshMicros + 100);
  EXPECT_GE(booked + 2 * TimeSample::kCpuRefreshMicros + 100, own);
}

// A compute-only section books its wall time as user time, and sections far shorter
// than the clock's microsecond still add up to the time they took.
TEST(Timers, ComputeTimerBooksWallAsUserAndSumsShortSections) {
  TimerStats one;
  const uint64_t t0 = ComputeTimer::monotonicMicros();
  {
    ComputeTimer t(&one);
    volatile uint64_t x = 0;
    while (ComputeTimer::monotonicMicros() - t0 < 3000) x = x + 1;
  }
  EXPECT_EQ(1u, one.calls.load());
  EXPECT_EQ(0u, one.system.load());
  EXPECT_EQ(one.user.load(), one.wall.load());
  // Stamps truncated to the microsecond at both ends may lose one.
  EXPECT_GE(one.wall.load(), 2999u);
  EXPECT_LT(one.wall.load(), 3000u + 1000000u);

  TimerStats many;
  const uint64_t start = ComputeTimer::monotonicMicros();
  const uint64_t cpuStart = threadCpuMicros();
  constexpr int kSections = 200000;
  volatile uint64_t y = 0;
  for (int i = 0; i < kSections; ++i) {
    ComputeTimer t(&many);
    for (int j = 0; j < 20; ++j) y = y + static_cast<uint64_t>(j);
  }
  const uint64_t cpu = threadCpuMicros() - cpuStart;
  const uint64_t total = ComputeTimer::monotonicMicros() - start;
  EXPECT_EQ(static_cast<uint64_t>(kSections), many.calls.load());
  // Each section lasts well under a microsecond, so each adds 0 or 1; their sum is the
  // time spent inside them, never more than the whole loop. Inside is about half of the
  // loop's own CPU time. The loop's wall time is no measure of that share: on a loaded
  // machine the thread may wait off its core for longer than the loop runs, and a few
  // such waits falling between sections leave the sections a small part of it (waits
  // inside a section only add to the sum).
  EXPECT_LE(many.wall.load(), total + 1);
  EXPECT_GT(many.wall.load(), cpu / 20) << cpu << " us of CPU";

  ComputeTimer none(nullptr);
  none.stop();
}

TEST(Timers, PrintListsRecordsInNameOrderThenOverall) {
  getTimerStats("timers_test.print.b")->calls = 2;
  getTimerStats("timers_test.print.a");  // looked up, never stopped: zero line
  std::ostringstream out;
  printTimers(out, false);
  std::string text = out.str();
  size_t a = text.find("timers_test.print.a: 0 calls 0.000 user 0.000 sys 0.000 real\n");
  size_t b = text.find("timers_test.print.b: 2 calls");
  ASSERT_NE(std::string::npos, a) << text;
  ASSERT_NE(std::string::npos, b) << text;
  EXPECT_LT(a, b);
  // The overall line closes the report.
  std::regex overall("overall: [0-9]+ mem [0-9]+\\.[0-9]{3} user [0-9]+\\.[0-9]{3} sys [0-9]+\\.[0-9]{3} real\n$");
  EXPECT_TRUE(std::regex_search(text, overall)) << text;

  testing::internal::CaptureStderr();
  printTimersToStderr(false, "pre");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("pre\ttimers_test.print.a: 0 calls")) << err;
  EXPECT_EQ(std::string::npos, err.find("overall:"));

  eraseTimers("timers_test.print.a");
  std::ostringstream again;
  printTimers(again, false);
  EXPECT_EQ(std::string::npos, again.str().find("timers_test.print.a:"));
  EXPECT_NE(std::string::npos, again.str().find("timers_test.print.b:"));
}

TEST(Timers, ProcessMemory) {
  EXPECT_GT(peakMemoryBytes(), 0);
  long rss = residentMemoryBytes();
  EXPECT_GT(rss, 0);
  EXPECT_LE(rss, peakMemoryBytes() * 2);
  EXPECT_EQ(0, residentMemoryBytesFrom("/nonexistent/statm"));

  testing_support::TempDir dir;
  std::string path = dir.write("statm", "100 25 7");
  EXPECT_EQ(25 * sysconf(_SC_PAGESIZE), residentMemoryBytesFrom(path.c_str()));
  dir.write("statm", "100");  // second field missing
  EXPECT_EQ(0, residentMemoryBytesFrom(path.c_str()));
}

}  // namespace
}  // namespace galvorin
