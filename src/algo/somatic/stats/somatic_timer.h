// The timed scope the somatic callers share: one profiling record per call site.
#pragma once

#include "base/timers.h"

// Each call site looks its profiling record up once; the names are the ones the
// driver's timer report lists.
#define SOM_TIMED(var, name)                                   \
  static TimerStats* const var##Stats = getTimerStats(name); \
  ScopedTimer var(var##Stats)
