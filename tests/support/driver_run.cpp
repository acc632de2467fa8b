/*
 * Calls the driver's entry point in a child process and folds the child's ending into one status
 * number; a child that neither exited nor got a signal leaves it at -1. It also writes a
 * repeatable reference, whose bases come from a generator with a fixed seed, together with its
 * index.
 */
#include "support/driver_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "driver/driver.h"
#include "support/run_child.h"

namespace galvorin {
namespace testing_driver {

DriverRun runDriver(const std::vector<std::string>& args, const std::string& stdinPath) {
  testing_support::ChildResult child = testing_support::runInChild([&] {
    if (!stdinPath.empty()) {
      int in = open(stdinPath.c_str(), O_RDWR);
      if (in >= 0) dup2(in, 0);
    }
    std::vector<std::string> copy = args;
    copy.insert(copy.begin(), "driver");
    std::vector<char*> argv;
    // These pointers lead into the strings of copy, which must not change or go away before
    // driverMain returns.
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    return driverMain(static_cast<int>(copy.size()), argv.data());
  });
  DriverRun r;
  if (child.exited) r.status = child.status;
  else if (child.signal != 0) r.status = 128 + child.signal;
  r.err = std::move(child.err);
  return r;
}

std::string writeReference(const std::string& dir, const std::vector<std::pair<std::string, int>>& contigs) {
  std::string fa = dir + "/ref.fa";
  std::ofstream out(fa, std::ios::binary);
  std::ofstream fai(fa + ".fai", std::ios::binary);
  const char bases[] = "ACGT";
  long offset = 0;
  unsigned seed = 17;
  for (const auto& [name, len] : contigs) {
    std::string header = ">" + name + "\n";
    out << header;
    offset += static_cast<long>(header.size());
    fai << name << "\t" << len << "\t" << offset << "\t60\t61\n";
    for (int i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      out << bases[(seed >> 16) & 3];
      if (i % 60 == 59 || i == len - 1) out << "\n";
    }
    // Adds one newline per started line of 60 bases: a contig of 130 takes 130 + 3 bytes.
    offset += len + (len + 59) / 60;
  }
  return fa;
}

}  // namespace testing_driver
}  // namespace galvorin
