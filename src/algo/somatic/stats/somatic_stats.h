// Statistics that every somatic caller of this family shares: the LOD power of a
// tumor allele at a depth, the median and MAD of read offsets, and the rank-sum z of
// two samples.
//
// LOD power: at depth n the threshold search finds the least alternate count k whose
// tumor LOD (reads at the observed fraction i/n against a null fraction capped at the
// contamination) reaches the threshold, and the interpolation share of count k - 1.
// The power of a true fraction f is the binomial tail P(X >= k) plus that share of
// P(X = k - 1), X ~ Binomial(n, p) with p = (1 - e) f + w e (1 - f).
//
// Thread-safety: the table is written by init() only; power() reads it and may run on
// every walker at once. The free functions are pure.
#pragma once

#include <cstdint>
#include <vector>

namespace galvorin {

// The threshold search at depth n: writes k (-1 when no count up to n reaches the
// threshold; always -1 for n = 0) and, only when k is found, the interpolation share
// 1 - (T - LOD(k - 1)) / (LOD(k) - LOD(k - 1)) with LOD(-1) = 0.
void minAltCountForLod(unsigned long n, int* k, double* fraction, double errorRate, double contamination,
                       double lodThreshold);

// sum_{i=k..n} P(i) + fraction * P(k - 1) (the last term only for k > 0), P the
// Binomial(n, p) probabilities with p = (1 - e) f + errorWeight e (1 - f). 0 for k < 0.
double binomialTailPower(unsigned long n, int k, double errorRate, double alleleFraction, double fraction,
                         double errorWeight);

class LodPowerTable {
 public:
  void init(int maxDepth, double errorRate, double contamination, double lodThreshold, double errorWeight);
  // Depths at or beyond the table are searched on the spot with the stored settings.
  double power(int depth, double alleleFraction) const;

  double errorRate() const { return errorRate_; }
  double contamination() const { return contamination_; }
  double lodThreshold() const { return lodThreshold_; }
  double errorWeight() const { return errorWeight_; }
  const std::vector<int>& minAltCounts() const { return minAlt_; }
  const std::vector<double>& fractions() const { return fraction_; }

 private:
  double errorRate_ = 0;
  double contamination_ = 0;
  double lodThreshold_ = 0;
  double errorWeight_ = 0;
  std::vector<int> minAlt_;
  std::vector<double> fraction_;
};

// Median and median absolute deviation; both -1 for no values. Sorts `values`. An even
// count's median is the mean of the two middle values taken in single precision (exact
// below 2^24, which read offsets never reach).
void calcMedianAndMad(std::vector<uint64_t>& values, double* median, double* mad);

// The Wilcoxon rank-sum z of x against y (rankSumZ over the tie groups of the pooled
// values): NaN when either is empty, exact for at most 9 values each, else the normal
// approximation whose continuity correction follows *alternative.
double rankSumTest(const int* alternative, const std::vector<double>& x, const std::vector<double>& y);

}  // namespace galvorin
