// GC-bias metrics: 100-base windows rolled over every traversed contig, each given
// its GC percent; per percent the windows, the reads whose start falls on such a
// window, their bases and their errors, for each accumulation unit (all reads and, on
// request, each sample, library and read group, each also without duplicates).
//
// Windows are counted by the engine over the whole traversed reference, not only
// under reads: once per run, by the shard holding their start, never the window at
// contig position 0 and never one reaching the contig end. A window with more than
// four N bases has no value.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics.h"

namespace galvorin {

class Read;
struct ReadGroupRecord;

struct AccumulationUnit {
  std::string level;  // ALL_READS, SAMPLE, LIBRARY or READ_GROUP
  bool uniqueOnly = false;
  std::string value;  // the sample, library or read-group name; "All Reads"
};

// The units of a run in their printed order: all reads first (twice with
// `alsoIgnoreDuplicates`), then one per distinct sample, library and read-group name
// of `groups` for each requested level, the duplicate-free twin right after each.
std::vector<AccumulationUnit> buildUnits(const std::vector<const ReadGroupRecord*>& groups,
                                         const std::set<std::string>& levels, bool alsoIgnoreDuplicates);
// A read group's names as the units see them; "unknown" when missing.
std::string sampleName(const ReadGroupRecord* rg);
std::string libraryName(const ReadGroupRecord* rg);
std::string readGroupName(const ReadGroupRecord* rg);

// The GC percent of `window` bases from `bases`; -1 with more than four N.
int32_t windowGcPercent(const char* bases, uint32_t window);
// Mismatching aligned bases plus inserted and deleted bases of `read` within the
// reference `ref` that starts at the 0-based position `refStart`.
int countMismatchesWithInsDel(const Read* read, const std::string& ref, Locus refStart);

struct GCBiasDetail {
  int32_t gc = 0;
  int64_t windows = 0;
  int64_t readStarts = 0;
  int32_t meanBaseQuality = 0;
  double normalizedCoverage = 0;
  double errorBarWidth = 0;
};

struct GCBiasCounts {
  std::array<int64_t, 101> windowsByGc{};
  std::array<int64_t, 101> readsByGc{};
  std::array<int64_t, 101> basesByGc{};
  std::array<int64_t, 101> errorsByGc{};
  int64_t totalClusters = 0;
  int64_t alignedReads = 0;
  std::vector<GCBiasDetail> details;
  double atDropout = 0;
  double gcDropout = 0;
  std::array<double, 5> gcNc{};
};

struct GCBiasConfig {
  uint32_t windowSize = 100;
  bool alsoIgnoreDuplicates = false;
  std::set<std::string> accumLevels{"ALL_READS"};
  const std::vector<AccumulationUnit>* units = nullptr;
};

class GCBiasMetric : public ReadMetrics {
 public:
  explicit GCBiasMetric(const GCBiasConfig* config);
  // The engine counts into the metric directly; nothing hands it single reads.
  void addRead(const BAMRead* read, const std::string& ref, Locus refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finalize() override;
  uint32_t nType() const override { return 1; }
  void titles(std::vector<std::string>& out) const override;
  void lines(std::vector<std::vector<std::string>>& out) const override;
  int64_t readCount() const override { return 0; }
  void summaryTitle(std::string& out) const;
  void summaryLines(std::vector<std::string>& out) const;

  // Counts one read into every unit it belongs to; `gc` is the GC value of the
  // window it is looked up at (-1: none, or no lookup position).
  void countRead(const Read& read, int32_t gc, const std::string& ref, Locus refStart);
  void countWindow(int32_t gc) {
    for (auto& c : counts) ++c.windowsByGc[gc];
  }

  const GCBiasConfig* config;
  std::vector<GCBiasCounts> counts;
  std::vector<int32_t> hasData;
};

class GCBiasMetricMetricBuilder : public ReadMetricsFactory {
 public:
  explicit GCBiasMetricMetricBuilder(const GCBiasConfig& config) : config_(config) {}
  ReadMetrics* create() const override { return new GCBiasMetric(&config_); }
  const GCBiasConfig& config() const { return config_; }

 private:
  GCBiasConfig config_;
};

}  // namespace galvorin
