// Hybrid-selection (capture) metrics: bases on, near and off the baits, the depth and
// evenness of the targets, the bases lost by reason (duplicates, mapping quality,
// base quality, mate overlap, off target) and the projected library size.
//
// One run shares, read-only, the option values (HsMetricConfig), the merged target and
// bait maps and the target-set summary (TargetSetInfo: names, territories, genome
// size, per-target GC). Per-target depth arrays are keyed by the address of the target
// record in the shared map, so the entries of shard objects meet in merge().
//
// Reads of one object must arrive in position order on one contig: the interval scans
// resume from cursors that only move forward.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics.h"
#include "readdata/reference/interval.h"

namespace galvorin {

class Read;

struct HsMetricConfig {
  int32_t nearDistance = 250;
  int32_t minMapQual = 20;
  int32_t minBaseQual = 20;
  bool clipOverlappingReads = true;
  int32_t coverageCap = 200;  // 0 ... 32767; both histograms hold coverageCap + 1 bins
};

struct TargetSetInfo {
  std::string baitSetName;
  int64_t baitTerritory = 0;
  int64_t targetTerritory = 0;
  int64_t genomeSize = 0;
  // Per contig with targets, the GC fraction of each target, index-aligned with the
  // contig's merged target vector.
  std::map<std::string, std::vector<double>> targetGc;
};

using TargetMap = IntervalList::TargetMap;
using DepthMap = std::map<const IntervalEntry*, std::vector<int16_t>>;

// The BAIT_SET name of a bait-list path: the directory is dropped first, then the
// extension at the last '.'.
std::string baitSetNameOf(const std::string& path);
// Aligned bases of the read at or after its mate's start, counted on the left-most
// mate only (of two with one start, on the second of pair).
int32_t countOverlapBasesToClip(const Read& read);
// Lander-Waterman library size from `pairs` read pairs of which `uniquePairs` are
// distinct; 0 when there is no duplicate.
int64_t estimateLibrarySize(int64_t pairs, int64_t uniquePairs);
// The GC fraction of `n` bases (C and G in either case over all bases).
double gcFraction(const char* bases, size_t n);

class TargetMetric : public ReadMetrics {
 public:
  TargetMetric(const HsMetricConfig* config, const TargetSetInfo* info, const TargetMap* targets, int64_t targetCount,
               const TargetMap* baits, int64_t baitCount);

  void addRead(const BAMRead* read, const std::string& ref, Locus refStart) override;
  void addReadWithMate(const BAMRead* read, const BAMRead* mate, const std::string& ref, Locus refStart) override;
  // Counts one read; the metric works from the read's own mate fields. `contig`
  // names the read's contig (by default through its read group's header).
  void count(const Read& read);
  void count(const Read& read, const char* contig);
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finalize() override;
  int64_t readCount() const override { return totalReads; }

  // Intervals of `list` within `pad` of [pos, end), scanning from `cursor` on.
  static void collectOverlaps(int32_t pos, int32_t end, const std::vector<IntervalEntry>& list, int32_t& cursor,
                              int32_t pad, std::vector<const IntervalEntry*>& out);

  const HsMetricConfig* config;
  const TargetSetInfo* info;
  const TargetMap* targets;
  int64_t targetCount;
  const TargetMap* baits;
  int64_t baitCount;

  int64_t totalReads = 0;
  int64_t pfReads = 0;
  int64_t pfBases = 0;
  int64_t pfUniqueReads = 0;
  int64_t pfSelectedPairs = 0;
  int64_t pfSelectedUniquePairs = 0;
  int64_t pfUqReadsAligned = 0;
  int64_t pfUqBasesAligned = 0;
  int64_t onBaitBases = 0;
  int64_t nearBaitBases = 0;
  int64_t offBaitBases = 0;
  int64_t onTargetBases = 0;
  int64_t onTargetFromPairBases = 0;
  int64_t pfBasesAligned = 0;
  DepthMap hqCoverage;          // high-quality bases per target position
  DepthMap unfilteredCoverage;  // every on-target base of quality 3 or more
  std::vector<int64_t> baseqCounts;     // on-target bases by quality
  std::vector<int64_t> coverageCounts;  // target positions by capped depth; finalize only

  double pctPfReads = 0, pctPfUqReads = 0, pctPfUqReadsAligned = 0, pctSelectedBases = 0, pctOffBait = 0,
         onBaitVsSelected = 0, meanBaitCoverage = 0, foldEnrichment = 0, meanTargetCoverage = 0,
         zeroCvgTargetsPct = 0;
  // Base counts until finalize, fractions of pfBasesAligned after.
  double excDupe = 0, excMapq = 0, excBaseq = 0, excOverlap = 0, excOffTarget = 0;
  double fold80BasePenalty = 0;
  std::array<double, 8> pctTargetBases{};  // 1, 2, 10, 20, 30, 40, 50, 100 X
  double atDropout = 0, gcDropout = 0;

  static constexpr int16_t kMaxDepth = 32767;
  static constexpr std::array<int, 8> kThresholds{1, 2, 10, 20, 30, 40, 50, 100};

 protected:
  void computeTargetCoverage();
  void computeGcDropout();
  void debugDump() const;

 private:
  // The depth array of a target, made (zero) on first use.
  static std::vector<int16_t>& entry(DepthMap& map, const IntervalEntry* t);
  // The target and bait vectors of the read's contig, looked up once per contig.
  void selectContig(const char* contig);

  int32_t targetCursor_ = 0;
  int32_t baitCursor_ = 0;
  const char* contig_ = nullptr;
  const std::vector<IntervalEntry>* contigTargets_ = nullptr;
  const std::vector<IntervalEntry>* contigBaits_ = nullptr;
  std::vector<const IntervalEntry*> t_, b_;
  const IntervalEntry* cachedTarget_ = nullptr;
  std::vector<int16_t>* cachedUnfiltered_ = nullptr;
  std::vector<int16_t>* cachedHq_ = nullptr;
};

class HsMetric : public TargetMetric {
 public:
  using TargetMetric::TargetMetric;
  void finalize() override;
  uint32_t nType() const override { return 2; }
  void titles(std::vector<std::string>& out) const override;
  void lines(std::vector<std::vector<std::string>>& out) const override;

  // HS_PENALTY at `goal` X for a library of `librarySize` pairs; -1 when no finite
  // answer exists.
  double hsPenaltyAt(int64_t librarySize, int goal) const;

  double baitDesignEfficiency = 0;
  double pctUsableBasesOnBait = 0;
  double pctUsableBasesOnTarget = 0;
  int64_t hsLibrarySize = 0;
  std::array<double, 6> hsPenalty{};  // 10, 20, 30, 40, 50, 100 X
};

class HsMetricBuilder : public ReadMetricsFactory {
 public:
  HsMetricBuilder(std::unique_ptr<HsMetricConfig> config, std::unique_ptr<IntervalList> targetList,
                  std::unique_ptr<IntervalList> baitList, std::unique_ptr<TargetSetInfo> info);
  ReadMetrics* create() const override;

  const HsMetricConfig& config() const { return *config_; }
  const TargetSetInfo& info() const { return *info_; }

 private:
  std::unique_ptr<HsMetricConfig> config_;
  std::unique_ptr<IntervalList> targetList_;
  std::unique_ptr<IntervalList> baitList_;
  std::unique_ptr<TargetSetInfo> info_;
  const TargetMap* targets_ = nullptr;
  const TargetMap* baits_ = nullptr;
  int64_t targetCount_ = 0;
  int64_t baitCount_ = 0;
};

}  // namespace galvorin
