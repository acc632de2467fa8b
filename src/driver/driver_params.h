// DriverParams: the driver's record of the parsed command line, read by the run
// sequence, the shard scheduler and the walkers. Filled on the main thread before any
// worker starts; read-only afterwards.
//
// Ownership: it owns what the command line opened or built (interval lists, read
// filters, the reference, the input handles and the read cache). Its members are
// declared so that they go in the order they depend on each other: the cache (reads
// through the handles and applies the filters), then the handles (CRAM ones read the
// reference), then the recalibration tables (the filters point into them), then the
// filters, the reference and the interval lists.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace galvorin {

// The CPUs in the process's affinity mask (processors online when it cannot be read).
int usableProcessorCount();
// Region text with the thousands separators of its positions removed (chr1:1,000-2,000).
std::string withoutThousandsSeparators(const std::string& text);

class FAHandle;
class BAMHandle;
class ReadCache;
class ReadFilter;
class IntervalList;
class LocusSet;
namespace qcal {
class ReadQualCal;
}

enum StealPolicyIntra : int { kIntraFirst = 0, kIntraLast = 1, kIntraRandom = 2 };
enum StealPolicyInter : int { kInterLeast = 0, kInterMost = 1, kInterRandom = 2 };

// A stretch of a traversal range cut by its own shard size: from the previous piece's
// end (or the range's start) up to `end`, in shards of `size` from the piece's start.
struct ShardPiece {
  uint32_t end;
  uint32_t size;
  bool operator==(const ShardPiece& o) const { return end == o.end && size == o.size; }
};

struct DriverParams {
  DriverParams();
  ~DriverParams();
  DriverParams(const DriverParams&) = delete;
  DriverParams& operator=(const DriverParams&) = delete;

  std::string reference;            // --reference (last one wins), empty when none
  std::vector<std::string> inputs;  // --input paths in input-index order
  int mode = -1;                    // run mode (algo/algo.h); -1 until decided
  uint32_t shardSize = 1000000;     // --traverse_param first value
  uint32_t stepSize = 1000;         // --traverse_param second value
  bool shardSizeGiven = false;      // --traverse_param was given
  // Per traversal range, the shard size planned for it (empty: shardSize for all).
  std::vector<uint32_t> rangeShardSizes;
  // Per traversal range, its pieces cut by sizes of their own (empty: none).
  std::vector<std::vector<ShardPiece>> rangePieces;
  int32_t groupRefLen = 1000000;    // --traverse_group_ref_len (at least 1)
  int32_t groupChrNum = 10;         // --traverse_group_chr_num
  int intraPolicy = kIntraLast;
  int interPolicy = kInterRandom;
  int32_t padding = 0;              // --interval_padding

  // --interval and --shard texts in command-line order, as given.
  std::vector<std::string> intervalArgs;
  // The --interval arguments that were read as files.
  std::vector<std::string> intervalFiles;
  std::vector<std::string> shardArgs;
  // The --interval list (padded and merged by settleIntervals), or null.
  std::unique_ptr<IntervalList> intervalList;
  // Per-contig intervals of intervalList, or null.
  std::unique_ptr<LocusSet> intervalContigs;
  // The --shard regions, or null.
  std::unique_ptr<LocusSet> shardSet;

  int threadCount = 1;               // default: usableProcessorCount()
  uint32_t schedulerCapacity = 1000000;
  uint64_t schedulerMemoryCapacity = 6442450944ull;
  bool showReadCount = true;
  bool skipNoCoor = false;
  int progress = 1;

  std::map<std::string, std::string> cramReadOptions;
  std::string tempDir;                // job temporary directory ("/job<pid>" appended)
  std::string cmdline;                // full command line, for "cmdline: %s\n"
  std::string driverCmdline;          // argv[0] and the driver options only

  // Algorithm groups: [start, end) index pairs into argv, each starting at "--algo".
  std::vector<std::pair<int, int>> groups;

  // The files the read filters read (a -q table, ...), in command-line order.
  std::vector<std::string> filterInputs;
  // --read_filter, -q and --replace_rg filters in command-line order.
  std::vector<std::unique_ptr<ReadFilter>> filters;
  // The recalibration tables of the QualCalFilters, in filter order (null for one
  // without a table); the transforms that replaced the filters point into them.
  std::vector<std::unique_ptr<qcal::ReadQualCal>> qualTables;
  // Opened by the run sequence: the reference (null without --reference), one handle
  // per --input in input-index order, and the read cache over them (null without
  // inputs).
  std::unique_ptr<FAHandle> ref;
  std::vector<std::unique_ptr<BAMHandle>> handles;
  std::unique_ptr<ReadCache> cache;

  // Adds one --interval argument (an interval file, or comma-separated region strings);
  // false when it does not parse (the interval parser has printed why).
  bool addIntervalArg(const char* arg);
  // Adds one --shard argument (comma-separated region strings) to the shard set; false
  // when it does not parse (printed likewise).
  bool addShardArg(const char* arg);
  // After option parsing: pads every interval by `padding`, merges overlaps and builds
  // the per-contig intervals.
  // False (with the message printed) when every interval given was empty.
  [[nodiscard]] bool settleIntervals();

  // Closes the inputs (cache, handles, tables, filters, reference) in dependency order, so that
  // what their destructors do happens before the end-of-run reports.
  void closeInputs();

  // Every file the driver's options name for reading: the reference, the inputs, the
  // interval files and the read filters' files (their indexes are not listed).
  std::vector<std::string> inputFiles() const;

  // True when --shard gave at least one region.
  bool hasShards() const;
};

}  // namespace galvorin
