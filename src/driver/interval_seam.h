// The driver's use of the interval unit: --interval and --shard arguments and the
// padding/merging after parsing. Parse failures are printed here (the interval
// parsers print each problem) and answered with false.
#pragma once

#include "driver/driver_params.h"

namespace galvorin {

// Adds one --interval argument (an interval file, or comma-separated region strings).
bool addIntervalArg(DriverParams& p, const char* arg);
// Adds one --shard argument (comma-separated region strings) to the shard set.
bool addShardArg(DriverParams& p, const char* arg);
// After option parsing: pads every interval by p.padding, merges overlaps and builds
// the per-contig intervals.
bool finishIntervals(DriverParams& p);

}  // namespace galvorin
