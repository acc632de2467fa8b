#include "base/timers.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace galvorin {
namespace {

uint64_t toMicros(const timeval& tv) {
  return static_cast<uint64_t>(tv.tv_sec) * 1000000ull + static_cast<uint64_t>(tv.tv_usec);
}

uint64_t nowMicros() {
  timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return 0;
  return toMicros(tv);
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, TimerStats> records;
};

// Function-local so that timed sections in other units' static initializers find it.
Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: pool threads may outlive exit
  return *r;
}

// "real" in the overall line covers the whole run, start-up included.
struct Baseline {
  uint64_t user = 0, system = 0, wall = 0;
  Baseline() : wall(nowMicros()) { registry(); }
};
const Baseline baseline;

void appendSeconds(char* buf, size_t n, uint64_t us, const char* word) {
  snprintf(buf, n, "%llu.%03llu %s", static_cast<unsigned long long>(us / 1000000),
           static_cast<unsigned long long>((us % 1000000) / 1000), word);
}

std::string overallLine() {
  rusage ru;
  uint64_t mem = 0, user = 0, sys = 0;
  if (getrusage(RUSAGE_SELF, &ru) == 0) {
    mem = static_cast<uint64_t>(ru.ru_maxrss) * 1024;
    user = toMicros(ru.ru_utime) - baseline.user;
    sys = toMicros(ru.ru_stime) - baseline.system;
  }
  uint64_t now = nowMicros();
  uint64_t real = now ? now - baseline.wall : 0;
  char u[64], s[64], r[64], buf[1024];
  appendSeconds(u, sizeof u, user, "user");
  appendSeconds(s, sizeof s, sys, "sys");
  appendSeconds(r, sizeof r, real, "real");
  snprintf(buf, sizeof buf, "overall: %llu mem %s %s %s\n", static_cast<unsigned long long>(mem), u, s, r);
  return buf;
}

}  // namespace

void TimeSample::take() {
  // The thread's CPU times cost a system call (about 0.7 us on a virtual machine), more
  // than many timed sections last: a step over reference without reads enters several
  // timers and does next to nothing else. They are read again only when
  // kCpuRefreshMicros of wall time have passed since this thread last read them; in
  // between a sample repeats that reading. A section then books the CPU time read
  // between its two ends: to within the refresh period for a section longer than that,
  // and right on average for short ones, since the period ends inside the running
  // section as often as that section's share of the thread's time, and the reading
  // then falls at its end. At most one reading per period costs under 0.3 % of a thread.
  //
  // The kernel's user/system split (getrusage) of a running thread is only as recent as
  // its last scheduler tick or switch, up to a tick (1-4 ms) behind: a reading repeated
  // from just before a section could then book a tick of earlier CPU to it. The
  // thread's CPU clock is exact, so the total comes from it and the split from
  // getrusage, the system part held between the last reading's and what the new total
  // leaves after the last user time, so that both parts only grow.
  struct Reading {
    bool taken = false;
    uint64_t at = 0, user = 0, system = 0;
  };
  thread_local Reading last;
  wall = nowMicros();
  if (!last.taken || wall - last.at >= kCpuRefreshMicros || wall < last.at) {
    rusage ru;
    timespec cpu;
    if (getrusage(RUSAGE_THREAD, &ru) == 0 && clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0) {
      const uint64_t total =
          std::max(static_cast<uint64_t>(cpu.tv_sec) * 1000000u + static_cast<uint64_t>(cpu.tv_nsec) / 1000,
                   last.user + last.system);
      const uint64_t system = std::min(std::max(toMicros(ru.ru_stime), last.system), total - last.user);
      last.user = total - system;
      last.system = system;
    } else {
      last.user = last.system = 0;
    }
    last.taken = true;
    last.at = wall;
  }
  user = last.user;
  system = last.system;
}

uint64_t ComputeTimer::monotonicMicros() {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

TimerStats* getTimerStats(const char* name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return &r.records.try_emplace(name).first->second;
}

std::string formatTimerLine(const char* name, const TimerStats& s) {
  char u[64], sy[64], w[64], buf[1024];
  appendSeconds(u, sizeof u, s.user.load(), "user");
  appendSeconds(sy, sizeof sy, s.system.load(), "sys");
  appendSeconds(w, sizeof w, s.wall.load(), "real");
  snprintf(buf, sizeof buf, "%s: %llu calls %s %s %s\n", name,
           static_cast<unsigned long long>(s.calls.load()), u, sy, w);
  return buf;
}

void printTimers(std::ostream& out, bool clear) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& [name, stats] : r.records) out << formatTimerLine(name.c_str(), stats);
  out << overallLine();
  if (clear) r.records.clear();
}

void printTimersToStderr(bool clear, const char* prefix) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& [name, stats] : r.records) {
    std::string line = formatTimerLine(name.c_str(), stats);
    if (prefix)
      fprintf(stderr, "%s\t%s", prefix, line.c_str());
    else
      fputs(line.c_str(), stderr);
  }
  if (clear) r.records.clear();
}

void eraseTimers(const char* name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.records.erase(name);
}

double wallSeconds() {
  timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return 0;
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

long peakMemoryBytes() {
  rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
  return ru.ru_maxrss * 1024;
}

long residentMemoryBytesFrom(const char* statm_path) {
  FILE* f = fopen(statm_path, "r");
  if (!f) return 0;
  long pages = 0;
  int n = fscanf(f, "%*s%ld", &pages);
  fclose(f);
  if (n != 1) return 0;
  return pages * sysconf(_SC_PAGESIZE);
}

long residentMemoryBytes() { return residentMemoryBytesFrom("/proc/self/statm"); }

}  // namespace galvorin
