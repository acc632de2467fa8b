// The shared somatic statistics: the LOD threshold search and power (against a direct
// binomial sum), median and MAD, and the rank-sum test's tie groups.
#include "algo/onco/somatic_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/rank_sum.h"

namespace galvorin {
namespace {

// The LOD of i alternate reads of n, written out independently of the search.
double lodAt(int n, int i, double e, double c) {
  const double f = static_cast<double>(i) / n, f0 = std::min(f, c);
  auto pr = [e](double g) { return e * g + (1 - e) * (1 - g); };
  auto pa = [e](double g) { return (1 - e) * g + e * (1 - g); };
  if (f <= c) return 0;
  return (n - i) * (std::log10(pr(f)) - std::log10(pr(f0))) + i * (std::log10(pa(f)) - std::log10(pa(f0)));
}

double binom(int n, int j, double p) {
  return std::exp(std::lgamma(n + 1.0) - std::lgamma(j + 1.0) - std::lgamma(n - j + 1.0) + j * std::log(p) +
                  (n - j) * std::log1p(-p));
}

TEST(LodPowerTable, ThresholdSearchEdges) {
  int k = 7;
  double w = -1;
  minAltCountForLod(0, &k, &w, 0.001, 0, 2.0);
  EXPECT_EQ(k, -1);
  EXPECT_EQ(w, -1);  // not written when nothing is found
  minAltCountForLod(1, &k, &w, 0.001, 0, 2.0);
  EXPECT_EQ(k, 1);
  EXPECT_NEAR(w, 1 - 2.0 / std::log10(0.999 / 0.001), 1e-12);
  // Below the contamination cap every LOD is 0: the count lies above c n.
  for (int n : {10, 50, 200}) {
    minAltCountForLod(n, &k, &w, 0.001, 0.1, 2.0);
    ASSERT_GT(k, 0.1 * n) << n;
    EXPECT_GE(lodAt(n, k, 0.001, 0.1), 2.0);
    EXPECT_LT(lodAt(n, k - 1, 0.001, 0.1), 2.0);
  }
  // A threshold at or below 0 is met by no alternate read at all.
  LodPowerTable t;
  t.init(64, 0.001, 0, 0, 1);
  EXPECT_EQ(t.minAltCounts()[10], 0);
  EXPECT_NEAR(t.power(10, 0.3), 1.0, 1e-12);
  t.init(64, 0.001, 0, 2.0, 1);
  EXPECT_EQ(t.power(0, 0.3), 0);
}

TEST(LodPowerTable, PowerEqualsDirectBinomialSumAndBeyondTheTable) {
  const double e = 0.0010000000474974513;
  LodPowerTable t;
  t.init(1024, e, 0.02, 6.3, 1);
  for (int n : {1, 7, 20, 60, 300, 1023, 1024, 1500}) {
    for (double f : {0.05, 0.3, 0.9}) {
      int k = -1;
      double w = 0;
      for (int i = 0; i <= n; ++i) {
        const double lod = lodAt(n, i, e, 0.02);
        if (lod >= 6.3) {
          k = i;
          const double below = i ? lodAt(n, i - 1, e, 0.02) : 0;
          w = 1 - (6.3 - below) / (lod - below);
          break;
        }
      }
      double expect = 0;
      if (k >= 0) {
        const double p = (1 - e) * f + e * (1 - f);
        for (int j = k; j <= n; ++j) expect += binom(n, j, p);
        if (k > 0) expect += w * binom(n, k - 1, p);
      }
      EXPECT_NEAR(t.power(n, f), expect, 1e-9) << n << " " << f;
    }
  }
  LodPowerTable big;
  big.init(5001, e, 0.02, 6.3, 1);
  EXPECT_DOUBLE_EQ(t.power(5000, 0.3), big.power(5000, 0.3));
}

TEST(CalcMedianAndMad, Cases) {
  struct Case {
    std::vector<uint64_t> values;
    double median, mad;
  };
  const std::vector<Case> cases = {
      {{5}, 5, 0},
      {{1, 2, 3, 10}, 2.5, 1.0},
      {{}, -1, -1},
      {{9, 1, 4}, 4, 3},
      {{7, 7, 7, 7}, 7, 0},
  };
  for (Case c : cases) {
    double m = 0, d = 0;
    calcMedianAndMad(c.values, &m, &d);
    EXPECT_EQ(m, c.median);
    EXPECT_EQ(d, c.mad);
  }
}

TEST(RankSumTest, EmptyAndTieGroups) {
  const int alt = -1;
  EXPECT_TRUE(std::isnan(rankSumTest(&alt, {1.0, 2.0}, {})));
  EXPECT_TRUE(std::isnan(rankSumTest(&alt, {}, {1.0})));
  // x = {1, 2}, y = {1}: groups (1, 1) for 1.0 and (1, 0) for 2.0.
  EXPECT_EQ(rankSumTest(&alt, {2.0, 1.0}, {1.0}), rankSumZ(&alt, 2, 1, TieGroups{{1, 1}, {1, 0}}));
  EXPECT_EQ(rankSumTest(&alt, {3.0, 3.0}, {3.0}), 0);
  // Larger samples take the normal approximation; the sign follows the shift.
  std::vector<double> x, y;
  for (int i = 0; i < 20; ++i) {
    x.push_back(10 + i);
    y.push_back(i);
  }
  EXPECT_GT(rankSumTest(&alt, x, y), 3);
  EXPECT_LT(rankSumTest(&alt, y, x), -3);
}

}  // namespace
}  // namespace galvorin
