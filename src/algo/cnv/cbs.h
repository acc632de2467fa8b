// The numerical core of circular binary segmentation, over plain arrays of doubles:
// the arc statistics (best arc of the circle made of a segment's centred values, the
// best short arc, the analytic tail probability of a long arc, the change-point
// permutation test, the shuffle) and the sequential stopping boundary of the
// permutation test.
//
// Arcs: with partial sums S_k = x_0 + ... + x_k, the arc (i, j] covers x_{i+1} .. x_j,
// L = j - i values, and has the statistic T = n (S_j - S_i)^2 / (L (n - L)); an arc
// wrapping around the end is represented by its complement, which has the same T.
//
// Every function that draws takes the generator of its segmentation run, so runs in
// parallel never share one; the draws follow a fixed order (documented per function)
// so that a run's segments repeat exactly.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "algo/cnv/mt_random.h"

namespace galvorin {
namespace cnv {

struct MaxArc {
  int32_t i = 0;  // the arc is (i, j]
  int32_t j = 0;
  double statistic = 0;  // F, the segment statistic of the best arc
};

// Exact best arc with length in [minWidth, n - minWidth] (or the arc between the
// global extremes of S when none beats it), found by a block-pruned search.
MaxArc findMaxArc(const double* values, int32_t n, double tss, int32_t minWidth);
// The best statistic among arcs of minWidth .. kmax values and their complements;
// needs n >= kmax.
double maxShortArcStatistic(const double* values, int32_t n, double tss, int32_t minWidth, int32_t kmax);
// Approximate probability that the best long arc of n null values reaches b = sqrt(T).
double tailProbability(double b, int32_t n, double delta, int32_t gridCount, double tolerance);
// Permutation p-value of one change point between the first nL and the next nR
// values. Draws m = min(nL, nR) numbers per permutation, unless it returns early.
double changePointPValue(const double* values, int32_t nL, int32_t nR, int32_t nperm, MTRandom& random);
// In-place shuffle from the last element down; exactly n draws.
void shuffleValues(double* values, int32_t n, MTRandom& random);

// The stopping boundary for nperm permutations at level alpha with early-stop error
// eta: rows k = 1 .. floor(nperm * alpha) + 1, row k holding k increasing permutation
// counts from position k (k - 1) / 2 on. A test allowed nrej exceedances that has seen
// e of them stops as significant once np + 1 >= entry e of row nrej + 1.
class StoppingBoundary {
 public:
  StoppingBoundary(int32_t nperm, double alpha, double eta);
  int32_t rows() const { return rows_; }
  // Row k (1-based), k entries.
  const int32_t* row(int32_t k) const { return &table_[static_cast<size_t>(k) * (k - 1) / 2]; }
  const std::vector<int32_t>& table() const { return table_; }

  // What the searches of one row share across its trial errors: ln n! up to nperm for
  // the quick estimate of the distribution, and the exact distribution values already
  // computed for this row's k, by (count, exceedances).
  struct RowCache {
    std::vector<double> lnFactorial;
    std::unordered_map<uint64_t, double> exact;
    uint64_t exactCalls = 0;  // evaluations of the exact distribution (cache misses)
  };
  // One row for trial error etaTrial; returns the probability that a test crosses it
  // early when exactly k of the nperm permutations exceed. Every entry is the one the
  // exact distribution gives; without a cache every comparison uses it.
  static double fillRow(int32_t nperm, int32_t k, int32_t* row, double etaTrial, RowCache* cache = nullptr);
  // ln n! for n = 0 .. nperm, for RowCache::lnFactorial.
  static std::vector<double> lnFactorials(int32_t nperm);

  // The table of one parameter set, built once per process under a lock and shared
  // read-only afterwards.
  static std::shared_ptr<const StoppingBoundary> get(int32_t nperm, double alpha, double eta);

 private:
  int32_t rows_ = 0;
  std::vector<int32_t> table_;
};

}  // namespace cnv
}  // namespace galvorin
