/*
 * Turns the evidence of three neighbouring segments into a pair of weights, left and right, where
 * the larger one names the neighbour that is more like the middle. siteScores compares the
 * distributions of alt fractions through ksStatistic and falls back on shiftScores, which uses
 * medians of pairwise differences; gapScores needs positions only. firstClearScores then picks
 * among the three kinds of answer. The functions keep no state.
 */
#include "algo/cnv/segment_similarity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "algo/cnv/brent_optimizer.h"
#include "algo/cnv/matrix.h"

namespace galvorin {
namespace cnv {

namespace {

// Index of key in the sorted list, or -(insertion point + 1); equal values are
// ordered by bit pattern.
int64_t search(const std::vector<double>& a, double key) {
  int64_t low = 0, high = static_cast<int64_t>(a.size()) - 1;
  while (low <= high) {
    const int64_t mid = (low + high) >> 1;
    const double v = a[static_cast<size_t>(mid)];
    if (v < key) {
      low = mid + 1;
    } else if (v > key) {
      high = mid - 1;
    } else {
      const int64_t vb = bitPattern(v), kb = bitPattern(key);
      if (vb == kb) return mid;
      if (vb < kb)
        low = mid + 1;
      else
        high = mid - 1;
    }
  }
  // The extra 1 keeps insertion point 0 (-1) apart from a match at index 0.
  return -(low + 1);
}

// D over the points of `from`, each against the distribution function of `other`.
void sweep(const std::vector<double>& from, const std::vector<double>& other, double& d) {
  const double n = static_cast<double>(from.size()), m = static_cast<double>(other.size());
  for (size_t i = 0; i < from.size(); ++i) {
    // With from {1, 3} and other {2, 4}, the value 1 gives 1/2 against 0/2 and 3 gives 2/2 against
    // 1/2, so d becomes 0.5.
    const double cdfFrom = (i + 1) / n;
    const int64_t k = search(other, from[i]);
    const double cdfOther = k >= 0 ? (k + 1) / m : (-k - 1) / m;
    const double diff = std::fabs(cdfFrom - cdfOther);
    if (diff > d) d = diff;
  }
}

}  // namespace

double ksStatistic(std::vector<double> x, std::vector<double> y) {
  // search halves a sorted list, so both copies are sorted before either sweep. With one sample
  // empty, the other's sweep computes 0/0, and a NaN difference never replaces d.
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  double d = 0;
  sweep(x, y, d);
  sweep(y, x, d);
  return d;
}

double medianShift(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.empty() || y.empty()) return std::nan("");
  std::vector<double> diff;
  diff.reserve(x.size() * y.size());
  for (double a : x)
    for (double b : y) diff.push_back(a - b);
  return median(diff.data(), static_cast<int64_t>(diff.size()), true);
}

ScorePair shiftScores(const std::vector<double>& left, const std::vector<double>& middle,
                      const std::vector<double>& right) {
  const double b = medianShift(left, middle), c = medianShift(middle, right);
  // Two zero shifts would divide 0 by 0 below.
  if (b == 0 && c == 0) return {0.5, 0.5};
  // Medians 5, 1, 3 give b = 4 and c = -2: the middle lies below both and goes to the right.
  if (b * c < 0) return std::fabs(c) > std::fabs(b) ? ScorePair{1, 0} : ScorePair{0, 1};
  // Each side is weighted by the other side's shift: b = 2 and c = 4 give 0.67 for left and 0.33
  // for right.
  return {std::fabs(c / (b + c)), std::fabs(b / (b + c))};
}

ScorePair siteScores(const SiteEvidence& left, const SiteEvidence& middle, const SiteEvidence& right) {
  if (left.altFractions.empty() || middle.altFractions.empty() || right.altFractions.empty()) return {-1, -1};
  if (left.altFractions.size() >= 2 && middle.altFractions.size() >= 2 && right.altFractions.size() >= 2) {
    const double k1 = ksStatistic(left.altFractions, middle.altFractions);
    const double k2 = ksStatistic(middle.altFractions, right.altFractions);
    if (std::fabs(k1) < 1e-8 && std::fabs(k2) < 1e-8) return {0.5, 0.5};
    if (std::fabs(k1 - k2) > 0.05 && (k1 < 0.95 || k2 < 0.95)) {
      const double nl = static_cast<double>(left.altFractions.size());
      const double nc = static_cast<double>(middle.altFractions.size());
      const double nr = static_cast<double>(right.altFractions.size());
      // K1 = 0.2 and K2 = 0.6 with equal site counts give (0.75, 0.25), as the smaller distance
      // earns the larger score.
      const double s1 = std::sqrt(nl * nc / (nl + nc)), s2 = std::sqrt(nr * nc / (nr + nc));
      const double total = k1 * s1 + k2 * s2;
      return {k2 * s2 / total, k1 * s1 / total};
    }
  }
  return shiftScores(left.inverseFractions, middle.inverseFractions, right.inverseFractions);
}

ScorePair gapScores(uint32_t leftEnd, uint32_t middleStart, uint32_t middleEnd, uint32_t rightStart) {
  // Overlapping neighbours wrap to huge gaps, as the unsigned positions do.
  const double gl = static_cast<uint32_t>(middleStart + 1 - leftEnd);
  // Touching segments have a gap of 1, not 0. Gaps of 1 on the left and 9 on the right give (0.9,
  // 0.1).
  const double gr = static_cast<uint32_t>(rightStart + 1 - middleEnd);
  return {gr / (gl + gr), gl / (gl + gr)};
}

ScorePair firstClearScores(const ScorePair& sites, const ScorePair& targets, const ScorePair& gaps) {
  // A pair of -1 or NaN fails this test as well, so missing evidence passes the decision on.
  if (std::max(sites.first, sites.second) > 0.55) return sites;
  if (std::max(targets.first, targets.second) > 0.55) return targets;
  return gaps;
}

}  // namespace cnv
}  // namespace galvorin
