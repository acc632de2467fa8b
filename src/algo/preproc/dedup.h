// Dedup: the second pass of duplicate marking (or, with --fun fixmate, mate fixing)
// over a coordinate-sorted input, written through the ReadWriterAlgo output.
//
// Per step [from, to) of a shard the engine fetches [from - readbehind, to + readahead),
// reloads the far mates' score-info lines of that span, and decides
// the calc range [from - readahead, to - readahead) (clamped to the shard, the last step
// reaching its end). Reads are written by the calc range under the first-write bound of
// ReadWriterAlgo, so each is written once however the genome is sharded.
//
// markDup groups pairs by (library, 5' of the first end, strands, mate contig, 5' of
// the second end) and fragments by (library, 5', strand); the best score survives, ties
// going to the lowest representative position, window index, then name. An end whose
// mate is far is keyed from the mate's score-info line; without one it never matches.
// An input 0x400 flag is kept on a non-duplicate.
//
// Per library the engines count what they saw and marked (and, with --metrics, the
// optical duplicates of each group); finish writes the metrics file, or under --shard
// the raw counters that a later `--algo Dedup --merge out.txt part...` adds up.
// --output_dup_read_name writes the duplicates' names (text, or an LMDB set for
// ".db") instead of reads; --dup_read_name marks the reads a name list gives.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/preproc/dup_metrics.h"
#include "algo/preproc/mate_info.h"
#include "algo/readwriter/read_writer_algo.h"
#include "base/run_files.h"

namespace galvorin {

class MergedBamHeader;
class ReadNameFilter;
class StringMdbSet;
class VCFCache;

struct DedupParams {
  int32_t pair_start_dist_thr = 600;
  int32_t readbehind = 0;
  int32_t readahead = 0;
  int32_t clip = 1;
  int32_t output_dup_read_name = 0;
};

struct MateFix {
  uint32_t flags = 0;
  int32_t isize = 0;
};
using MateFixMap = std::map<const Read*, MateFix>;

// The bounds of the write range: lo <= pos < to and end > from (signed 32-bit).
struct WriteRange {
  int32_t lo = 0, from = 0, to = 0;
  bool contains(const Read& r) const;
};

// Contig index of a name in the merged header; -1 for null or an unknown name.
int32_t contigIndexByName(const MergedBamHeader& header, const char* name);

void fixPair(const MergedBamHeader& header, MateFixMap& fixes, const Read* x, const Read* y, const WriteRange& range);
void fixFromMateInfo(const MergedBamHeader& header, MateFixMap& fixes, const Read* r, int32_t mateEnd,
                     int32_t mateFlags, const WriteRange& range);
void fixMate(const DedupParams& params, const MergedBamHeader& header, MateInfoBase& mateInfo,
             const WriteRange& range, const std::list<Read*>& reads, uint32_t mask, MateFixMap& fixes);

// Marks the duplicates of one calc range into duplicates and counts into counters
// (library numbers by read-group index in readGroupLibrary). Optical duplicates are
// searched when opticalDistance is positive. mateFixes non-null: fix-mate.
void markDup(const DedupParams& params, const MergedBamHeader& header, MateInfoBase& mateInfo,
             const WriteRange& range, const std::list<Read*>& reads, uint32_t readMask,
             std::set<const Read*>& duplicates, const std::vector<int32_t>& readGroupLibrary,
             LibraryCounters& counters, int32_t opticalDistance, std::vector<Histogram>& opticalHistograms,
             MateFixMap* mateFixes);

class Dedup : public ReadWriterAlgo {
 public:
  class Engine;
  class Result;

  Dedup(RunContext* context, int argc, char** argv);
  ~Dedup() override;

  // Opens the duplicate-name list (--output_dup_read_name).
  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;

  std::vector<std::string> outputFiles() const override;

  // Library number of a read (its read group's LB); 0 without a read group.
  int32_t libraryOf(const Read& r) const;
  // Null when a name filter rejects the read (function 2: a listed name).
  Read* filterRead(Read* r) const;
  void readPartialMetrics(const std::vector<std::string>& paths);

  DedupParams params;
  uint32_t readMask = 0x904;
  int function = 0;  // 0 dedup, 1 fixmate, 2 marking by name
  int rmdup = 0, fixmate = 0, fixisize = 0;
  int32_t optical_dup_pix_dist = 100;
  int optical_dup_histogram = 0;
  bool mergeMode = false;
  LibraryCounters libraryCounters;
  std::vector<Histogram> opticalHistograms;
  std::string metricsPath;
  std::string dupNamePath;
  std::unique_ptr<OutputFile> dupNameFile;
  FILE* dupNameStream = nullptr;
  std::unique_ptr<StringMdbSet> dupNameStore;
  std::vector<std::string> dupReadNamePaths;
  std::vector<std::unique_ptr<ReadNameFilter>> nameFilters;
  std::vector<int32_t> readGroupLibrary;
  std::map<std::string, int32_t> libraryMap;
  std::vector<std::string> libraryNames;
  std::vector<std::string> scoreInfoPaths;
  std::vector<std::unique_ptr<VCFCache>> scoreInfoReaders;
  // What each file's header says it was made from (hasRecord false: an older file).
  std::vector<ScoreInfoRecord> scoreInfoRecords;
  std::vector<bool> scoreInfoHasRecord;

 private:
  // After the last shard: the files against the reads this run walked.
  void checkScoreInfo() const;

  ScoreInfoReads walked_;
  std::vector<uint64_t> linesMet_;  // per score-info file
  uint64_t farMisses_ = 0;
};

class Dedup::Engine : public ReadWriterAlgo::Engine {
 public:
  Engine(RunContext* walkerContext, Dedup* algo);
  ~Engine() override;

  void beginShard() override;
  void process(Locus from, Locus to) override;
  void processUnmapped() override;
  Algo::Result* endShard() override;
  virtual void calc(Locus from, Locus to, const std::list<Read*>& reads);

  LibraryCounters libraryCounters;
  std::vector<Histogram> opticalHistograms;
  std::set<std::string> dupNames;

 private:
  void writeFixed(Read* r, bool duplicate, int32_t library);
  void markByName(const WriteRange& range, const std::list<Read*>& reads);

  Dedup* dd_;
  std::list<Read*> reads_;
  std::set<const Read*> duplicates_;
  MateFixMap mateFixes_;
  MateInfoByVcf mateInfo_;
  std::vector<std::unique_ptr<VCFCache>> readers_;
  std::vector<const VCFCache::Event*> events_;
  std::vector<MateInfoByVcf::Source> sources_;
  // This shard's reads of the calc ranges and, per file, the lines of its steps.
  ScoreInfoReads walked_;
  std::vector<uint64_t> linesMet_;
  uint64_t missesAtShardStart_ = 0;
};

class Dedup::Result : public ReadWriterAlgo::Result {
 public:
  LibraryCounters libraryCounters;
  std::vector<Histogram> opticalHistograms;
  std::set<std::string> dupNames;
  ScoreInfoReads walked;
  std::vector<uint64_t> linesMet;
  uint64_t farMisses = 0;
};

}  // namespace galvorin
