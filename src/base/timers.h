// Process-wide profiling timers and small process measurements.
//
// A timed section looks its named record up once and keeps the pointer:
//
//     static TimerStats* const ts = getTimerStats("advance");
//     ScopedTimer t(ts);
//     ...                       // the calling thread's user/system time, the wall time
//                               // and one call are added when `t` goes out of scope
//
// Records are summed with lock-free atomic additions, so sections running on many
// threads at once add up (user and system of different threads are summed, wall times
// overlap). The registry mutex is held only for lookups, erasures and printing. A
// record never moves while it is in the registry; clearing or erasing it while a call
// site still holds its pointer is not allowed.
//
// All times are microseconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

namespace galvorin {

struct TimeSample {
  uint64_t user = 0;    // CPU time of the calling thread in user mode
  uint64_t system = 0;  // CPU time of the calling thread in the kernel
  uint64_t wall = 0;    // wall-clock time since the epoch

  // Fills the sample for the calling thread; a failing system call gives zeros. The CPU
  // times are those the thread last read from the kernel, at most kCpuRefreshMicros of
  // wall time ago; the wall time is the clock's now.
  void take();
  static constexpr uint64_t kCpuRefreshMicros = 500;
};

struct TimerStats {
  std::atomic<uint64_t> user{0};
  std::atomic<uint64_t> system{0};
  std::atomic<uint64_t> wall{0};
  std::atomic<uint64_t> calls{0};

  // Adds one measured section (end - start of each time) and one call.
  void add(const TimeSample& start, const TimeSample& end) {
    user.fetch_add(end.user - start.user, std::memory_order_relaxed);
    system.fetch_add(end.system - start.system, std::memory_order_relaxed);
    wall.fetch_add(end.wall - start.wall, std::memory_order_relaxed);
    calls.fetch_add(1, std::memory_order_relaxed);
  }
};

// Measures one section on one thread. A null record makes it a no-op.
class ScopedTimer {
 public:
  explicit ScopedTimer(TimerStats* stats) : stats_(stats) {
    if (stats_) {
      start_.take();
      running_ = true;
    }
  }
  ~ScopedTimer() {
    if (running_ && stats_) stop();
  }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

  void stop() {
    if (!running_) return;
    end_.take();
    stats_->add(start_, end_);
    running_ = false;
  }
  bool running() const { return running_; }
  const TimeSample& start() const { return start_; }
  const TimeSample& end() const { return end_; }

 private:
  TimerStats* stats_;
  TimeSample start_;
  bool running_ = false;
  TimeSample end_;
};

// Times a short section that only computes (no I/O, no lock, no waiting) inside a loop
// entered millions of times, where the two kernel reads of the thread's CPU time that a
// ScopedTimer takes would cost more than the section itself. It reads the monotonic
// clock only (no system call) and books the wall time as the thread's user time, which
// is what a computing thread spends, and no system time. Microsecond stamps are
// truncated at both ends, so a section shorter than a microsecond adds 0 or 1 with the
// odds of its length: the sums stay right over many calls. A null record makes it a no-op.
class ComputeTimer {
 public:
  explicit ComputeTimer(TimerStats* stats) : stats_(stats), start_(stats ? monotonicMicros() : 0) {}
  ~ComputeTimer() { stop(); }
  ComputeTimer(const ComputeTimer&) = delete;
  ComputeTimer& operator=(const ComputeTimer&) = delete;

  void stop() {
    if (!stats_) return;
    const uint64_t d = monotonicMicros() - start_;
    stats_->user.fetch_add(d, std::memory_order_relaxed);
    stats_->wall.fetch_add(d, std::memory_order_relaxed);
    stats_->calls.fetch_add(1, std::memory_order_relaxed);
    stats_ = nullptr;
  }

  // Microseconds of the monotonic clock (served without a system call on Linux).
  static uint64_t monotonicMicros();

 private:
  TimerStats* stats_;
  uint64_t start_;
};

// Finds or inserts the record of `name`; the address stays valid until it is erased.
TimerStats* getTimerStats(const char* name);

// One line per record in name order, then the "overall" line of the whole process.
void printTimers(std::ostream& out, bool clear);
// One line per record to standard error, each preceded by `prefix` and a tab when
// prefix is not null; no overall line.
void printTimersToStderr(bool clear, const char* prefix);
void eraseTimers(const char* name);

// The line printTimers writes for one record (exposed for its format).
std::string formatTimerLine(const char* name, const TimerStats& s);

// Wall-clock seconds since the epoch (microsecond resolution).
double wallSeconds();
// Peak resident size of the process in bytes.
long peakMemoryBytes();
// Current resident size in bytes from "/proc/self/statm"; 0 when it cannot be read.
long residentMemoryBytes();
// The same, from a statm-format file of the caller's choosing.
long residentMemoryBytesFrom(const char* statm_path);

}  // namespace galvorin
