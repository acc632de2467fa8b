#include "driver/run_sequence.h"

#include <getopt.h>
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
#include "base/error.h"
#include "base/error_catalog.h"
#include "base/registry.h"
#include "base/timers.h"
#include "driver/driver.h"
#include "driver/job_dir.h"
#include "driver/sharder.h"
#include "driver/traversal_ranges.h"
#include "driver/walker.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_filter.h"
#include "readdata/bam/read_group_modifier.h"
#include "readdata/reference/fasta.h"
#include "readdata/reference/interval.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

// Algorithm code run by the driver (prepare, finish, walkers, the merger): any
// exception ends the whole process, since partial outputs cannot be trusted.
template <typename Fn>
void guarded(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    printException(stderr, e);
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
  // The front end has parsed, padded and merged the intervals; the shard regions are
  // cut against in sorted, merged form.
  IntervalList* intervals = p.intervalList;
  if (p.shardSet) p.shardSet->normalize();

  fprintf(stderr, "cmdline: %s\n", p.cmdline.c_str());
  for (ReadFilter* f : p.filters) {
    if (auto* m = dynamic_cast<ReadGroupModifier*>(f)) m->checkInput(static_cast<int32_t>(p.inputs.size()));
  }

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
    printException(stderr, e);
    return 1;
  }
  // A run stopped by a bad input returns early: release what was opened in the
  // teardown's order (the cache reads from the handles), before the reference goes.
  struct InputRelease {
    DriverParams& p;
    ~InputRelease() {
      delete p.cache;
      p.cache = nullptr;
      for (BAMHandle* h : p.handles) delete h;
      p.handles.clear();
    }
  } inputRelease{p};
  std::vector<std::string> inputSizes;
  int inputsWithoutCounts = 0;
  if (!p.inputs.empty()) {
    try {
      for (const std::string& path : p.inputs) {
        inputSizes.push_back(std::to_string(static_cast<long>(IOHandle::file_size(path.c_str()))));
        BAMHandle* h = BAMHandle::open(path, reference.get(), true);
        p.handles.push_back(h);
        if (!h->setOptions(p.cramReadOptions)) return 1;
        if (!h->hasIndexedReadCount()) ++inputsWithoutCounts;
      }
      std::vector<ReadHeaderModifier*> modifiers;
      for (ReadFilter* f : p.filters) {
        if (auto* m = dynamic_cast<ReadHeaderModifier*>(f)) modifiers.push_back(m);
      }
      p.cache = new ReadCache(p.handles, modifiers.empty() ? nullptr : &modifiers);
      ctx.cache = p.cache;
      if (!p.filters.empty()) p.cache->setFilters(p.filters);
    } catch (const std::exception& e) {
      printException(stderr, e);
      return 1;
    }
  }

  // The run's contig list; names point into the reference index.
  std::vector<Contig> contigs;
  std::map<std::string, int> contigIndex;
  if (p.mode != kModeNonTraversal && reference) {
    reference->getContigs(contigs, contigIndex);
    if (p.cache && p.cache->header()->checkBamContigsAgainstReference(contigs) < 0) return 1;
    if (intervals && !intervals->checkContigs(contigs, false)) return 1;
  }
  if (p.mode != kModeNonTraversal && p.cache) {
    // From here on contig indexes are the merged header's (in reference order when
    // there is a reference).
    contigs = p.cache->header()->contigs;
    contigIndex.clear();
    for (size_t k = 0; k < contigs.size(); ++k) contigIndex[contigs[k].name] = static_cast<int>(k);
    if (intervals && !intervals->checkContigs(contigs, true)) return 1;
  }
  ctx.intervals = intervals;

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
      printException(stderr, e);
      return 1;
    }
    if (!a) return 1;
    algos.emplace_back(a);
    report += " ";
    report += args[0];
  }
  report += "\n";
  if (inputsWithoutCounts == 0) {
    report += "reads: " + std::to_string(static_cast<long long>(p.cache ? p.cache->indexedReadCount() : 0)) + "\n";
  } else {
    p.showReadCount = false;
  }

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

    TraversalRanges tr = buildTraversalRanges(contigs, p.intervalContigs, p.shardSet);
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
  if (!p.inputs.empty()) metrics["input file size"].assign(inputSizes.begin(), inputSizes.end());
  for (auto& a : algos) {
    a->reportMetrics(metrics);
    a.reset();
  }
  // The cache's fetch states read from the handles: the cache goes first.
  delete p.cache;
  p.cache = nullptr;
  ctx.cache = nullptr;
  for (BAMHandle* h : p.handles) delete h;
  p.handles.clear();
  for (ReadFilter* f : p.filters) delete f;
  p.filters.clear();
  p.ref = nullptr;
  reference.reset();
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
