// Runs the driver entry in a child process (fresh global state, real exit status,
// captured standard error), for tests that need the test-only algorithms.
#pragma once

#include <string>
#include <vector>

namespace galvorin {
namespace testing_driver {

struct DriverRun {
  int status = -1;      // exit status, or 128 + signal
  std::string err;      // everything written to standard error
};

// argv[0] is added ("driver"). `stdinPath` (optional) becomes descriptor 0.
DriverRun runDriver(const std::vector<std::string>& args, const std::string& stdinPath = "");

// Writes a FASTA with one contig per (name, length) and its .fai; returns the path.
std::string writeReference(const std::string& dir, const std::vector<std::pair<std::string, int>>& contigs);

}  // namespace testing_driver
}  // namespace galvorin
