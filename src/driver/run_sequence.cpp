#include "driver/run_sequence.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "algo/qcal/qual_cal_filter.h"
#include "algo/qcal/read_qual_cal.h"
#include "base/crash.h"
#include "base/error.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/run_files.h"
#include "base/text.h"
#include "base/timers.h"
#include "driver/driver.h"
#include "driver/sharder.h"
#include "driver/traversal_ranges.h"
#include "driver/walker.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/bam_index.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_filter.h"
#include "readdata/bam/read_group_modifier.h"
#include "readdata/reference/part_range.h"
#include "readdata/reference/fasta.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

// Algorithm code run by the driver (prepare, finish, walkers, the merger): any
// exception ends the whole process, since partial outputs cannot be trusted. Before
// the walk (table preparation, prepare) a failure is a set-up error like one of a
// constructor, whichever algorithm finds it there: status 1; later ones end the run
// with 255.
template <typename Fn>
void guarded(Fn&& fn, int status = -1) {
  try {
    fn();
  } catch (const std::exception& e) {
    // Walkers that fail because another one is already ending the run stay quiet:
    // the first failure is the one that tells what went wrong.
    if (!runEnding()) printException(stderr, e);
    exitRun(status);
  }
}
constexpr int kSetupFailed = 1;

// The shard sizes of the run (planFinerShards): without --traverse_param, on more than
// one walker, when every algorithm's output is independent of the cut.
void planShards(DriverParams& p, const TraversalRanges& tr, const std::vector<std::unique_ptr<Algo>>& algos,
                const std::vector<ReadStretches>& withRecords, const std::map<std::string, int>& contigIndex) {
  p.rangeShardSizes.clear();
  p.rangePieces.clear();
  if (p.shardSizeGiven || p.threadCount < 2 || algos.empty()) return;
  for (const auto& a : algos)
    if (!a->shardIndependent()) return;
  std::vector<ReadStretches> reads;  // per range; an unknown contig may hold reads anywhere
  if (!withRecords.empty())
    for (const Shard& r : tr.ranges) {
      auto it = contigIndex.find(r.contig);
      const bool known = it != contigIndex.end() && it->second >= 0 && static_cast<size_t>(it->second) < withRecords.size();
      reads.push_back(known ? withRecords[it->second] : ReadStretches{{0u, UINT32_MAX}});
    }
  ShardPlan plan = planFinerShards(tr.ranges, reads, p.shardSize, p.threadCount);
  p.shardSize = plan.shardSize;
  p.rangeShardSizes = std::move(plan.rangeShardSizes);
  p.rangePieces = std::move(plan.rangePieces);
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

RunSequence::RunSequence(DriverParams& params, char** argv)
    : params_(params), argv_(argv), pool_(getTimerStats("idle")) {
  ctx_.mode = params.mode;
  ctx_.cmdline = params.driverCmdline;
  ctx_.temp_dir = params.tempDir;
  ctx_.pool = &pool_;
}

int RunSequence::run() {
  static constexpr Stage kStages[] = {
      &RunSequence::announce,          &RunSequence::openInputs,         &RunSequence::settleContigs,
      &RunSequence::buildAlgorithms,   &RunSequence::refuseInputOutputs, &RunSequence::createJobDirectory,
      &RunSequence::prepareAlgorithms, &RunSequence::traverse,           &RunSequence::finishAlgorithms,
      &RunSequence::commitOutputs,     &RunSequence::report,
  };
  // Outputs finished by the algorithms wait under temporary names until every
  // algorithm has finished; a run that stops earlier leaves the old files alone.
  beginOutputTransaction();
  // From here until the outputs are declared nothing may be opened for writing; the
  // guard goes with the run (a process may run the sequence more than once).
  armWriteGuard();
  struct Disarm {
    ~Disarm() {
      disarmWriteGuard();
      releaseOutputNames();
    }
  } disarm;
  for (Stage stage : kStages)
    if (!(this->*stage)()) {
      refused_ = true;
      return 1;
    }
  return algoStatus_;
}

bool RunSequence::announce() {
  DriverParams& p = params_;
  // The front end has parsed, padded and merged the intervals; the shard regions are
  // cut against in sorted, merged form.
  if (p.shardSet) p.shardSet->normalize();

  fprintf(stderr, "cmdline: %s\n", maskCredentials(p.cmdline).c_str());
  for (const auto& f : p.filters) {
    if (auto* m = dynamic_cast<ReadGroupModifier*>(f.get())) m->checkInput(static_cast<int32_t>(p.inputs.size()));
  }

  report_ = std::string("sw version: ") + kVersionString + "\n";
  if (const char* sys = systemDescription()) report_ += sys;
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  report_ += "threads: " + std::to_string(p.threadCount) + " max " + std::to_string(online) + "\n";
  const int usable = usableProcessorCount();
  if (p.threadCount > usable)
    fprintf(stderr, "Warning: -t %d is more threads than the %d CPUs this run may use; they will take turns\n",
            p.threadCount, usable);
  if (const char* tag = getenv("GALVORIN_JOB_TAG")) report_ += std::string("job tag: ") + tag + "\n";
  return true;
}

bool RunSequence::openInputs() {
  DriverParams& p = params_;
  try {
    if (!p.reference.empty()) {
      p.ref = std::make_unique<FAHandle>(p.reference.c_str());
      ctx_.reference = p.ref.get();
    }
  } catch (const std::exception& e) {
    printException(stderr, e);
    return false;
  }
  if (p.inputs.empty()) return true;
  try {
    std::vector<BAMHandle*> handles;
    for (const std::string& path : p.inputs) {
      inputSizes_.push_back(std::to_string(static_cast<long>(IOHandle::file_size(path.c_str()))));
      p.handles.emplace_back(BAMHandle::open(path, p.ref.get(), true));
      BAMHandle* h = p.handles.back().get();
      handles.push_back(h);
      if (!h->setOptions(p.cramReadOptions)) return false;
      if (!h->hasIndexedReadCount()) ++inputsWithoutCounts_;
    }
    std::vector<ReadHeaderModifier*> modifiers;
    for (const auto& f : p.filters)
      if (auto* m = dynamic_cast<ReadHeaderModifier*>(f.get())) modifiers.push_back(m);
    p.cache = std::make_unique<ReadCache>(handles, modifiers.empty() ? nullptr : &modifiers);
    ctx_.cache = p.cache.get();
    // Recalibration tables are matched against the merged read groups, so the
    // QualCalFilters become transforms only now; their tables are prepared under "init".
    qcal::convertQualCalFilters(p.filters, p.cache->header()->readGroups, p.qualTables);
    std::vector<ReadFilter*> filters;
    for (const auto& f : p.filters) filters.push_back(f.get());
    if (!filters.empty()) p.cache->setFilters(filters);
  } catch (const std::exception& e) {
    printException(stderr, e);
    return false;
  }
  return true;
}

bool RunSequence::settleContigs() {
  DriverParams& p = params_;
  IntervalList* intervals = p.intervalList.get();
  if (traversal() && p.ref) {
    p.ref->getContigs(contigs_, contigIndex_);
    if (p.cache && p.cache->header()->checkBamContigsAgainstReference(contigs_) < 0) return false;
    if (intervals && !intervals->checkContigs(contigs_, false)) return false;
  }
  if (traversal() && p.cache) {
    // From here on contig indexes are the merged header's (in reference order when
    // there is a reference).
    contigs_ = p.cache->header()->contigs;
    contigIndex_.clear();
    for (size_t k = 0; k < contigs_.size(); ++k) contigIndex_[contigs_[k].name] = static_cast<int>(k);
    if (intervals && !intervals->checkContigs(contigs_, true)) return false;
  }
  if (traversal() && p.intervalContigs) warnIntervalsPastContigEnds();
  ctx_.intervals = intervals;
  // What this part of a split covers travels with its outputs, so that their merge can
  // tell a part left out.
  if (traversal() && p.hasShards()) ctx_.part = partRangeText(contigs_, *p.shardSet);
  return true;
}

void RunSequence::warnIntervalsPastContigEnds() const {
  // The set holds padded, merged intervals; without the padding the end is what was
  // given, and padding alone reaching past the end is no mistake of the input.
  const DriverParams& p = params_;
  for (const Contig& c : contigs_) {
    const std::vector<Interval>* list = p.intervalContigs->find(c.name);
    if (!list) continue;
    for (const Interval& iv : *list) {
      if (iv.end == kContigEnd) continue;
      const int64_t given = int64_t(iv.end) - p.padding;
      if (given > int64_t(c.length))
        fprintf(stderr, "Warning: an interval on %s ends at %lld, past the contig's end at %u\n", c.name,
                static_cast<long long>(given), c.length);
    }
  }
}

bool RunSequence::buildAlgorithms() {
  DriverParams& p = params_;
  report_ += "algo:";
  for (const auto& g : p.groups) {
    int count = g.second - g.first - 1;
    if (count < 1) {
      fprintf(stderr, "Missing algo name\n");
      return false;
    }
    char** args = argv_ + g.first + 1;
    AlgoBuilder* b = findAlgoBuilder(args[0]);
    if (!b) {
      printUnknownAlgo(stderr, args[0]);
      return false;
    }
    optind = 1;
    Algo* a = nullptr;
    OptionSet::clearLastRefused();
    try {
      a = b->create(&ctx_, count, args);
    } catch (const std::exception& e) {
      printException(stderr, e);
      // The algorithm's own text may say "unknown option" for an option it knows but
      // was given without its value; the parser's line above names that option.
      if (OptionSet::lastRefusedLacksValue())
        fprintf(stderr, "(the option named above is known to %s; only its value is missing)\n", args[0]);
      else
        hintDriverOption(stderr, OptionSet::lastRefused(), args[0]);
      return false;
    }
    if (!a) return false;
    algos_.emplace_back(a);
    report_ += " ";
    report_ += args[0];
  }
  report_ += "\n";
  if (inputsWithoutCounts_ == 0) {
    report_ += "reads: " + std::to_string(static_cast<long long>(p.cache ? p.cache->indexedReadCount() : 0)) + "\n";
  } else {
    p.showReadCount = false;
  }
  return true;
}

namespace {

// Outputs that are devices, pipes or sockets are written in place and may be shared
// ("/dev/null" for two algorithms); they can be no input's replacement either.
bool specialFile(const std::string& path) {
  if (path.empty() || path == "-") return true;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace

bool RunSequence::refuseInputOutputs() {
  const DriverParams& p = params_;
  // Every file the run reads: the driver's and each algorithm's, each with the names
  // of its indexes (an index replaced under an input would describe other bytes).
  struct Input {
    std::string path;
    std::string of;  // the input whose index this is; empty for the input itself
  };
  std::vector<Input> reads;
  auto addRead = [&reads](const std::string& in) {
    if (specialFile(in)) return;
    reads.push_back({in, ""});
    for (const std::string& index : indexFilesOf(in)) reads.push_back({index, in});
  };
  for (const std::string& in : p.inputFiles()) addRead(in);
  for (const auto& a : algos_)
    for (const std::string& in : a->inputFiles()) addRead(in);
  for (const auto& a : algos_)
    for (const std::string& arg : a->scriptArguments())
      for (const Input& in : reads) {
        if (!in.of.empty() || !sameFileName(arg, in.path)) continue;
        fprintf(stderr, "%s: the argument %s is the input file %s; refusing to hand an input to the script\n",
                a->name().c_str(), maskCredentials(arg).c_str(), maskCredentials(in.path).c_str());
        return false;
      }
  std::vector<std::string> outputs;
  for (const auto& a : algos_)
    for (const std::string& out : a->outputFiles()) {
      struct stat st;
      if (::stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        fprintf(stderr, "Output file %s is a directory\n", maskCredentials(out).c_str());
        return false;
      }
      if (specialFile(out)) continue;
      for (const Input& in : reads) {
        if (!sameFileName(out, in.path)) continue;
        if (in.of.empty())
          fprintf(stderr, "Output file %s is the input file %s; refusing to overwrite an input\n",
                  maskCredentials(out).c_str(), maskCredentials(in.path).c_str());
        else
          fprintf(stderr, "Output file %s is the index %s of the input file %s; refusing to overwrite an input\n",
                  maskCredentials(out).c_str(), maskCredentials(in.path).c_str(), maskCredentials(in.of).c_str());
        return false;
      }
      for (const std::string& other : outputs) {
        if (sameFileName(out, other)) {
          fprintf(stderr, "Output file %s is written twice in one run\n", maskCredentials(out).c_str());
          return false;
        }
      }
      outputs.push_back(out);
    }
  // Checked: from now on these, and nothing else, may be created.
  for (const auto& a : algos_) declareRunOutputs(a->outputFiles());
  // And held: no other run may write them until this one has renamed its own into
  // place, or a reader could find one run's file beside the other's index.
  try {
    holdOutputNames(outputs);
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return false;
  }
  return true;
}

bool RunSequence::createJobDirectory() {
  const DriverParams& p = params_;
  if (!p.tempDir.empty()) {
    std::string err;
    if (!jobDir_.create(p.tempDir, err)) {
      fprintf(stderr, "Failed to create temporary directory %s: %s\n", p.tempDir.c_str(), err.c_str());
      return false;
    }
  }
  fputs(report_.c_str(), stderr);
  report_.clear();
  return true;
}

bool RunSequence::prepareAlgorithms() {
  ScopedTimer init(getTimerStats("init"));
  if (!traversal()) {
    for (auto& t : params_.qualTables)
      if (t) guarded([&] { t->delayed_init(nullptr); }, kSetupFailed);
    for (auto& a : algos_) guarded([&] { a->prepare(); }, kSetupFailed);
    return true;
  }
  pool_.start_workers(params_.threadCount);
  std::vector<std::future<void>> fs;
  for (auto& t : params_.qualTables) {
    qcal::ReadQualCal* table = t.get();
    thread_coop* pool = &pool_;
    if (table)
      fs.push_back(submitTask(&pool_, [table, pool] { guarded([table, pool] { table->delayed_init(pool); }, kSetupFailed); }));
  }
  waitFutures(fs);
  for (auto& a : algos_) {
    Algo* algo = a.get();
    fs.push_back(submitTask(&pool_, [algo] { guarded([algo] { algo->prepare(); }, kSetupFailed); }));
  }
  waitFutures(fs);
  return true;
}

bool RunSequence::traverse() {
  if (!traversal()) return true;
  DriverParams& p = params_;
  bool allSkip = true;
  for (auto& a : algos_) allSkip = allSkip && a->skipsUnmapped();
  if (allSkip) p.skipNoCoor = true;
  if (!p.skipNoCoor) {
    contigIndex_.emplace(kNoCoor, static_cast<int>(contigs_.size()));
    contigs_.push_back(Contig{kNoCoor, 0, 0});
  }

  TraversalRanges tr = buildTraversalRanges(contigs_, p.intervalContigs.get(), p.shardSet.get());
  if (tr.ranges.empty()) {
    fprintf(stderr, "Empty input intervals\n");
    pool_.stop();
    pool_.join_workers();
    return false;
  }
  if (tr.bases > 0) {
    // Interval count before, bases after any --shard intersection.
    endReport_ += "contig: " + std::to_string(tr.intervalCount) + " intervals " + std::to_string(tr.bases) +
                  " bases\n";
  }

  planShards(p, tr, algos_, p.cache ? p.cache->contigRecordStretches() : std::vector<ReadStretches>(), contigIndex_);

  ScopedTimer execute(getTimerStats("execute"));
  std::vector<Algo*> list;
  for (auto& a : algos_) list.push_back(a.get());
  Sharder sharder(tr.ranges, p);
  Merger merger(&sharder, list);
  std::thread mergerThread([&merger] { guarded([&merger] { merger(); }); });
  std::vector<std::unique_ptr<Walker>> walkers;
  std::vector<std::future<void>> fs;
  ctx_.walkers = p.threadCount;
  for (int i = 0; i < p.threadCount; ++i) {
    walkers.push_back(std::make_unique<Walker>(&sharder, &ctx_, &contigs_, &contigIndex_, &p, list, &pool_, i));
    Walker* w = walkers.back().get();
    fs.push_back(submitTask(&pool_, [w] { guarded([w] { (*w)(); }); }));
  }
  waitFutures(fs);
  mergerThread.join();
  return true;
}

bool RunSequence::finishAlgorithms() {
  ScopedTimer done(getTimerStats("done"));
  if (!traversal()) {
    for (auto& a : algos_) guarded([&] { a->finish(); });
  } else {
    std::vector<std::future<void>> fs;
    for (auto& a : algos_) {
      Algo* algo = a.get();
      fs.push_back(submitTask(&pool_, [algo] { guarded([algo] { algo->finish(); }); }));
    }
    waitFutures(fs);
    pool_.stop();
    pool_.join_workers();
    pool_.restart();
  }
  // Statuses are read only once every group has finished; the run goes on to commit
  // the outputs and clean up before it ends with the first of them.
  for (auto& a : algos_)
    if (!algoStatus_) algoStatus_ = a->exitStatus();
  return true;
}

bool RunSequence::commitOutputs() {
  try {
    galvorin::commitOutputs();
  } catch (const std::exception& e) {
    printException(stderr, e);
    return false;
  }
  releaseOutputNames();
  return true;
}

bool RunSequence::report() {
  JobMetrics metrics;
  if (!params_.inputs.empty()) metrics["input file size"].assign(inputSizes_.begin(), inputSizes_.end());
  for (auto& a : algos_) {
    a->reportMetrics(metrics);
    a.reset();
  }
  ctx_.cache = nullptr;
  ctx_.reference = nullptr;
  params_.closeInputs();
  jobDir_.remove();

  printJobMetrics(metrics);
  std::ostringstream timers;
  printTimers(timers, false);
  endReport_ += timers.str();
  fputs(endReport_.c_str(), stderr);
  return true;
}

int runSequence(DriverParams& params, int argc, char** argv) {
  (void)argc;
  RunSequence sequence(params, argv);
  const int rc = sequence.run();
  // A refused or failed run leaves nothing of its own behind; a completed run that
  // ends with an algorithm's status keeps its committed outputs.
  if (sequence.refused()) removeTrackedFiles();
  return rc;
}

}  // namespace galvorin
