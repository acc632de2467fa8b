// DriverParams: the driver's record of the parsed command line, read by the run
// sequence, the shard scheduler and the walkers. Filled on the main thread before any
// worker starts; read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace galvorin {

class FAHandle;
class BAMHandle;
class ReadCache;
class ReadQualCal;
class ReadFilter;
class IntervalList;
class LocusSet;

enum StealPolicyIntra : int { kIntraFirst = 0, kIntraLast = 1, kIntraRandom = 2 };
enum StealPolicyInter : int { kInterLeast = 0, kInterMost = 1, kInterRandom = 2 };

struct DriverParams {
  DriverParams();
  ~DriverParams();  // frees only what it owns (see each field)
  DriverParams(const DriverParams&) = delete;
  DriverParams& operator=(const DriverParams&) = delete;

  std::string reference;            // --reference (last one wins), empty when none
  std::vector<std::string> inputs;  // --input paths in input-index order
  int mode = -1;                    // run mode (algo/algo.h); -1 until decided
  uint32_t shardSize = 1000000;     // --traverse_param first value
  uint32_t stepSize = 1000;         // --traverse_param second value
  int32_t groupRefLen = 1000000;    // --traverse_group_ref_len (at least 1)
  int32_t groupChrNum = 10;         // --traverse_group_chr_num
  int intraPolicy = kIntraLast;
  int interPolicy = kInterRandom;
  int32_t padding = 0;              // --interval_padding

  // --interval and --shard texts in command-line order, as given.
  std::vector<std::string> intervalArgs;
  std::vector<std::string> shardArgs;
  // The --interval list (padded and merged), or null; owned until the run sequence
  // takes it (set it to null then).
  IntervalList* intervalList = nullptr;
  // Per-contig intervals of intervalList, or null; owned.
  LocusSet* intervalContigs = nullptr;
  // The --shard regions, or null; owned.
  LocusSet* shardSet = nullptr;

  int threadCount = 1;               // default: processors online
  uint32_t schedulerCapacity = 1000000;
  uint64_t schedulerMemoryCapacity = 6442450944ull;
  bool showReadCount = true;
  bool skipNoCoor = false;
  int progress = 1;

  FAHandle* ref = nullptr;            // deleted by the run sequence's teardown
  std::vector<BAMHandle*> handles;    // idem
  ReadCache* cache = nullptr;         // idem
  std::vector<ReadQualCal*> qcalTables;  // idem; entries may be null
  std::vector<ReadFilter*> filters;   // owned (deleted by the teardown, in order)
  std::map<std::string, std::string> cramReadOptions;
  std::string tempDir;                // job temporary directory ("/job<pid>" appended)
  std::string cmdline;                // full command line, for "cmdline: %s\n"
  std::string driverCmdline;          // argv[0] and the driver options only

  // Algorithm groups: [start, end) index pairs into argv, each starting at "--algo".
  std::vector<std::pair<int, int>> groups;

  // True when --shard gave at least one region.
  bool hasShards() const;
};

}  // namespace galvorin
