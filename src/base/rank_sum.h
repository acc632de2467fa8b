// The Wilcoxon rank-sum (Mann-Whitney U) z score and the inverse error function.
//
// Pure functions; the Chebyshev series of erfInv/erfcInv are trimmed once during
// static initialisation, before any other thread exists.
#pragma once

#include <utility>
#include <vector>

namespace galvorin {

// The pooled values in increasing order, grouped by equal value: one
// {count in sample 1, count in sample 2} per distinct value.
using TieGroups = std::vector<std::pair<int, int>>;

// The z score of sample 1 against sample 2 (sizes s1, s2; the groups must add up to
// them). Both samples of at most 9 values: exact, over every arrangement of the pooled
// positions (mid-p); otherwise the normal approximation with tie and continuity corrections,
// where a non-zero *alternative forces the sign of the continuity correction.
// NaN when either sample is empty; 0 when every value ties.
double rankSumZ(const int* alternative, int s1, int s2, const TieGroups& groups);

// Inverse error function on [-1, 1]: ±infinity at ±1, NaN outside.
double erfInv(double x);
// Inverse complementary error function on [0, 2]: erfcInv(x) = erfInv(1 - x) computed
// without the cancellation; +infinity at 0, -infinity at 2, NaN outside.
double erfcInv(double x);

// Series identifiers of chebyshevSeries.
enum ChebyshevSeries : int { kSeriesCentral = 0, kSeriesMiddleTail = 1, kSeriesFarTail = 2, kSeriesExtremeTail = 3 };
// Clenshaw evaluation of one (trimmed) series at t in [-1, 1].
double chebyshevSeries(int series, double t);
// {first, last} coefficient index of a series after trimming (for tests).
std::pair<int, int> chebyshevSeriesRange(int series);

}  // namespace galvorin
