/*
 * Checks the rank-sum z score and the inverse error functions beneath it against independent
 * references. Boost supplies the inverse functions and the normal quantile; the exact path is
 * compared with a full enumeration of sample splits, the approximate path with the textbook
 * formula computed from raw values. groupsOf turns raw samples into the tie groups that rankSumZ
 * reads, while twiceU gives both references their statistic without using those groups. The
 * generators have fixed seeds, so a failing trial number can be reproduced.
 */
#include "base/rank_sum.h"

#include <gtest/gtest.h>

#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace galvorin {
namespace {

double relErr(double got, double want) {
  // The wanted value is 0 at the centre of both inverse functions, where a relative error would
  // divide by zero.
  if (want == 0) return std::fabs(got);
  return std::fabs(got - want) / std::fabs(want);
}

TEST(ErfcInv, MatchesBoostAcrossEverySeries) {
  // Points in each range: the central series, the middle, far and extreme tails, both signs.
  std::vector<double> xs;
  for (double x = 0.001; x < 2; x += 0.00731) xs.push_back(x);
  for (double e = -300; e < -2.6; e += 0.37) {
    xs.push_back(std::pow(10.0, e));
    xs.push_back(2 - std::pow(10.0, e));  // collapses to 2 below 1e-16; still checked
  }
  // 1.8 mirrors 0.2 about 1, where the inverse only changes sign: erfcInv(2 - x) = -erfcInv(x).
  xs.push_back(0.0025);
  xs.push_back(5e-16);
  xs.push_back(0.2);
  xs.push_back(1.8);
  for (double x : xs) {
    // 2 - 1e-300 rounds to exactly 2, where the inverse is infinite and a relative error would be
    // NaN, so such points are skipped.
    if (x <= 0 || x >= 2) continue;
    SCOPED_TRACE(x);
    EXPECT_LT(relErr(erfcInv(x), boost::math::erfc_inv(x)), 1e-13);
  }
}

TEST(ErfInv, MatchesBoostAndHasInfiniteLimits) {
  for (double x = -0.99999; x < 1; x += 0.00123) {
    SCOPED_TRACE(x);
    EXPECT_LT(relErr(erfInv(x), boost::math::erf_inv(x)), 1e-13);
  }
  // erfInv(x) equals erfcInv(1 - x), so 0.9975 and 0.8 correspond to the points 0.0025 and 0.2 of
  // the test above.
  for (double x : {0.9975, 0.99751, 0.999999999, 0.8, 0.80001, -0.95}) {
    SCOPED_TRACE(x);
    EXPECT_LT(relErr(erfInv(x), boost::math::erf_inv(x)), 1e-13);
  }
  EXPECT_EQ(erfInv(0), 0);
  EXPECT_EQ(erfInv(1), INFINITY);
  EXPECT_EQ(erfInv(-1), -INFINITY);
  EXPECT_TRUE(std::isnan(erfInv(1.5)));
  EXPECT_EQ(erfcInv(1), 0);
  EXPECT_EQ(erfcInv(0), INFINITY);
  EXPECT_EQ(erfcInv(2), -INFINITY);
  EXPECT_TRUE(std::isnan(erfcInv(-0.1)));
  EXPECT_NEAR(erfcInv(0.5), 0.4769362762044699, 1e-15);
  EXPECT_NEAR(erfcInv(1.5), -0.4769362762044699, 1e-15);
}

TEST(Chebyshev, SeriesAreTrimmedBelowDoublePrecision) {
  // These pairs are compared exactly, so a changed range fails here even if the inverse functions
  // stay within their tolerance.
  EXPECT_EQ(chebyshevSeriesRange(kSeriesCentral), std::make_pair(91, 116));
  EXPECT_EQ(chebyshevSeriesRange(kSeriesMiddleTail), std::make_pair(38, 57));
  EXPECT_EQ(chebyshevSeriesRange(kSeriesFarTail), std::make_pair(0, 27));
  EXPECT_EQ(chebyshevSeriesRange(kSeriesExtremeTail), std::make_pair(65, 80));
  // At t = -1 the central series is erfinv(a)/a at a = 0, that is sqrt(pi)/2.
  EXPECT_NEAR(chebyshevSeries(kSeriesCentral, -1), std::sqrt(M_PI) / 2, 1e-15);
}

// Builds the tie groups from raw samples.
TieGroups groupsOf(const std::vector<double>& a, const std::vector<double>& b) {
  // The map sorts by value, so the groups come out in ascending order, each with its count in a
  // and then in b: {1,2} against {2} gives {1,0}, {1,1}.
  std::map<double, std::pair<int, int>> m;
  for (double v : a) ++m[v].first;
  for (double v : b) ++m[v].second;
  TieGroups g;
  for (const auto& kv : m) g.push_back(kv.second);
  return g;
}

// 2 x U1 by pairwise comparison (ties count one half).
long twiceU(const std::vector<double>& a, const std::vector<double>& b) {
  // Doubling keeps ties in whole numbers, so statistics can be compared with ==. {3} against {1,3}
  // gives 2 + 1 = 3, a U of 1.5.
  long t = 0;
  for (double x : a)
    for (double y : b) t += x > y ? 2 : (x == y ? 1 : 0);
  return t;
}

// Independent exact reference: every subset of the pooled values as sample 1.
double bruteForceExactZ(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> pool(a);
  pool.insert(pool.end(), b.begin(), b.end());
  const int n = static_cast<int>(pool.size()), s1 = static_cast<int>(a.size());
  long obs = twiceU(a, b);
  long below = 0, at = 0, total = 0;
  // Each bit of mask assigns one pooled value, so the loop runs 2^n times and n has to stay small.
  for (unsigned mask = 0; mask < (1u << n); ++mask) {
    if (__builtin_popcount(mask) != s1) continue;
    std::vector<double> x, y;
    for (int i = 0; i < n; ++i) (mask >> i & 1 ? x : y).push_back(pool[i]);
    long t = twiceU(x, y);
    below += t < obs;
    at += t == obs;
    ++total;
  }
  // Splits equal to the observed one count half as much as those below it. For {1,2,3} against
  // {4,5,6}, below is 0, at is 1 and total is 20, so p is 1/20 and the quantile is taken at 1/40.
  double p = (2.0 * below + at) / total;
  return boost::math::quantile(boost::math::normal(), p / 2);
}

TEST(RankSumZ, ExactPathMatchesBruteForceEnumeration) {
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 60; ++trial) {
    int s1 = 1 + rng() % 9, s2 = 1 + rng() % 9;
    // s1 is at most 9, so s2 stays at 7 or more here and neither sample becomes empty.
    if (s1 + s2 > 16) s2 = 16 - s1;  // keeps the brute force quick
    std::vector<double> a(s1), b(s2);
    int levels = 2 + rng() % 12;  // few levels: many ties
    for (double& v : a) v = rng() % levels;
    // Every third trial shifts the second sample up by 2, which pushes the statistic towards its
    // low end.
    for (double& v : b) v = rng() % levels + (trial % 3 == 0 ? 2 : 0);
    TieGroups g = groupsOf(a, b);
    double want = bruteForceExactZ(a, b);
    double got = rankSumZ(nullptr, s1, s2, g);
    SCOPED_TRACE(::testing::Message() << "s1=" << s1 << " s2=" << s2 << " trial=" << trial);
    if (std::isinf(want))
      EXPECT_EQ(got, want);
    else
      EXPECT_NEAR(got, want, 1e-9);
  }
}

