// The shared somatic statistics: the LOD threshold search and power (against a direct
// binomial sum and scipy), median and MAD (against numpy), and the rank-sum test's tie
// groups and values (against scipy's Mann-Whitney U).
// The oracle is tests/integration/lib/somatic_stats_oracle.py.
#include "algo/somatic/stats/somatic_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/rank_sum.h"
#include "support/run_child.h"
#include "support/temp_dir.h"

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

// The oracle's output for `args`, with `input` on its standard input: one row of
// numbers per line.
std::vector<std::vector<double>> oracle(const std::string& args, const std::string& input = "") {
  testing_support::TempDir dir;
  const std::string in = dir.path() + "/in.txt";
  {
    std::ofstream f(in);
    f << input;
  }
  int status = 0;
  const std::string text = testing_support::runCommand(std::string("/usr/bin/python3 ") + GALVORIN_SOURCE_DIR +
                                                           "/tests/integration/lib/somatic_stats_oracle.py " + args +
                                                           " < " + in,
                                                       &status);
  EXPECT_EQ(status, 0) << args;
  return testing_support::numberRows(text);
}

// Depths 0-1100, inside and past the 1024-entry table, for this subsystem's
// parameters and a contaminated, error-weighted set.
TEST(LodPowerTable, PowerAgainstScipy) {
  struct Params {
    double e, c, t, w;
  };
  const Params sets[] = {{0.0010000000474974513, 0, 2.0, 0}, {0.001, 0.1, 4.0, 1}};
  const std::string fractions = " 0.02 0.05 0.1 0.2 0.3 0.5 0.8";
  for (const Params& ps : sets) {
    LodPowerTable t;
    t.init(1024, ps.e, ps.c, ps.t, ps.w);
    char args[256];
    std::snprintf(args, sizeof args, "power %.17g %.17g %.17g %.17g 1100", ps.e, ps.c, ps.t, ps.w);
    const auto rows = oracle(args + fractions);
    ASSERT_EQ(rows.size(), 1101u * 7);
    int checked = 0;
    for (const auto& r : rows) {
      ASSERT_EQ(r.size(), 3u);
      const int n = static_cast<int>(r[0]);
      const double got = t.power(n, r[1]);
      EXPECT_NEAR(got, r[2], 1e-9 + 1e-9 * r[2]) << "depth " << n << " fraction " << r[1] << " c " << ps.c;
      ++checked;
    }
    EXPECT_EQ(checked, 7707);
  }
}

TEST(CalcMedianAndMad, AgainstNumpy) {
  std::mt19937 rng(17);
  std::vector<std::vector<uint64_t>> sets = {{}, {5}, {1, 2, 3, 10}};
  for (int n = 1; n <= 40; ++n) {
    std::vector<uint64_t> v;
    std::uniform_int_distribution<int> d(0, n % 3 ? 150 : 9);  // some with many ties
    for (int i = 0; i < n; ++i) v.push_back(static_cast<uint64_t>(d(rng)));
    sets.push_back(v);
  }
  std::string input;
  for (const auto& v : sets) {
    for (uint64_t x : v) input += std::to_string(x) + " ";
    input += "\n";
  }
  const auto want = oracle("median", input);
  ASSERT_EQ(want.size(), sets.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    std::vector<uint64_t> v = sets[i];
    double m = 0, d = 0;
    calcMedianAndMad(v, &m, &d);
    EXPECT_EQ(m, want[i][0]) << "set " << i;
    EXPECT_EQ(d, want[i][1]) << "set " << i;
  }
}

// Exact (both samples of at most 9 values, no ties, as the exact scipy test needs) and
// the normal approximation with ties and the continuity correction.
TEST(RankSumTest, AgainstMannWhitneyU) {
  std::mt19937 rng(29);
  std::vector<std::pair<std::vector<double>, std::vector<double>>> cases;
  for (int nx = 1; nx <= 9; ++nx) {
    for (int ny : {1, 4, 9}) {
      std::vector<double> pool(static_cast<size_t>(nx + ny));
      for (size_t i = 0; i < pool.size(); ++i) pool[i] = static_cast<double>(i) + 0.5;
      std::shuffle(pool.begin(), pool.end(), rng);
      // Every third case puts x above y, so that the far tail is met too.
      if (nx % 3 == 0) std::sort(pool.begin(), pool.end(), [](double a, double b) { return a > b; });
      std::vector<double> x(pool.begin(), pool.begin() + nx), y(pool.begin() + nx, pool.end());
      cases.emplace_back(x, y);
    }
  }
  for (int n : {10, 15, 30}) {
    std::vector<double> x, y;
    std::uniform_int_distribution<int> d(0, 12);  // ties
    for (int i = 0; i < n; ++i) x.push_back(d(rng) + (n == 15 ? 4 : 0));
    for (int i = 0; i < n + 3; ++i) y.push_back(d(rng));
    cases.emplace_back(x, y);
  }
  std::string input;
  for (const auto& [x, y] : cases) {
    for (size_t i = 0; i < x.size(); ++i) input += (i ? "," : "") + std::to_string(x[i]);
    input += ";";
    for (size_t i = 0; i < y.size(); ++i) input += (i ? "," : "") + std::to_string(y[i]);
    input += "\n";
  }
  const auto want = oracle("ranksum", input);
  ASSERT_EQ(want.size(), cases.size());
  const int less = -1;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [x, y] = cases[i];
    EXPECT_NEAR(rankSumTest(&less, x, y), want[i][0], 1e-9) << "case " << i << " sizes " << x.size() << "/"
                                                              << y.size();
  }
}

}  // namespace
}  // namespace galvorin
