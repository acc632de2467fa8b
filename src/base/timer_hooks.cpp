#include "base/timer_hooks.h"

// Placeholder accounting until the profiling-timer unit provides TimerStats; the
// constructor and destructor are defined there once it exists.
namespace galvorin {
IdleMeasure::IdleMeasure(TimerStats* t) : t_(t) {}
IdleMeasure::~IdleMeasure() {}
}  // namespace galvorin