TEST(RankSumZ, SpecialCases) {
  EXPECT_TRUE(std::isnan(rankSumZ(nullptr, 0, 3, {{0, 3}})));
  EXPECT_TRUE(std::isnan(rankSumZ(nullptr, 3, 0, {{3, 0}})));
  // {1,2,3} against {4,5,6}: the lowest statistic, p = 1/20.
  TieGroups g = {{1, 0}, {1, 0}, {1, 0}, {0, 1}, {0, 1}, {0, 1}};
  // Only one of the 20 ways to choose 3 values out of 6 reaches this statistic.
  EXPECT_NEAR(rankSumZ(nullptr, 3, 3, g), boost::math::quantile(boost::math::normal(), 1.0 / 40), 1e-12);
  // Twenty tied values.
  EXPECT_EQ(rankSumZ(nullptr, 10, 10, {{10, 10}}), 0);
}

TEST(RankSumZ, NormalApproximationWithTiesAndContinuity) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 40; ++trial) {
    // Both sizes run from 10 to 39, larger than the samples enumerated above.
    int s1 = 10 + rng() % 30, s2 = 10 + rng() % 30;
    std::vector<double> a(s1), b(s2);
    for (double& v : a) v = rng() % 15;
    for (double& v : b) v = rng() % 15 + 1;
    // Reference from the raw values: U by pairs, tie term by value counts.
    double n = s1 + s2;
    std::map<double, int> counts;
    for (double v : a) ++counts[v];
    for (double v : b) ++counts[v];
    double ties = 0;
    // Adds c^3 - c for a value seen c times: 24 for three equal values, nothing for a unique one.
    for (const auto& kv : counts) ties += double(kv.second) * (double(kv.second) * kv.second - 1);
    double t = twiceU(a, b);
    double prod = double(s1) * s2;
    // Moves the statistic one step towards its mean s1 * s2; half a unit of U is 1 on the doubled
    // scale. With t = 90 and prod = 100 the numerator becomes -9.
    double c = t > prod ? 1 : (t < prod ? -1 : 0);
    // The variance of the doubled statistic is four times that of U, which turns the usual divisor
    // 12 into 3.
    double var = prod * (n + 1) * (1 - ties / (n * (n * n - 1))) / 3;
    double want = (t - prod - c) / std::sqrt(var);
    SCOPED_TRACE(trial);
    EXPECT_NEAR(rankSumZ(nullptr, s1, s2, groupsOf(a, b)), want, 1e-12);
    // A forced alternative sets the sign of the correction whatever T is.
    int alt = 1;
    EXPECT_NEAR(rankSumZ(&alt, s1, s2, groupsOf(a, b)), (t - prod - 1) / std::sqrt(var), 1e-12);
    alt = -1;
    EXPECT_NEAR(rankSumZ(&alt, s1, s2, groupsOf(a, b)), (t - prod + 1) / std::sqrt(var), 1e-12);
  }
}

}  // namespace
}  // namespace galvorin
