// How alike a middle segment is to its left and right neighbours, for deciding which
// one absorbs it: the two-sample Kolmogorov-Smirnov statistic, the median of pairwise
// differences, and the pair of scores (left, right) they give.
#pragma once

#include <cstdint>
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

// The evidence of one segment's SNP sites: the alt fraction alt / (alt + ref) of every
// site and the inverse of its cached minor fraction.
struct SiteEvidence {
  std::vector<double> altFractions;
  std::vector<double> inverseFractions;
};

// From the sites: when each of the three has at least two, the KS statistics K1 (left
// against middle) and K2 (middle against right) decide if they are clear (both near 0:
// even; differing by more than 0.05 with one below 0.95: weighted by the site counts);
// otherwise the median shifts of the inverse fractions. (-1, -1) when a segment has
// no site.
ScorePair siteScores(const SiteEvidence& left, const SiteEvidence& middle, const SiteEvidence& right);
// From the gaps between the segments (unsigned 32-bit, as positions are): the nearer
// neighbour scores higher; adjacent segments give (0.5, 0.5).
ScorePair gapScores(uint32_t leftEnd, uint32_t middleStart, uint32_t middleEnd, uint32_t rightStart);
// The first clear answer of site scores, target scores (shiftScores of the targets'
// values) and gap scores: a pair is clear when its larger score exceeds 0.55.
ScorePair firstClearScores(const ScorePair& sites, const ScorePair& targets, const ScorePair& gaps);

}  // namespace cnv
}  // namespace galvorin
