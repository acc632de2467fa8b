// The run sequence: from the settled command line to the end-of-run reports.
#pragma once

#include "driver/driver_params.h"

namespace galvorin {

// Runs the algorithm groups of `params` (params.groups index into argv) in the run
// mode params.mode (0, 1 or 2) and returns the exit status. May end the process with
// quick_exit(-1) when an algorithm task throws.
int runSequence(DriverParams& params, int argc, char** argv);

}  // namespace galvorin
