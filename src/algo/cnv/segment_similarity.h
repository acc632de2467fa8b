// How alike a middle segment is to its left and right neighbours, for deciding which
// one absorbs it: the two-sample Kolmogorov-Smirnov statistic, the median of pairwise
// differences, and the pair of scores (left, right) they give.
#pragma once

#include <utility>
#include <vector>

namespace galvorin {
namespace cnv {

// (score for merging into the left neighbour, score for the right one); (-1, -1)
// when the evidence is missing.
using ScorePair = std::pair<double, double>;

// The largest distance between the two empirical distribution functions, each
// evaluated at the other sample's points too. Equal values are told apart by their
// bit patterns (so -0.0 and 0.0 differ). An empty sample gives 0.
double ksStatistic(std::vector<double> x, std::vector<double> y);
// Median of all |x| * |y| differences x[i] - y[j]; NaN when either is empty.
double medianShift(const std::vector<double>& x, const std::vector<double>& y);
// From b = medianShift(left, middle) and c = medianShift(middle, right): the nearer
// neighbour scores higher; a middle above or below both goes wholly to the nearer.
ScorePair shiftScores(const std::vector<double>& left, const std::vector<double>& middle,
                      const std::vector<double>& right);

}  // namespace cnv
}  // namespace galvorin
