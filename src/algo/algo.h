// The algorithm framework: every name a user can give after `--algo` is an Algo.
//
// Life of one run (driver side): an AlgoBuilder found by name creates the Algo (its
// constructor parses the group's options); prepare() runs once; each walker asks
// createEngine() for one Engine, which per shard sees beginShard(), process() per
// step and endShard(), returning one Result; the merger hands each Result back to
// merge() in genome order; finish() closes outputs; reportMetrics() adds job metrics;
// then the Algo is deleted.
//
// Ownership: an Algo keeps a pointer to the driver's RunContext (not owned); an Engine
// keeps a pointer to its walker's RunContext copy (not owned). A Result belongs to
// merge() once handed over.
//
// Thread-safety: prepare()/finish() of different algorithms may run at the same time
// on pool threads. Engine operations run on their walker's thread only; merge() runs
// on the merger thread, so an Algo's merged state is touched only by merge(), finish()
// and reportMetrics().
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "base/registry.h"
#include "readdata/reference/locus.h"

namespace galvorin {

class FAHandle;
class ReadCache;
class IntervalList;
class thread_coop;
struct Contig;

// Run modes, stored in RunContext::mode.
enum RunMode : int {
  kModeTraversal = 0,
  kModeShardedTraversal = 1,
  kModeNonTraversal = 2,
  kModeHelp = 31,
};

// Name of a run mode in messages ("traversal", ...); null for modes without one.
const char* runModeName(int mode);

// What builders, algorithms and engines receive from the driver. The driver builds one
// for the run; each walker builds its own copy with its reference reader, read-cache
// clone and current shard. Owns its two strings and nothing else.
struct RunContext {
  int mode = kModeTraversal;
  Shard shard;                        // walker copies only; zero in the driver's context
  const Contig* contig = nullptr;     // contig record of the current shard (walker copies)
  FAHandle* reference = nullptr;      // null without a reference
  ReadCache* cache = nullptr;         // null without inputs
  IntervalList* intervals = nullptr;  // the --interval list, or null
  std::string cmdline;                // driver command line (argv[0] + driver options)
  std::string temp_dir;               // job temporary directory; empty when none
  std::string part;                   // the shards of a --shard run (partRangeText); "" otherwise
  thread_coop* pool = nullptr;
  // The threads the run is given (-t), in every mode: a run without traversal (a merge)
  // has no pool workers but may still spread its own work.
  int threads = 1;
  // The walkers of a traversal, each with its own engines; 0 until the traversal starts.
  int walkers = 0;
};

// Job metrics: metric name -> value texts, printed in name order at the end of a run.
using JobMetrics = std::map<std::string, std::list<std::string>>;

class Algo {
 public:
  class Engine;
  class Result;

  // arguments[0] is the algorithm name; the options follow.
  Algo(RunContext* context, int argc, char** argv);
  virtual ~Algo();
  Algo(const Algo&) = delete;
  Algo& operator=(const Algo&) = delete;

  // Checks the run mode against the supported-mode mask; subclasses call it first.
  // Throws std::runtime_error when the mode is not supported.
  virtual void prepare();
  virtual void finish() {}
  // Takes ownership of `result` (may be null).
  virtual void merge(const Shard& shard, Result* result, int algoIndex) = 0;
  virtual Engine* createEngine(RunContext* walkerContext, int algoIndex) = 0;
  // Deletes the engine (null allowed).
  virtual void releaseEngine(Engine* engine, int algoIndex);
  // True when the algorithm needs no unplaced unmapped reads.
  virtual bool skipsUnmapped() { return true; }
  // True when no output of the algorithm depends on where the shards are cut (shown
  // by its identity tests across shard sizes). When every algorithm of a run says so
  // and no shard size was given, the driver cuts shards finer on a genome that has
  // few shards per walker, so that no walker idles at the end of the run.
  virtual bool shardIndependent() const { return false; }
  virtual void reportMetrics(JobMetrics& metrics) {}
  // The files the algorithm will write (outputs and their indexes) and the files it
  // reads (every option or argument that names a file to read; their indexes are the
  // driver's to find), known once it is constructed. The run sequence refuses a run in
  // which an output is an input of any algorithm or of the driver, an index of one, or
  // another output, before any output is opened. The defaults return what the
  // constructor declared with declareOutput and declareInput. Every file the
  // algorithm writes is among its outputs (side files and indexes included), and none
  // is created before prepare: in a driver run, creating or opening for writing any
  // other file than a declared output (through OutputFile) or a temporary file of the
  // run is an internal error (base/run_files.h, the write guard).
  virtual std::vector<std::string> outputFiles() const { return declaredOutputs_; }
  virtual std::vector<std::string> inputFiles() const { return declaredInputs_; }
  // Arguments handed on to code whose file opens the run does not see (a script's
  // class arguments): that code may write to any of them, so the run sequence refuses
  // one that names an input of the run (the script itself included). None by default.
  virtual std::vector<std::string> scriptArguments() const { return {}; }
  // The exit status the algorithm asks the run to end with, read once every group has
  // finished: 0 for none. An algorithm that finds nothing to report (no usable data)
  // records a status in finish instead of ending the process, so that the other
  // groups, the output commits and the driver's clean-up still complete; the driver
  // then exits with the first non-zero status in group order.
  virtual int exitStatus() const { return 0; }

