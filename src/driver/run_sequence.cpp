#include "driver/run_sequence.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algo/algo.h"
#include "base/coop.h"
#include "base/crash.h"
#include "base/error_catalog.h"
#include "base/registry.h"
#include "base/timers.h"
#include "driver/driver.h"
#include "driver/job_dir.h"
#include "driver/sharder.h"
#include "driver/traversal_ranges.h"
#include "driver/walker.h"
#include "readdata/fasta.h"
#include "readdata/interval.h"

namespace galvorin {
namespace {

// Algorithm code run by the driver (prepare, finish, walkers, the merger): any
// exception ends the whole process, since partial outputs cannot be trusted.
template <typename Fn>
void guarded(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    fflush(stderr);
    std::quick_exit(-1);
  }
}

// The main thread waits for its tasks without running pool work itself.
void waitFutures(std::vector<std::future<void>>& fs) {
  for (auto& f : fs) f.wait();
  for (auto& f : fs) f.get();
  fs.clear();
}

bool isReadableFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, R_OK) == 0;
}

// The interval and shard arguments as lists, when the front end left them as texts.
struct IntervalSetup {
  std::unique_ptr<IntervalList> ownedList;
  std::unique_ptr<LocusSet> ownedShards;
  IntervalList* list = nullptr;
  LocusSet* shards = nullptr;
};

bool settleIntervals(DriverParams& p, IntervalSetup& out) {
  out.list = p.intervalList;
  if (!out.list && !p.intervalArgs.empty()) {
    out.ownedList = std::make_unique<IntervalList>();
    for (const std::string& a : p.intervalArgs) {
      bool ok = isReadableFile(a.c_str()) ? out.ownedList->load(a.c_str())
                                          : parseIntervalString(*out.ownedList, a.c_str());
      if (!ok) return false;
    }
    out.ownedList->pad(p.padding);
    out.ownedList->merge();
    out.list = out.ownedList.get();
  }
  out.shards = p.shardSet;
  if (!out.shards && !p.shardArgs.empty()) {
    out.ownedShards = std::make_unique<LocusSet>();
    for (const std::string& a : p.shardArgs) {
      std::vector<char> text(a.begin(), a.end());
      text.push_back('\0');
      if (!parseLocusSet(text.data(), *out.ownedShards)) return false;
    }
    out.shards = out.ownedShards.get();
  }
  if (out.shards) out.shards->normalize();
  return true;
}

void printJobMetrics(const JobMetrics& metrics) {
  for (const auto& m : metrics) {
    fprintf(stderr, "%s:", m.first.c_str());
    for (const auto& v : m.second) fprintf(stderr, " %s", v.c_str());
    fprintf(stderr, "\n");
  }
}

}  // namespace

