#include "driver/driver_params.h"

#include <unistd.h>

#include "readdata/reference/interval.h"

namespace galvorin {

DriverParams::DriverParams() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  threadCount = n > 0 ? static_cast<int>(n) : 1;
}

DriverParams::~DriverParams() {
  delete intervalList;
  delete intervalContigs;
  delete shardSet;
}

bool DriverParams::hasShards() const { return shardSet && !shardSet->empty(); }

}  // namespace galvorin
