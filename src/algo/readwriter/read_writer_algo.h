// ReadWriterAlgo: the base of every algorithm whose output is an alignment file, and
// by itself the "ReadWriter" algorithm, which copies the reads the driver's read
// source delivers (after the driver's filters) into a new BAM file with its index.
//
// Flow of one run:
//   constructor   options; the recorded command line (buildCommandLine)
//   prepare       output header = merged input header + one @PG "galvorin-<name>";
//                 the final output (ParallelReadWriter) is created and its header
//                 written
//   engines       one per walker, each with its own ReadWriter: per shard a fresh
//                 temporary part file, made at the shard's first record (a shard
//                 without records has none: its result's path is empty), the
//                 shard's reads written in coordinate order
//   merge         shard parts appended to the output strictly in shard order, their
//                 index data merged
//   finish        the output is ended and its index written
//
// First-write bound: a read is written by the step in which it starts, or, when it
// starts before an interval it overlaps, by that interval's first step unless it
// already overlapped the previous interval on the same contig. So every read that
// overlaps the traversed intervals is written exactly once, however the genome is
// cut into shards (and across --shard runs).
//
// Errors: option errors throw std::invalid_argument at construction; output errors
// throw from prepare, the engines, merge and finish.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "readdata/bam/bam_header.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/read_writer.h"

namespace galvorin {

class Read;

class ReadWriterAlgo : public Algo {
 public:
  class Engine;
  class Result;

  // The ReadWriter algorithm: argv[0] is the name, the last argument the output.
  ReadWriterAlgo(RunContext* context, int argc, char** argv);
  ~ReadWriterAlgo() override;

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  bool skipsUnmapped() override { return false; }
  void reportMetrics(JobMetrics& metrics) override;
  std::vector<std::string> outputFiles() const override;
  // Fills commandLine from the driver's command line and the group's arguments.
  virtual void buildCommandLine(int argc, char** argv);

  // The command line recorded in the output's program record when the run holds
  // "--shard" in place of the output name.
  static constexpr const char* kShardedOutputName = "GALVORIN_SHARDED_BAM_OUTPUT";

  RawBamHeaderPtr rawHeader;
  std::string commandLine;
  std::string outputPath;
  std::string outputFormat;
  WriterOptions writerOptions;
  std::unique_ptr<ParallelReadWriter> writer;
  uint32_t readFlagMask = 0;

 protected:
  struct BaseOnly {};
  // For derived algorithms: the Algo part and empty fields; they parse their own
  // options (passing the shared ones to storeWriterOption) and set outputPath.
  ReadWriterAlgo(RunContext* context, int argc, char** argv, BaseOnly);
  // Stores bam_compression, output_format or cram_write_options; false for any
  // other option name.
  bool storeWriterOption(const char* name, const char* value);
};

class ReadWriterAlgo::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, ReadWriterAlgo* algo);
  ~Engine() override;

  void beginShard() override;
  void process(Locus from, Locus to) override;
  void processUnmapped() override;
  Algo::Result* endShard() override;
  // The write hook of the records derived engines build (the base engine hands its
  // reads to the writer whole, so that stored records are written in place).
  virtual void writeRecord(const bam1_t& record);

  std::unique_ptr<ReadWriter> writer;  // null when the algorithm has no output

 protected:
  // Creates the shard's part (shardPath_); the writer calls it at the first record.
  std::string makeShardPart();

  ReadWriterAlgo* rw_;
  std::string shardPath_;     // empty until the shard's part is made
  Locus intervalStart_ = 0;   // start of the current shard's interval
  Locus previousEnd_ = 0;     // end of the interval before it on the same contig, or 0
  bool hasInterval_ = false;
  bam1_t record_;             // reused for every read
  std::vector<Read*> fetched_; // reused for every window
};

class ReadWriterAlgo::Result : public Algo::Result, public ParallelReadWriter::Result {};

}  // namespace galvorin
