// Whole-genome coverage metrics (WgsMetricsAlgo): for every reference position with a
// real base, the depth of high-quality bases of usable reads, capped; what is left out
// is counted under one exclusion reason, in this order: mapping quality, duplicate,
// unpaired (whole reads, once, in the step where the read is new), base quality (per
// base), overlap with a read of the same name (per position), the cap (per position).
// Beside it, an unfiltered pileup (bases of quality above 2, at most the cap per
// position) gives the quality and depth distributions of the heterozygous-SNP
// sensitivity model.
//
// The counts of a shard travel to the merger in a WgsCoverageStats; the merged one is
// finalized once and written as one summary line and the depth histogram.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace galvorin {

class thread_coop;

struct WgsMetricsParam {
  int32_t min_map_qual = 20;
  int32_t min_base_qual = 20;
  int32_t coverage_cap = 250;
  bool include_unpaired = false;
  bool base_qual_histogram = false;
  int32_t sample_size = 10000;
};

// Depth thresholds of the PCT_xX columns.
constexpr int kWgsThresholdCount = 14;
extern const int kWgsThresholds[kWgsThresholdCount];

struct WgsCoverageStats {
  int64_t territory = 0;
  double meanCoverage = 0, sdCoverage = 0, medianCoverage = 0, madCoverage = 0;
  // Counts of excluded bases while counting, fractions of all bases after finalize.
  double excMapq = 0, excDupe = 0, excUnpaired = 0, excBaseq = 0, excOverlap = 0, excCapped = 0;
  double excTotal = 0;
  // Positions at or above each threshold; fractions of the territory after finalize.
  double pctAtLeast[kWgsThresholdCount] = {};
  double hetSnpSensitivity = 0, hetSnpQ = 0;
  std::vector<int64_t> baseQualityHistogram;
  std::vector<int64_t> unfilteredDepthHistogram;
  std::vector<int64_t> depthHistogram;

  // Zero counts, histograms empty.
  void clear();
  // Adds the counts and histograms of `other` (derived values are not merged).
  void add(const WgsCoverageStats& other);
  // Derived values in place; once. Nothing is derived without territory except the
  // exclusion fractions, which are fractions of all bases seen (0 without any).
  // `pool` (may be null) runs the sensitivity model's parallel parts.
  void finalize(const WgsMetricsParam& param, thread_coop* pool = nullptr);
  // The summary title, the summary line and the histogram table, as written after
  // the header line (no empty line at the end).
  std::string table(bool withBaseQualities) const;
};

// Expected fraction of heterozygous SNPs the data would reveal: Monte Carlo sums of
// qualities drawn from `qualities` (seeded, reproducible), detection at log-odds
// `logOdds` per depth, weighted by the binomial of alternate reads and `depths`.
// 0 when samples <= 0 or depths is empty. With a pool the draws are judged and the
// sums sorted in parallel parts; the result is the same, bit for bit, with any pool
// or none.
double estimateHetSensitivity(const std::vector<double>& qualities, const std::vector<double>& depths, int samples,
                              double logOdds, thread_coop* pool = nullptr);

// %.5g: five significant digits, plain for exponents -4..4, trailing zeros dropped.
std::string formatGeneral5(double v);

}  // namespace galvorin
