#include "driver/run_sequence.h"

#include <fcntl.h>
#include <getopt.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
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
#include "readdata/stream/file_checksum.h"
#include "readdata/stream/index_guard.h"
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
                std::vector<ReadStretches> withRecords, const std::function<int32_t(const char*)>& contigPosition) {
  p.rangeShardSizes.clear();
  p.rangePieces.clear();
  if (p.shardSizeGiven || p.threadCount < 2 || algos.empty()) return;
  for (const auto& a : algos)
    if (!a->shardIndependent()) return;
  // Per range, the contig's stretches that reach into it, and no others: a panel of
  // 10^5 intervals on one contig would otherwise hold 10^5 copies of its whole list. An
  // unknown contig may hold reads anywhere.
  std::vector<ReadStretches> reads;
  if (!withRecords.empty()) {
    reads.reserve(tr.ranges.size());
    for (const Shard& r : tr.ranges) {
      const int32_t k = contigPosition(r.contig);
      const bool known = k >= 0 && static_cast<size_t>(k) < withRecords.size();
      if (!known) {
        reads.push_back(ReadStretches{{0u, UINT32_MAX}});
        continue;
      }
      const ReadStretches& all = withRecords[static_cast<size_t>(k)];
      auto first = std::upper_bound(all.begin(), all.end(), r.start,
                                    [](uint32_t at, const std::pair<uint32_t, uint32_t>& s) { return at < s.second; });
      auto last = std::lower_bound(first, all.end(), r.end,
                                   [](const std::pair<uint32_t, uint32_t>& s, uint32_t at) { return s.first < at; });
      reads.emplace_back(first, last);
    }
  }
  std::vector<ReadStretches>().swap(withRecords);  // each range has its own now
  ShardPlan plan = planFinerShards(tr.ranges, std::move(reads), p.shardSize, p.threadCount);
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
  ctx_.threads = std::max(params.threadCount, 1);
}

