// ReadMetricsAlgo: the base of the per-read quality-control algorithms. It turns the
// sharded traversal into a stream of single reads handed to accumulators
// (ReadMetrics), then prints their tables into one text file.
//
// Flow of one run:
//   constructor   (derived) options; header text; output opened under a temporary
//                 name with the header line; factories and the merged metrics
//   engines       per shard, fresh metric objects from the factories; every read of
//                 the traversal is handed to each of them exactly once, with the
//                 reference under the step's reads and, for an overlapping pair, its
//                 mate; unplaced reads come with a one-byte NUL reference
//   merge         the shard's metric objects folded into the algorithm's, in genome
//                 order, on the merger thread
//   finish        finalize, then per metric and table: title, data lines, one empty
//                 line; the file is closed and renamed onto its name
//
// Each read is handed out by the step that holds its start, or, when it starts
// before a traversal interval it overlaps, by that interval's first step (unless it
// already overlapped the previous interval on the same contig), so no cut of the
// genome into shards or steps changes a count.
//
// Thread-safety: factories are read-only after construction (create() runs on every
// walker); a metric object belongs to one walker until it is merged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "base/run_files.h"

namespace galvorin {

class BAMRead;
class OptionSet;
class Read;

// One accumulator. `ref` holds the reference of the current contig from the 0-based
// position `refStart` for the span of the current group of reads, upper case; bytes
// without a reference (none given, unplaced reads, past the contig end) are NUL.
class ReadMetrics {
 public:
  virtual ~ReadMetrics() {}
  virtual void addRead(const BAMRead* read, const std::string& ref, Locus refStart) = 0;
  // `mate` is null when the mate is not at hand. Metrics that use mates override it
  // and say so in usesMate(), so that the others are called through addRead directly.
  virtual void addReadWithMate(const BAMRead* read, const BAMRead* mate, const std::string& ref, Locus refStart) {
    addRead(read, ref, refStart);
  }
  virtual bool usesMate() const { return false; }
  // Adds every count of `other`, which must be of the same class (std::bad_cast).
  virtual void merge(const ReadMetrics& other) = 0;
  virtual void reset() = 0;
  // Derived values from the counts; called once, before titles() and lines().
  virtual void finalize() {}
  virtual uint32_t nType() const = 0;
  // One title line per table (replacing `out`), and one list of data lines per table.
  virtual void titles(std::vector<std::string>& out) const = 0;
  virtual void lines(std::vector<std::vector<std::string>>& out) const = 0;
  virtual int64_t readCount() const = 0;
};

// Makes the empty metrics of one kind; holds their shared, read-only configuration.
class ReadMetricsFactory {
 public:
  virtual ~ReadMetricsFactory() {}
  virtual ReadMetrics* create() const = 0;
};

class ReadMetricsAlgo : public Algo {
 public:
  class Engine;
  class Result;

  ReadMetricsAlgo(RunContext* context, int argc, char** argv);
  ~ReadMetricsAlgo() override;

  // Opens the output (under its temporary name until finish) and writes the header.
  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  bool skipsUnmapped() override { return false; }
  std::vector<std::string> outputFiles() const override;
  // Folds one shard's metrics into the algorithm's and deletes the result.
  virtual void mergeMetrics(Algo::Result* result);

  const std::string& outputPath() const { return outputPath_; }
  const std::string& headerText() const { return header_; }
  const std::vector<std::unique_ptr<ReadMetrics>>& metrics() const { return metrics_; }
  const std::vector<std::unique_ptr<ReadMetricsFactory>>& factories() const { return factories_; }
  uint32_t readFlagMask() const { return readFlagMask_; }

 protected:
  // The construction steps every metrics algorithm runs, in this order:
  // In help mode prints the usage (printf format, both %s the name) and the option
  // help under "Options for <name>:" (nothing for an empty set); true when the
  // constructor must stop there.
  bool printUsageInHelpMode(const char* usage, OptionSet& options);
  // "#GalvorinCommandLine: " + the driver command line + " --algo" + " " argv[i] for
  // every argument; an empty argument as '' when `quoteEmpty`, else as nothing.
  void buildHeader(int argc, char** argv, bool quoteEmpty);
  // The one positional argument left at optind: the output path.
  std::string positionalOutput(int argc, char** argv) const;
  // Both a reference and a BAM input are needed.
  void requireReferenceAndReads() const;
  // Records the output, refused (std::invalid_argument "cannot open file ...") when it
  // cannot be created; prepare opens it.
  void openOutput(const std::string& path);
  // One metric per factory, in order.
  void setFactories(std::vector<std::unique_ptr<ReadMetricsFactory>> factories);

  uint32_t readFlagMask_ = 0;

 private:
  std::string outputPath_;
  std::string header_;
  OutputFile outputFile_;
  std::FILE* output_ = nullptr;
  std::vector<std::unique_ptr<ReadMetrics>> metrics_;
  std::vector<std::unique_ptr<ReadMetricsFactory>> factories_;
};

class ReadMetricsAlgo::Result : public Algo::Result {
 public:
  std::vector<std::unique_ptr<ReadMetrics>> metrics;  // index-aligned with the factories
};

class ReadMetricsAlgo::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, ReadMetricsAlgo* algo);
  ~Engine() override;

  void beginShard() override;
  void process(Locus from, Locus to) override;
  void processUnmapped() override;
  Algo::Result* endShard() override;
  // Hands `reads` to every metric with the reference [start, end) of the contig.
  virtual void addReads(const std::vector<Read*>& reads, Locus start, Locus to, Locus end);

 protected:
  // The shard's metrics, made on the first call (beginShard makes none: a shard without
  // reads needs none unless its engine counts something else there).
  void makeMetrics();
  ReadMetricsAlgo* rm_;
  std::vector<std::unique_ptr<ReadMetrics>> metrics_;
  std::vector<bool> usesMate_;
  std::map<const Read*, const Read*> mates_;  // overlapping pairs of the current step
  Locus intervalStart_ = 0;
  Locus lowerBoundAtStart_ = 0;
  bool hasInterval_ = false;
  std::vector<Read*> fetched_;
  std::vector<Read*> handed_;
  std::string ref_;
};

}  // namespace galvorin
