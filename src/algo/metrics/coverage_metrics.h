// CoverageMetrics: depth of coverage per reference position, per partition of the
// read groups (sample, readgroup, library, platform, center, or a combination without
// readgroup), and its distributions per sample, per driver interval and per gene.
//
// Not a read-metrics algorithm: the engine counts, for every position of every step,
// the usable bases of each read group (coverage_metrics_count.h), adds them up per
// partition key, writes the per-locus rows into a temporary file of its own per shard
// and fills the shard's CoverageStats (coverage_metrics_stats.h). The merge, in genome
// order, appends each shard's rows to the output by block copy and accumulates the
// statistics per driver interval; an interval is closed (interval summary row, median
// ranks, genes) when the first shard of the next one arrives, or by finish, which
// then writes the per-sample, interval and gene tables. A shard of depth 0 throughout
// (a read-less scaffold, a target without reads) hands over only its run of positions,
// whose rows the merger writes. The walkers wait for the merger while many of their
// shards are unmerged (kUnmergedShards), but the one holding the earliest shard.
//
// Files: the output path holds the per-locus table; every other table goes to
// path + "." + partition name + "_" + table name. None has a command-line line. All
// are written under temporary names and put in place only when the run succeeds.
//
// Thread-safety: the configuration is fixed after construction and read by the
// engines without locks; the merged state is touched by merge() and finish() only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/metrics/coverage_metrics_count.h"
#include "algo/metrics/coverage_metrics_stats.h"
#include "base/run_files.h"

namespace galvorin {

class RefSeqTable;
struct ReadGroupRecord;

// Partition bits, in attribute order.
enum PartitionBit : uint32_t {
  kPartSample = 1,
  kPartReadGroup = 2,
  kPartLibrary = 4,
  kPartPlatform = 8,
  kPartCenter = 16,
};

// The mask of one --partition value: comma-separated long names (a piece before a
// comma counts even when empty, an empty last piece does not). Throws
// std::invalid_argument "<who>: unknown partition <value>" or, for readgroup with any
// other name, "<who>: unsupported partition <value>, readgroup cannot combine with
// the others".
uint32_t parsePartition(const std::string& who, const std::string& value);
// The long names of the mask's bits joined by "_" ("" for 0).
std::string partitionName(uint32_t mask);

// Per attribute, the distinct values of the read groups in order of first appearance,
// and each read group's indexes into them.
struct ReadGroupNames {
  std::vector<std::string> names[kPartitionAttrs];
  std::vector<ReadGroupAttrs> attrs;  // index-aligned with the read groups
};
ReadGroupNames buildReadGroupNames(const std::vector<const ReadGroupRecord*>& groups);
// The key's sample name ("null" without one), then "_" short name "_" value for every
// other bit of the mask.
std::string keyName(const PartitionKey& key, const ReadGroupNames& names);

// One partition's keys in key order, and the key of every read group.
struct PartitionLayout {
  uint32_t mask = 0;
  std::vector<PartitionKey> keys;
  std::vector<int32_t> keyOfGroup;
  std::vector<std::string> keyNames;
};
PartitionLayout buildPartitionLayout(uint32_t mask, const ReadGroupNames& names);

// Appends v as "%.2f" prints it (the per-locus averages, one per row and partition).
void appendFixed2(std::string& out, double v);
// Appends total / keys as appendFixed2 does the double quotient (0.00 for no keys).
void appendMean2(std::string& out, int64_t total, int64_t keys);

class CoverageMetrics : public Algo {
 public:
  class Engine;
  class Result;

  CoverageMetrics(RunContext* context, int argc, char** argv);
  ~CoverageMetrics() override;

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  std::vector<std::string> outputFiles() const override;
  bool shardIndependent() const override { return true; }

  // outputPath + "." + partitionName(mask) + "_" + table.
  std::string tableFileName(uint32_t mask, const std::string& table) const;

  // The bytes of per-locus rows held in memory by all shards together, those being
  // counted and those waiting for the merger (kRowsInMemory); beyond them a shard's rows
  // go to its temporary file. For tests, set before a run starts. A shard's rows run to
  // tens of megabytes, so even a larger share would keep only their tail in memory and
  // send most through the file all the same; the merge has the kernel copy the file.
  static constexpr size_t kRowsInMemory = size_t(2) << 20;
  // The shards ended and not yet merged beyond which a walker waits (see
  // shardsInEngines_).
  static constexpr int64_t kUnmergedShards = 4096;
  static void setUnmergedShards(int64_t count);  // for tests, before a run starts
  // Times this process's engines have waited for the merger (for tests).
  static uint64_t engineWaits();
  static void setRowsInMemory(size_t bytes);
  // Bytes this process has put into the engines' row files (for tests).
  static uint64_t rowFileBytes();

  const CountParams& countParams() const { return params_; }
  const DepthBins& bins() const { return bins_; }
  const std::vector<PartitionLayout>& layouts() const { return layouts_; }
  const std::vector<int32_t>& thresholds() const { return thresholds_; }
  const std::string& outputPath() const { return outputPath_; }
  uint32_t readFlagMask() const { return readFlagMask_; }
  size_t readGroupCount() const { return names_.attrs.size(); }
  bool omitBaseOutput() const { return omitBaseOutput_; }
  bool printBaseCounts() const { return printBaseCounts_; }
  bool omitLocusStat() const { return omitLocusStat_; }
  bool includeRefN() const { return includeRefN_; }
  // What follows "contig:position" in a per-locus row whose every depth (and base
  // count) is 0.
  const std::string& zeroRowTail() const { return zeroRowTail_; }