  // makeTempFile (base/temp_file.h), for the algorithms.
  static std::string tempfile(const std::string& dir, const std::string& base, int slen);

  RunContext* context() const { return context_; }
  const std::string& name() const { return name_; }
  const std::string& group() const { return group_; }
  void setGroup(const std::string& g) { group_ = g; }
  uint32_t supportedModes() const { return modes_; }

 protected:
  // Bit m set: run mode m is accepted. The base sets bit 0 (traversal only).
  void addSupportedMode(int mode) { modes_ |= 1u << (mode & 31); }
  // True in help mode: the constructor should print its usage and option help only;
  // it also records bit 31 in the mask.
  bool helpMode() {
    if (!context_ || context_->mode != kModeHelp) return false;
    addSupportedMode(kModeHelp);
    return true;
  }

  // Empty paths and "-" are not recorded.
  void declareInput(const std::string& path);
  void declareOutput(const std::string& path);
  // Refuses, before anything is opened, an output that must have an index beside it
  // (an indexed BAM or CRAM) when its name is a stream: "-", a pipe or a device.
  void refuseStreamOutput(const std::string& path, const char* what) const;

  RunContext* context_;
  std::string name_;
  std::string group_;
  uint32_t modes_ = 1;

 private:
  std::vector<std::string> declaredInputs_;
  std::vector<std::string> declaredOutputs_;
};

class Algo::Engine {
 public:
  Engine(RunContext* walkerContext, Algo* algo) : context_(walkerContext), algo_(algo) {}
  virtual ~Engine() {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Read window := [shard start, shard end) of the walker context's current shard.
  virtual void beginShard();
  // Handles the reads of the step [from, to).
  virtual void process(Locus from, Locus to) = 0;
  // Engines that want unplaced unmapped reads take the current batch from the cache.
  virtual void processUnmapped() {}
  // Null means nothing to merge for this shard; the caller owns the result.
  virtual Result* endShard() = 0;

  // A fresh per-shard temporary file: `file` with "_<shard seq>" inserted before its
  // last `slen` characters, made unique in the job's temporary directory.
  std::string tempfile(const std::string& file, int slen) const;
  // A fresh, empty part file for this shard of `output`, listed with the run's files:
  // in the job's temporary directory when the run has one, else beside `output` under
  // a unique name, so that no file of the user's is overwritten (and then removed by
  // the merge).
  std::string shardPart(const std::string& output) const;

  RunContext* context() const { return context_; }
  Algo* algo() const { return algo_; }

  // The read window; the walker reads it after beginShard() and after every
  // process(), and an engine widens it by changing these fields.
  Locus start = 0;
  Locus end = 0;

 protected:
  RunContext* context_;
  Algo* algo_;
};

class Algo::Result {
 public:
  Result() = default;
  virtual ~Result() {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  // Bytes held until merged; added to the scheduler's pending-memory total.
  virtual uint64_t memoryEstimate() const { return 1024; }
};

// One static builder per algorithm class, registered by name.
class AlgoBuilder {
 public:
  explicit AlgoBuilder(const char* group) : group_(group ? group : "") {}
  virtual ~AlgoBuilder() {}
  AlgoBuilder(const AlgoBuilder&) = delete;
  AlgoBuilder& operator=(const AlgoBuilder&) = delete;

  // arguments[0] is the algorithm name. The caller owns the result. Exceptions of the
  // algorithm's constructor pass through.
  virtual Algo* create(RunContext* context, int argc, char** argv) = 0;
  // False when the group begins with '_' (hidden from the "algo" help topic).
  virtual bool listedInHelp() const { return group_.empty() || group_[0] != '_'; }
  const std::string& group() const { return group_; }

 protected:
  std::string group_;
};

template <typename X>
class TemplateAlgoBuilder : public AlgoBuilder {
 public:
  // Registers the builder under `name` (a later registration of the name replaces it).
  TemplateAlgoBuilder(const char* name, const char* group);
  Algo* create(RunContext* context, int argc, char** argv) override {
    Algo* a = new X(context, argc, argv);
    a->setGroup(group_);
    return a;
  }
};

// Algorithm name -> builder (static builder objects); unique, a later registration of a
// name replaces the builder.
using AlgoRegistry = Registry<AlgoBuilder*>;
AlgoRegistry& algoRegistry();
// Inserts name -> builder into the algorithm registry.
void registerAlgoBuilder(const char* name, AlgoBuilder* builder);
// The builder registered under `name`, or null.
AlgoBuilder* findAlgoBuilder(const std::string& name);

template <typename X>
TemplateAlgoBuilder<X>::TemplateAlgoBuilder(const char* name, const char* group) : AlgoBuilder(group) {
  registerAlgoBuilder(name, this);
}

}  // namespace galvorin
