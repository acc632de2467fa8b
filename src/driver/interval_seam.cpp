#include "driver/interval_seam.h"

namespace galvorin {

// Until the interval unit lands the texts are only recorded; the run sequence gets
// them through DriverParams::intervalArgs / shardArgs.
bool addIntervalArg(DriverParams& p, const char* arg) {
  p.intervalArgs.emplace_back(arg);
  return true;
}

bool addShardArg(DriverParams& p, const char* arg) {
  p.shardArgs.emplace_back(arg);
  return true;
}

bool finishIntervals(DriverParams& p) { return true; }

}  // namespace galvorin