 private:
  struct Table {
    std::string path;
    OutputFile out;
    std::FILE* file = nullptr;
  };
  struct IntervalKey {
    std::string contig;
    Locus start = 0, end = 0;
    bool operator!=(const IntervalKey& o) const { return start != o.start || end != o.end || contig != o.contig; }
  };

  void writeLocusHeader();
  // Appends a shard's temporary file to the per-locus output; throws
  // std::invalid_argument (cannot open) or std::runtime_error (read or write failed).
  void appendPart(const std::string& path);
  const PartitionLayout& layoutOf(uint32_t mask) const;
  // Opens a table under its temporary name; throws std::invalid_argument.
  std::unique_ptr<Table> openTable(const std::string& path);
  // Closes a table and keeps it for the final commit; throws std::runtime_error.
  void closeTable(std::unique_ptr<Table> table);
  void closeInterval(const IntervalKey& interval, const CoverageStats& stats);
  void writeSummary();
  void writeStatistics();
  void writeCumulativeCoverage();
  void writeIntervalStatistics();
  void writeGeneSummary();
  // The key columns shared by the interval and gene summaries: total, mean, quartiles
  // and threshold percentages. `positions` is the divisor of the mean (< 0: the
  // key's own count).
  void appendKeyColumns(std::string& out, const DepthStats& s, int64_t positions, bool keyMeanFloor) const;
  static void beginKeyRow(std::string& out, const std::string& name, const CoverageStats& stats, double mean);
  void writeKeyTitles(std::FILE* f, const PartitionLayout& layout);

  CountParams params_;
  uint32_t readFlagMask_ = 0x704;
  bool omitBaseOutput_ = false;
  bool printBaseCounts_ = false;
  bool omitLocusStat_ = false;
  bool omitIntervalStat_ = false;
  bool omitSampleStat_ = false;
  bool includeRefN_ = false;
  bool perTranscript_ = false;
  std::set<uint32_t> partitions_;
  std::vector<int32_t> thresholds_;
  DepthBins bins_;
  ReadGroupNames names_;
  std::vector<PartitionLayout> layouts_;
  std::string outputPath_;
  OutputFile depthOut_;
  // The per-locus output's stream buffer (freed after the stream is closed).
  static constexpr size_t kDepthBuffer = size_t(1) << 20;
  std::unique_ptr<char[]> depthBuffer_;
  std::FILE* depthFile_ = nullptr;

  // Row blocks the merger has written, for the walkers' next shards: reused, their
  // pages are already mapped.
  struct RowPool;
  std::unique_ptr<RowPool> rowPool_;
  // Bytes of rows in memory in engines and unmerged results (against kRowsInMemory).
  std::atomic<int64_t> rowsHeld_{0};
  std::atomic<size_t> engines_{0};  // walkers' engines, among which the share is split
  // Held while rows go into the per-locus output; the counts of shards ended by the
  // engines and merged tell an engine whether its shard is the one merged next.
  std::mutex outputLock_;
  int64_t shardsEnded_ = 0, shardsMerged_ = 0;
  // Walkers run ahead of the one merger (with 10^5 small targets, by nearly the whole
  // run), and every shard ended and not merged is held in memory, however small. An
  // engine starting a shard waits, under outputLock_, while kUnmergedShards are
  // waiting, unless its shard is the earliest of those the engines hold: that one is
  // never held back, so some walker always goes on and the merger always gets the
  // shard it needs next.
  std::condition_variable unmergedWake_;
  std::vector<int32_t> shardsInEngines_;  // their order numbers
  int waitingEngines_ = 0;
  int64_t waitShare_ = 0;  // the share a waiting engine last saw
  // The engines' row files (Engine::writeRowsToRowFile): the merger's descriptor for
  // each (-1 until its first read) and the stretch of it last read, from which the next
  // shards of the same engine (mostly the bytes just after) are served; removed at the
  // end of the run.
  struct RowFile {
    int fd = -1;
    uint64_t start = 0;
    std::vector<char> bytes;
  };
  std::map<std::string, RowFile> rowFiles_;
  // Appends [offset, offset + length) of a row file to the per-locus output; under
  // outputLock_.
  void copyRows(const std::string& path, uint64_t offset, uint64_t length);
  void removeRowFiles();
  // The rows of depth 0 of [from, to) on `contig`, into the per-locus output; under
  // outputLock_.
  void writeZeroRows(const char* contig, Locus from, Locus to);
  // The statistics of a shard that counted `loci` positions, all of depth 0.
  CoverageStats zeroStats(int64_t loci) const;
  std::string zeroRowTail_;
  std::vector<char> zeroRowBuffer_;  // zero rows being formatted, reused

  CoverageStats totalStats_;
  CoverageStats intervalStats_;
  bool hasInterval_ = false;
  IntervalKey currentInterval_;
  std::map<uint32_t, std::unique_ptr<Table>> intervalFiles_;
  std::map<uint32_t, std::vector<DepthHistogram>> intervalRanks_;
  std::unique_ptr<RefSeqTable> geneTable_;
  std::vector<std::pair<CoverageStats, std::string>> geneStats_;
  std::vector<std::unique_ptr<Table>> closed_;
  std::string rowText_;  // an interval or gene row being formatted, reused
};

}  // namespace galvorin
