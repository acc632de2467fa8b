// What the Vadeduzode's own units share and nobody else needs.
#pragma once

#include "base/timers.h"

// Each call site looks its profiling record up once; the names are the ones the
// driver's timer report lists.
#define VD_TIMED(var, name)                                    \
  static TimerStats* const var##Stats = getTimerStats(name); \
  ScopedTimer var(var##Stats)

// The same for a compute-only section entered once per step or piece (ComputeTimer):
// over reference without reads these run hundreds of thousands of times per 100 Mbp.
#define VD_COMPUTE_TIMED(var, name)                            \
  static TimerStats* const var##Stats = getTimerStats(name); \
  ComputeTimer var(var##Stats)
