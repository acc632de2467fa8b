#include "driver/run_sequence.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include <getopt.h>

#include "algo/algo.h"
#include "base/registry.h"

namespace galvorin {
namespace {

// Algorithm code run by the driver: any exception ends the process.
template <typename Fn>
void guarded(Fn fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    fflush(stderr);
    std::quick_exit(-1);
  }
}

}  // namespace

// The non-traversal part of the sequence: create, prepare, finish, report, delete.
// Traversal modes need the reference, inputs and the shard machinery.
int runSequence(DriverParams& p, int argc, char** argv) {
  fprintf(stderr, "cmdline: %s\n", p.cmdline.c_str());
  if (p.mode != kModeNonTraversal) {
    fprintf(stderr, "Traversal runs are not available in this build\n");
    return 1;
  }
  RunContext ctx;
  ctx.mode = p.mode;
  ctx.cmdline = p.driverCmdline;
  ctx.temp_dir = p.tempDir;

  std::vector<std::unique_ptr<Algo>> algos;
  std::string report = "algo:";
  for (const auto& g : p.groups) {
    int count = g.second - g.first - 1;
    if (count < 1) {
      fprintf(stderr, "Missing algo name\n");
      return 1;
    }
    char** args = argv + g.first + 1;
    AlgoBuilder* b = findAlgoBuilder(args[0]);
    if (!b) {
      fprintf(stderr, "Unknown algo %s\n", args[0]);
      return 1;
    }
    optind = 1;
    Algo* a = nullptr;
    try {
      a = b->create(&ctx, count, args);
    } catch (const std::exception& e) {
      fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    if (!a) return 1;
    algos.emplace_back(a);
    report += " ";
    report += args[0];
  }
  fprintf(stderr, "%s\n", report.c_str());
  for (auto& a : algos) guarded([&] { a->prepare(); });
  for (auto& a : algos) guarded([&] { a->finish(); });
  JobMetrics metrics;
  for (auto& a : algos) {
    a->reportMetrics(metrics);
    a.reset();
  }
  for (const auto& m : metrics) {
    fprintf(stderr, "%s:", m.first.c_str());
    for (const auto& v : m.second) fprintf(stderr, " %s", v.c_str());
    fprintf(stderr, "\n");
  }
  return 0;
}

}  // namespace galvorin
