/*
 * Estimates the power to detect an allele at a given depth, and computes two order-based
 * statistics. For power, minAltCountForLod finds the smallest ALT count that reaches a log-odds
 * threshold, and binomialTailPower sums the chance of seeing that many. LodPowerTable stores the
 * first step per depth, as it does not depend on the allele fraction, and runs the second on each
 * query. The median and rank-sum functions stand apart from this and share no state.
 */
#include "algo/somatic/stats/somatic_stats.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "base/logmath.h"
#include "base/rank_sum.h"

namespace galvorin {

// Tries ALT counts upwards from 0, comparing the observed fraction with the same fraction capped
// at the contamination. If no count reaches the threshold, k stays -1 and fraction is left as the
// caller set it, so callers initialise it.
void minAltCountForLod(unsigned long n, int* k, double* fraction, double errorRate, double contamination,
                       double lodThreshold) {
  *k = -1;
  if (n == 0) return;
  const double e = errorRate;
  auto pRef = [e](double g) { return e * g + (1 - e) * (1 - g); };
  auto pAlt = [e](double g) { return (1 - e) * g + e * (1 - g); };
  // LOD of the count before, needed to interpolate. With a threshold of 6, previous = 5 and lod =
  // 7, fraction becomes 1 - 1/2 = 0.5: half of the outcomes with k - 1 ALT reads will count as
  // detected.
  double previous = 0;
  for (unsigned long i = 0; i <= n; ++i) {
    const double f = static_cast<double>(i) / static_cast<double>(n);
    const double f0 = f > contamination ? contamination : f;
    const double refReads = static_cast<double>(n - i), altReads = static_cast<double>(i);
    // The two models agree below the cap: LOD 0 without computing 0 * log(0).
    double lod = 0;
    if (f != f0) {
      lod = refReads * std::log10(pRef(f)) + altReads * std::log10(pAlt(f)) - refReads * std::log10(pRef(f0)) -
            altReads * std::log10(pAlt(f0));
      // (n - i) log10 P_ref(1) with e = 0 is 0 * -inf: no reference read, no term.
      if (std::isnan(lod)) {
        lod = 0;
        if (refReads > 0) lod += refReads * (std::log10(pRef(f)) - std::log10(pRef(f0)));
        if (altReads > 0) lod += altReads * (std::log10(pAlt(f)) - std::log10(pAlt(f0)));
      }
    }
    if (lod >= lodThreshold) {
      *k = static_cast<int>(i);
      *fraction = 1 - (lodThreshold - previous) / (lod - previous);
      return;
    }
    previous = lod;
  }
}

double binomialTailPower(unsigned long n, int k, double errorRate, double alleleFraction, double fraction,
                         double errorWeight) {
  if (k < 0) return 0;
  const double e = errorRate, f = alleleFraction;
  // An ALT read is a true one read correctly, or a reference read whose error, scaled by
  // errorWeight, yields this ALT.
  const double p = (1 - e) * f + errorWeight * e * (1 - f);
  const double log10p = std::log10(p);
  const int depth = static_cast<int>(n);
  double power = 0;
  for (int i = k; i <= depth; ++i) power += std::pow(10.0, log10BinomialPmf(depth, i, log10p));
  // Credits part of the count just below k. For n = 2, k = 1, p = 0.5 and fraction = 0.4 the power
  // is 0.75 + 0.4 * 0.25 = 0.85. With k = 0 there is no lower count.
  if (k > 0) power += fraction * std::pow(10.0, log10BinomialPmf(depth, k - 1, log10p));
  return power;
}

void LodPowerTable::init(int maxDepth, double errorRate, double contamination, double lodThreshold,
                         double errorWeight) {
  // Kept so that power can apply the same settings to depths beyond the table.
  errorRate_ = errorRate;
  contamination_ = contamination;
  lodThreshold_ = lodThreshold;
  errorWeight_ = errorWeight;
  const size_t size = maxDepth > 0 ? static_cast<size_t>(maxDepth) : 0;
  minAlt_.assign(size, 0);
  fraction_.assign(size, 0);
  for (size_t n = 0; n < size; ++n)
    minAltCountForLod(n, &minAlt_[n], &fraction_[n], errorRate, contamination, lodThreshold);
}

double LodPowerTable::power(int depth, double alleleFraction) const {
  if (depth < 0) return 0;
  int k = -1;
  double fraction = 0;
  if (static_cast<size_t>(depth) < minAlt_.size()) {
    k = minAlt_[depth];
    fraction = fraction_[depth];
  } else {
    // The table covers depths 0 to maxDepth - 1. A deeper one is worked out anew on each call and
    // not stored.
    minAltCountForLod(static_cast<unsigned long>(depth), &k, &fraction, errorRate_, contamination_, lodThreshold_);
  }
  return binomialTailPower(static_cast<unsigned long>(depth), k, errorRate_, alleleFraction, fraction, errorWeight_);
}

// Sorts the caller's vector in place. For 1, 2, 4, 9 the median is 3, the sorted deviations are 1,
// 1, 2, 6 and the MAD is 1.5, with no scaling to a standard deviation.
void calcMedianAndMad(std::vector<uint64_t>& values, double* median, double* mad) {
  if (values.empty()) {
    *median = -1;
    *mad = -1;
    return;
  }
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  double m;
  if (n % 2) {
    m = static_cast<double>(values[n / 2]);
  } else {
    m = static_cast<double>(static_cast<float>(values[n / 2 - 1] + values[n / 2]) * 0.5f);
  }
  std::vector<double> deviations(n);
  for (size_t i = 0; i < n; ++i) deviations[i] = std::fabs(m - static_cast<double>(values[i]));
  std::sort(deviations.begin(), deviations.end());
  *median = m;
  *mad = n % 2 ? deviations[n / 2] : (deviations[n / 2 - 1] + deviations[n / 2]) / 2;
}

double rankSumTest(const int* alternative, const std::vector<double>& x, const std::vector<double>& y) {
  // The map's ascending keys put the tie groups in rank order, each pair holding the counts from x
  // and y. For x = {1, 2} and y = {2, 3} the groups are (1, 0), (1, 1), (0, 1). Values must not be
  // NaN, which has no place in the map's ordering.
  std::map<double, std::pair<int, int>> pooled;
  for (double v : x) ++pooled[v].first;
  for (double v : y) ++pooled[v].second;
  TieGroups groups;
  groups.reserve(pooled.size());
  for (const auto& entry : pooled) groups.push_back(entry.second);
  return rankSumZ(alternative, static_cast<int>(x.size()), static_cast<int>(y.size()), groups);
}

}  // namespace galvorin
