// Seam between the task pool and the profiling timers: the pool adds the time its
// threads spend asleep to the "idle" record without depending on the timer unit's
// details.
#pragma once

namespace galvorin {

struct TimerStats;

// Measures wall, user and system time for its lifetime and adds them (and one call)
// to `t`; does nothing when `t` is null.
class IdleMeasure {
 public:
  explicit IdleMeasure(TimerStats* t);
  ~IdleMeasure();
  IdleMeasure(const IdleMeasure&) = delete;
  IdleMeasure& operator=(const IdleMeasure&) = delete;

 private:
  TimerStats* t_;
  long long wall_ns_ = 0, user_ns_ = 0, sys_ns_ = 0;
};

}  // namespace galvorin