int runSequence(DriverParams& p, int argc, char** argv) {
  (void)argc;
  IntervalSetup iv;
  if (!settleIntervals(p, iv)) return 1;

  fprintf(stderr, "cmdline: %s\n", p.cmdline.c_str());

  std::string report = std::string("sw version: ") + kVersionString + "\n";
  if (const char* sys = systemDescription()) report += sys;
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  report += "threads: " + std::to_string(p.threadCount) + " max " + std::to_string(online) + "\n";
  if (const char* tag = getenv("GALVORIN_JOB_TAG")) report += std::string("job tag: ") + tag + "\n";

  thread_coop pool(getTimerStats("idle"));
  RunContext ctx;
  ctx.mode = p.mode;
  ctx.cmdline = p.driverCmdline;
  ctx.temp_dir = p.tempDir;
  ctx.pool = &pool;

  std::unique_ptr<FAHandle> reference;
  try {
    if (!p.reference.empty()) {
      reference = std::make_unique<FAHandle>(p.reference.c_str());
      p.ref = reference.get();
      ctx.reference = reference.get();
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (!p.inputs.empty()) {
    // The read cache (merged headers, read filters, recalibration transforms) is where
    // the inputs would be opened; this build cannot read them.
    fputs(formatError("Read inputs are not supported by this build: %s\n", p.inputs[0].c_str()), stderr);
    return 1;
  }

  // The run's contig list; names point into the reference index.
  std::vector<Contig> contigs;
  std::map<std::string, int> contigIndex;
  if (p.mode != kModeNonTraversal && reference) {
    reference->getContigs(contigs, contigIndex);
    if (iv.list && !iv.list->checkContigs(contigs, false)) return 1;
  }
  ctx.intervals = iv.list;

  std::vector<std::unique_ptr<Algo>> algos;
  report += "algo:";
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
  report += "\n";
  // Every input reports index read counts (vacuously so without inputs).
  report += "reads: 0\n";

  JobDirectory jobDir;
  if (!p.tempDir.empty()) {
    std::string err;
    if (!jobDir.create(p.tempDir, err)) {
      fprintf(stderr, "Failed to create temporary directory %s: %s\n", p.tempDir.c_str(), err.c_str());
      return 1;
    }
  }

  fputs(report.c_str(), stderr);
  report.clear();

  const bool traversal = p.mode != kModeNonTraversal;
  {
    ScopedTimer init(getTimerStats("init"));
    if (!traversal) {
      for (auto& a : algos) guarded([&] { a->prepare(); });
    } else {
      pool.start_workers(p.threadCount);
      std::vector<std::future<void>> fs;
      for (auto& a : algos) {
        Algo* algo = a.get();
        fs.push_back(submitTask(&pool, [algo] { guarded([algo] { algo->prepare(); }); }));
      }
      waitFutures(fs);
    }
  }

  std::string endReport;
  if (traversal) {
    bool allSkip = true;
    for (auto& a : algos) allSkip = allSkip && a->skipsUnmapped();
    if (allSkip) p.skipNoCoor = true;
    if (!p.skipNoCoor) {
      contigIndex.emplace(kNoCoor, static_cast<int>(contigs.size()));
      contigs.push_back(Contig{kNoCoor, 0, 0});
    }

    LocusSet intervalContigs;
    if (iv.list) iv.list->contigSet(intervalContigs);
    TraversalRanges tr = buildTraversalRanges(contigs, &intervalContigs, iv.shards);
    if (tr.ranges.empty()) {
      fprintf(stderr, "Empty input intervals\n");
      pool.stop();
      pool.join_workers();
      return 1;
    }
    if (tr.bases > 0) {
      // Interval count before, bases after any --shard intersection.
      endReport += "contig: " + std::to_string(tr.intervalCount) + " intervals " + std::to_string(tr.bases) +
                   " bases\n";
    }

    ScopedTimer execute(getTimerStats("execute"));
    std::vector<Algo*> list;
    for (auto& a : algos) list.push_back(a.get());
    {
      Sharder sharder(tr.ranges, p);
      Merger merger(&sharder, list);
      std::thread mergerThread([&merger] { guarded([&merger] { merger(); }); });
      std::vector<std::unique_ptr<Walker>> walkers;
      std::vector<std::future<void>> fs;
      for (int i = 0; i < p.threadCount; ++i) {
        walkers.push_back(
            std::make_unique<Walker>(&sharder, &ctx, &contigs, &contigIndex, &p, list, &pool, i));
        Walker* w = walkers.back().get();
        fs.push_back(submitTask(&pool, [w] { guarded([w] { (*w)(); }); }));
      }
      waitFutures(fs);
      mergerThread.join();
    }
  }

  {
    ScopedTimer done(getTimerStats("done"));
    if (!traversal) {
      for (auto& a : algos) guarded([&] { a->finish(); });
    } else {
      std::vector<std::future<void>> fs;
      for (auto& a : algos) {
        Algo* algo = a.get();
        fs.push_back(submitTask(&pool, [algo] { guarded([algo] { algo->finish(); }); }));
      }
      waitFutures(fs);
      pool.stop();
      pool.join_workers();
      pool.restart();
    }
  }

  JobMetrics metrics;
  for (auto& a : algos) {
    a->reportMetrics(metrics);
    a.reset();
  }
  p.ref = nullptr;
  reference.reset();
  iv.ownedList.reset();
  delete p.intervalList;
  p.intervalList = nullptr;
  jobDir.remove();

  printJobMetrics(metrics);
  std::ostringstream timers;
  printTimers(timers, false);
  endReport += timers.str();
  fputs(endReport.c_str(), stderr);
  return 0;
}

}  // namespace galvorin
