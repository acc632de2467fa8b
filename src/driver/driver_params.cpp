#include "driver/driver_params.h"

#include <unistd.h>

namespace galvorin {

DriverParams::DriverParams() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  threadCount = n > 0 ? static_cast<int>(n) : 1;
}

DriverParams::~DriverParams() {}

bool DriverParams::hasShards() const { return !shardArgs.empty(); }

}  // namespace galvorin