int RunSequence::run() {
  static constexpr Stage kStages[] = {
      &RunSequence::announce,          &RunSequence::openInputs,         &RunSequence::settleContigs,
      &RunSequence::buildAlgorithms,   &RunSequence::refuseInputOutputs, &RunSequence::recordPart,
      &RunSequence::createJobDirectory,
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
  if (!p.reference.empty() && p.reference.find("://") == std::string::npos) {
    // A reference is read at random places through its .fai: a stream of one cannot be.
    struct stat st;
    if (p.reference == "-" || (::stat(p.reference.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
      const char* what = p.reference == "-" || S_ISFIFO(st.st_mode) ? "a stream (pipe)"
                         : S_ISDIR(st.st_mode)                       ? "a folder"
                                                                     : "no regular file";
      fprintf(stderr,
              "Reference %s is %s: the reference must be an indexed FASTA file (a regular file with its .fai)\n",
              maskCredentials(p.reference).c_str(), what);
      return false;
    }
  }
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
      const std::string stream = streamedInputProblem(path);
      if (!stream.empty()) {
        fprintf(stderr, "%s\n", maskCredentials(stream).c_str());
        return false;
      }
    }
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
    // The run's one merged header holds what it needs of the inputs' header texts.
    for (BAMHandle* h : handles) h->releaseHeaderText();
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
    p.ref->getContigs(contigs_);
    contigs_.reserve(contigs_.size() + 1);  // room for the unplaced reads' entry
    if (p.cache && p.cache->header()->checkBamContigsAgainstReference(contigs_) < 0) return false;
    if (intervals && !intervals->checkContigs(contigs_, false)) return false;
  }
  if (traversal() && p.cache) {
    // From here on contig indexes are the merged header's (in reference order when
    // there is a reference).
    contigs_ = p.cache->header()->contigs;
    contigs_.reserve(contigs_.size() + 1);
    if (intervals && !intervals->checkContigs(contigs_, true)) return false;
  }
  if (traversal() && p.intervalContigs) warnIntervalsPastContigEnds();
  ctx_.intervals = intervals;
  return true;
}

int32_t RunSequence::contigPosition(const char* name) const {
  // With reads the merged header numbers its contigs as contigs_ lists them, the
  // unplaced reads' entry aside: a table of our own would be one more name per contig.
  if (params_.cache) {
    const int32_t k = params_.cache->header()->contigIndexOf(name);
    if (k >= 0) return k;
    const bool unplaced = !contigs_.empty() && std::strcmp(name, kNoCoor) == 0 &&
                          std::strcmp(contigs_.back().name, kNoCoor) == 0;
    return unplaced ? static_cast<int32_t>(contigs_.size() - 1) : -1;
  }
  return contigIndex_.find(name);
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
      // An option the algorithm knows but was given without its value has been named
      // by the parser's line ("option '--x' requires an argument"); the algorithm's own
      // text for it says "unknown option", which would send the user looking for a typo.
      if (OptionSet::lastRefusedLacksValue() && std::strstr(e.what(), "option")) return false;
      printException(stderr, e);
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

// An output's name split into its resolved folder and its file name.
struct NamePlace {
  std::string folder;
  std::string base;
};
NamePlace placeOf(const std::string& name) {
  const std::string real = resolvedOutputName(name);
  const size_t slash = real.rfind('/');
  return {real.substr(0, slash + 1), real.substr(slash + 1)};
}

// Whether a script argument can name a file the script writes: an existing regular
// file, or a name with a folder or an extension in a folder that exists. Numbers,
// regions ("chr1:1-100"), URLs and words are a script's parameters, not files.
bool scriptMayWrite(const std::string& arg) {
  if (arg.empty() || arg == "-" || arg.find("://") != std::string::npos) return false;
  char* end = nullptr;
  std::strtod(arg.c_str(), &end);
  if (end && *end == '\0') return false;
  struct stat st;
  if (::stat(arg.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  if (arg.find('/') == std::string::npos && arg.find('.') == std::string::npos) return false;
  const size_t slash = arg.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : arg.substr(0, slash));
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A script argument the run can hold: one in a folder the user may write, below the
// working folder, the temporary folder or a folder another output of the run goes to.
// Any other (a system file the script reads, which root could write too) is passed on
// as it is, and no lock is made there.
bool scriptMayHold(const std::string& arg, const std::vector<std::string>& runFolders) {
  const std::string folderOf = placeOf(arg).folder;
  bool inside = false;
  for (const std::string& root : runFolders)
    inside = inside || folderOf.compare(0, root.size(), root) == 0;
  if (!inside) return false;
  const size_t slash = arg.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : arg.substr(0, slash));
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
  struct stat st;
  return ::stat(arg.c_str(), &st) != 0 || ::access(arg.c_str(), W_OK) == 0;
}

// The paths a script argument can name: the whole word, and the value of a
// "key=value" or "--key=value" word.
std::vector<std::string> scriptArgumentPaths(const std::string& arg) {
  std::vector<std::string> paths{arg};
  const size_t eq = arg.find('=');
  if (eq != std::string::npos && eq + 1 < arg.size() && arg.find("://") > eq) paths.push_back(arg.substr(eq + 1));
  return paths;
}

// What `name` is to the output `other` when the run makes it beside `other` (its lock
// file, a temporary name, its shard folder) or, across algorithms, when it is an index
// name of `other`; empty when it is none of them.
std::string runNameOf(const NamePlace& name, const NamePlace& other, bool index) {
  if (name.folder != other.folder) return std::string();
  const std::string& base = name.base;
  if (base == "." + other.base + ".lock") return "the lock file";
  if (base.size() > other.base.size() + 2 && base.compare(0, other.base.size() + 2, "." + other.base + ".") == 0)
    return "a temporary name";
  if (index)
    for (const std::string& i : indexFilesOf(other.base))
      if (i == base) return "an index name";
  return std::string();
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
  std::vector<std::string> streams;  // inputs that are pipes or devices
  auto addRead = [&reads, &streams](const std::string& in) {
    if (specialFile(in)) {
      streams.push_back(in);
      return;
    }
    reads.push_back({in, ""});
    for (const std::string& index : indexFilesOf(in)) reads.push_back({index, in});
  };
  for (const std::string& in : p.inputFiles()) addRead(in);
  for (const auto& a : algos_)
    for (const std::string& in : a->inputFiles()) addRead(in);
  // A script may write any file its arguments name: none may be an input, an input's
  // index or the script, and each that can name a file is held like an output.
  std::vector<std::string> scriptOutputs;
  std::vector<std::string> runFolders;
  for (const std::string& dir : {std::string("."), p.tempDir}) {
    char buf[PATH_MAX];
    if (!dir.empty() && ::realpath(dir.c_str(), buf)) runFolders.push_back(std::string(buf) + (buf[1] ? "/" : ""));
  }
  for (const auto& a : algos_)
    for (const std::string& out : a->outputFiles())
      if (!specialFile(out) && out.find("://") == std::string::npos) runFolders.push_back(placeOf(out).folder);
  for (const auto& a : algos_)
    for (const std::string& word : a->scriptArguments())
      for (const std::string& arg : scriptArgumentPaths(word)) {
        for (const Input& in : reads) {
          if (!sameFileName(arg, in.path)) continue;
          if (in.of.empty())
            fprintf(stderr, "%s: the argument %s is the input file %s; refusing to hand an input to the script\n",
                    a->name().c_str(), maskCredentials(word).c_str(), maskCredentials(in.path).c_str());
          else
            fprintf(stderr,
                    "%s: the argument %s is the index %s of the input file %s; refusing to hand an input to the "
                    "script\n",
                    a->name().c_str(), maskCredentials(word).c_str(), maskCredentials(in.path).c_str(),
                    maskCredentials(in.of).c_str());
          return false;
        }
        // Another algorithm's output, or an index of one, even as a bare word: the script
        // would write over it.
        for (const auto& other : algos_)
          for (const std::string& out : other->outputFiles()) {
            if (specialFile(out)) continue;
            std::vector<std::string> names = indexFilesOf(out);
            names.insert(names.begin(), out);
            for (const std::string& name : names)
              if (sameFileName(arg, name)) {
                fprintf(stderr,
                        "%s: the argument %s is the output file %s of %s; refusing to hand another output to the "
                        "script\n",
                        a->name().c_str(), maskCredentials(word).c_str(), maskCredentials(name).c_str(),
                        other->name().c_str());
                return false;
              }
          }
        if (scriptMayWrite(arg) && scriptMayHold(arg, runFolders)) scriptOutputs.push_back(arg);
      }
  // A stream output is written in place with no index beside it: the index names
  // declared with it are never written, so they are neither checked nor held.
  std::vector<std::string> unindexed;
  for (const auto& a : algos_)
    for (const std::string& out : a->outputFiles())
      if (out != "-" && specialFile(out))
        for (const std::string& index : indexFilesOf(out)) unindexed.push_back(index);
  std::vector<std::string> outputs;
  std::vector<const Algo*> writers;  // of each output
  for (const auto& a : algos_)
    for (const std::string& out : a->outputFiles()) {
      if (std::find(unindexed.begin(), unindexed.end(), out) != unindexed.end()) continue;
      struct stat st;
      if (::stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        fprintf(stderr, "Output file %s is a directory\n", maskCredentials(out).c_str());
        return false;
      }
      if (specialFile(out)) continue;
      if (out.find("://") != std::string::npos) {
        fprintf(stderr, "%s: Output file %s is a URL: outputs are written to local files only\n", a->name().c_str(),
                maskCredentials(out).c_str());
        return false;
      }
      // An index to be made beside a streamed input: the input is the fault.
      for (const std::string& in : streams)
        for (const std::string& index : indexFilesOf(in))
          if (index == out && !streamedInputProblem(in).empty()) {
            fprintf(stderr, "%s\n", maskCredentials(streamedInputProblem(in)).c_str());
            return false;
          }
      // Refused now, with the system's reason, rather than after the walk whichever
      // writer would have found it.
      if (const int err = out.find("://") == std::string::npos ? outputFileProblem(out) : 0) {
        fprintf(stderr, "%s: Failed to open output file %s: %s\n", a->name().c_str(), maskCredentials(out).c_str(),
                std::strerror(err));
        const std::string folder = outputFolderProblem(out);
        if (!folder.empty()) fprintf(stderr, "%s\n", folder.c_str());
        return false;
      }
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
      writers.push_back(a.get());
    }
  // Two scripts may be handed one file (a table both read); another algorithm's output
  // may not be a script's.
  for (const std::string& arg : scriptOutputs) {
    for (const std::string& other : outputs)
      if (sameFileName(arg, other)) {
        fprintf(stderr, "Output file %s is written twice in one run\n", maskCredentials(arg).c_str());
        return false;
      }
  }
  // The names the run keeps beside an output (its lock, its temporary names, its
  // shard folder) and the index another algorithm's output gets are no output's: the
  // run would remove or replace that output itself.
  {
    struct Named {
      std::string path;
      const Algo* by;  // null for a script's argument
      NamePlace place;
    };
    std::vector<Named> all;
    for (const auto& a : algos_)
      for (const std::string& out : a->outputFiles())
        if (!specialFile(out)) all.push_back({out, a.get(), placeOf(out)});
    for (const std::string& arg : scriptOutputs) all.push_back({arg, nullptr, placeOf(arg)});
    for (const Named& one : all)
      for (const Named& other : all) {
        if (&one == &other) continue;
        const std::string why = runNameOf(one.place, other.place, one.by != other.by || !one.by);
        if (why.empty()) continue;
        fprintf(stderr, "Output file %s is %s of the output %s; refusing to write it as an output\n",
                maskCredentials(one.path).c_str(), why.c_str(), maskCredentials(other.path).c_str());
        return false;
      }
  }
  std::vector<std::string> held = outputs;
  for (const std::string& arg : scriptOutputs) {
    bool again = false;
    for (const std::string& h : held) again = again || sameFileName(arg, h);
    if (!again) held.push_back(arg);
  }
  // Checked: from now on these, and nothing else, may be created.
  for (const auto& a : algos_) declareRunOutputs(a->outputFiles());
  declareRunOutputs(scriptOutputs);
  // And held: no other run may write them until this one has renamed its own into
  // place, or a reader could find one run's file beside the other's index.
  try {
    for (const std::string& note : holdOutputNames(held)) fprintf(stderr, "%s\n", maskCredentials(note).c_str());
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", maskCredentials(e.what()).c_str());
    return false;
  }
  // Held, and nobody else's run writes them: each must be one the user may replace,
  // or the run would fail only when it renames them, after the walk.
  for (size_t k = 0; k < outputs.size(); ++k)
    if (const int err = outputs[k].find("://") == std::string::npos ? outputReplaceProblem(outputs[k]) : 0) {
      fprintf(stderr, "%s: Failed to open output file %s: %s\n", writers[k]->name().c_str(), outputs[k].c_str(),
              std::strerror(err));
      const std::string owner = outputOwnerProblem(outputs[k]);
      if (!owner.empty()) fprintf(stderr, "%s\n", owner.c_str());
      releaseOutputNames();
      return false;
    }
  return true;
}

namespace {

// Driver options that change no record of any output: how the work is cut, scheduled
// and shown, and where it keeps its temporary files.
bool optionOfTheWorkOnly(const std::string& name) {
  static const char* const kNames[] = {
      "thread_count", "shard", "traverse_param", "temp_dir", "progress", "scheduler_capacity",
      "scheduler_memory_capacity", "traverse_group_ref_len", "traverse_group_chr_num",
      "inter_traverse_group_steal_policy", "intra_traverse_group_steal_policy"};
  for (const char* n : kNames)
    if (name == n) return true;
  return false;
}

// "input NAME: SIZE bytes, checksum XXXXXXXX" of a file the run reads, named by its
// file name alone (the folder it was named from differs between machines and parts).
// The checksum covers the file's first and last 64 KiB and blocks spread between them
// (sampledFileCrc32), so copies of one file agree whatever their dates, and a copy cut
// short or rewritten past its header does not. The reference is read whole
// (`wholeReference`): one base changed anywhere changes the calls. A file that is no
// local regular file (a URL, a pipe) is named only.
std::string inputItem(const std::string& path, bool wholeReference, int threads) {
  std::string shown = path.substr(0, path.find('?'));
  const size_t slash = shown.find_last_of('/');
  if (slash != std::string::npos && slash + 1 < shown.size()) shown = shown.substr(slash + 1);
  shown = maskCredentials(shown);
  const char* kind = wholeReference ? "reference " : "input ";
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kind + shown;
  uint32_t crc = 0;
  const bool read = wholeReference ? wholeFileCrc32(path, threads, &crc) : sampledFileCrc32(path, &crc);
  char text[16];
  std::snprintf(text, sizeof text, "%08x", read ? crc : 0u);
  return kind + shown + ": " + std::to_string(static_cast<long long>(st.st_size)) + " bytes, " +
         (wholeReference ? "checksum of every byte " : "checksum ") + (read ? std::string(text) : "unreadable");
}

// The options of the words [from, to) of a command line as (name, value) pairs, each
// named as `table` names it: a long option by its whole name (an abbreviation the
// parser accepts, "--temp_d", is "temp_dir"), a short one by its long name, a value
// joined by "=" or to a letter taken apart. Words that are no option of the table
// are kept as they are, with an empty name.
std::vector<std::pair<std::string, std::string>> spelledOptions(const OptionDescriptor* table, char** argv, int from,
                                                                int to) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = from; i < to; ++i) {
    const std::string word = argv[i];
    const OptionDescriptor* row = nullptr;
    std::string value;
    bool joined = false;
    if (word.compare(0, 2, "--") == 0 && word.size() > 2) {
      const size_t eq = word.find('=');
      const std::string typed = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      int matches = 0;
      for (const OptionDescriptor* d = table; d->name; ++d) {
        if (typed == d->name) {
          row = d;
          matches = 1;
          break;
        }
        if (std::strncmp(d->name, typed.c_str(), typed.size()) == 0 && ++matches == 1) row = d;
      }
      if (matches != 1) row = nullptr;
      if (row && eq != std::string::npos) {
        joined = true;
        value = word.substr(eq + 1);
      }
    } else if (word.size() >= 2 && word[0] == '-' && word[1] != '-') {
      for (const OptionDescriptor* d = table; d->name; ++d)
        if (d->letter && d->letter == word[1]) row = d;
      if (row && word.size() > 2) {
        joined = true;
        value = word.substr(2);
      }
    }
    if (!row) {
      out.emplace_back(std::string(), word);
      continue;
    }
    if (row->has_arg == 1 && !joined && i + 1 < to) value = argv[++i];
    out.emplace_back(row->name, value);
  }
  return out;
}

}  // namespace

bool RunSequence::recordPart() {
  const DriverParams& p = params_;
  if (!traversal() || !p.hasShards()) return true;
  // What this part of a split covers, the job it is a part of and what its records
  // depend on travel with its outputs, so that their merge can tell a part left out or
  // one of another run. Inputs and outputs are named by what they hold, not by their
  // paths, which differ between machines and parts; options by what they mean, not
  // by how they were typed.
  std::vector<std::string> inputs = p.inputFiles();
  for (const auto& a : algos_)
    for (const std::string& in : a->inputFiles())
      if (std::find(inputs.begin(), inputs.end(), in) == inputs.end()) inputs.push_back(in);
  std::vector<std::string> outputs;
  for (const auto& a : algos_)
    for (const std::string& out : a->outputFiles()) outputs.push_back(out);
  auto named = [](const std::vector<std::string>& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
  };
  auto shown = [&](const std::string& word) { return named(outputs, word) ? "OUT" : named(inputs, word) ? "IN" : word; };
  std::string options;
  auto add = [&](const std::string& word) {
    if (!options.empty()) options += ' ';
    options += word;
  };
  // The driver's options in the order of its table (each option's values in the
  // order given), since their order on the line changes nothing.
  const int driverEnd = p.groups.empty() ? 1 : p.groups.front().first;
  std::vector<std::pair<std::string, std::string>> driver = spelledOptions(driverOptionTable(), argv_, 1, driverEnd);
  auto rank = [](const std::string& name) {
    int r = 0;
    for (const OptionDescriptor* d = driverOptionTable(); d->name; ++d, ++r)
      if (name == d->name) return r;
    return r;
  };
  std::stable_sort(driver.begin(), driver.end(), [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
  for (const auto& [name, value] : driver) {
    if (name.empty()) {
      add(shown(value));
      continue;
    }
    if (optionOfTheWorkOnly(name)) continue;
    const OptionDescriptor* row = nullptr;
    for (const OptionDescriptor* d = driverOptionTable(); d->name; ++d)
      if (name == d->name) row = d;
    add(row && row->letter ? std::string("-") + row->letter : "--" + name);
    if (row && row->has_arg == 1) add(shown(value));
  }
  // An algorithm's options as typed, a value joined by "=" taken apart.
  for (const auto& g : p.groups)
    for (int i = g.first; i < g.second; ++i) {
      const std::string word = argv_[i];
      const size_t eq = word.find('=');
      if (word.compare(0, 2, "--") == 0 && eq != std::string::npos && eq > 2) {
        add(word.substr(0, eq));
        add(shown(word.substr(eq + 1)));
      } else {
        add(shown(word));
      }
    }
  PartRunRecord run;
  run.intervals = p.intervalContigs.get();
  run.items.push_back("options: " + maskCredentials(options));
  for (const std::string& in : inputs) run.items.push_back(inputItem(in, in == p.reference, p.threadCount));
  ctx_.part = partRangeText(contigs_, *p.shardSet, &run);
  return true;
}

bool RunSequence::createJobDirectory() {
  const DriverParams& p = params_;
  if (!p.tempDir.empty()) {
    std::string err;
    if (!jobDir_.create(p.tempDir, err)) {
      fprintf(stderr, "Failed to create temporary directory %s: %s\n", maskCredentials(p.tempDir).c_str(), err.c_str());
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
  if (!p.skipNoCoor) contigs_.push_back(Contig{kNoCoor, 0, 0});
  if (!p.cache) {
    contigIndex_.clear();
    contigIndex_.reserve(contigs_.size());
    for (const Contig& c : contigs_) contigIndex_.insert(c.name);
  }
  const auto position = [this](const char* name) { return contigPosition(name); };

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

  planShards(p, tr, algos_, p.cache ? p.cache->contigRecordStretches() : std::vector<ReadStretches>(), position);

  ScopedTimer execute(getTimerStats("execute"));
  std::vector<Algo*> list;
  for (auto& a : algos_) list.push_back(a.get());
  Sharder sharder(std::move(tr.ranges), p);
  // The sharder keeps its own copy of the plan: one per range of 10^5 is enough.
  std::vector<uint32_t>().swap(p.rangeShardSizes);
  std::vector<std::vector<ShardPiece>>().swap(p.rangePieces);
  Merger merger(&sharder, list);
#ifdef __GLIBC__
  // Set-up (reading headers and indexes, merging them, building the output headers)
  // frees most of what it allocated, yet the allocator keeps those pages, on the main
  // and the pool threads' arenas alike, for the whole walk. With 10^5 scaffolds that is
  // megabytes: hand them back before the walk, once.
  malloc_trim(0);
#endif
  std::thread mergerThread([&merger] { guarded([&merger] { merger(); }); });
  std::vector<std::unique_ptr<Walker>> walkers;
  std::vector<std::future<void>> fs;
  ctx_.walkers = p.threadCount;
  for (int i = 0; i < p.threadCount; ++i) {
    walkers.push_back(std::make_unique<Walker>(&sharder, &ctx_, &contigs_, position, &p, list, &pool_, i));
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
