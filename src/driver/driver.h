// The driver entry: option parsing, help, and the run sequence.
#pragma once

namespace galvorin {

// Runs the whole program for one command line and returns the exit status.
int driverMain(int argc, char** argv);

}  // namespace galvorin
