// Arc statistics and the stopping boundary: brute force over every arc, a scipy oracle
// (cbs_oracle.py) for the tail probability and the boundary table, and the edge cases
// that decide how many numbers a test draws.
#include "algo/cnv/cbs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/hypergeometric.hpp>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/cnv/mt_random.h"
#include "support/error_text.h"
#include "support/run_child.h"

namespace galvorin {
namespace cnv {
namespace {

using testing_support::errorOf;
using testing_support::runCommand;

std::string oracle() {
  return std::string("/usr/bin/python3 ") + GALVORIN_SOURCE_DIR + "/tests/algo/cnv/cbs_oracle.py ";
}

std::vector<double> centred(std::vector<double> x, double* tss) {
  double m = 0;
  for (double v : x) m += v;
  m /= static_cast<double>(x.size());
  *tss = 0;
  for (double& v : x) v -= m, *tss += v * v;
  return x;
}

double statisticOf(double best, double tss, int n, bool strict) {
  const bool full = strict ? best + 0.0001 > tss : best + 0.0001 >= tss;
  return full ? (n - 2) * best : best / ((tss - best) / (n - 2));
}

// Every arc (i, j] with a length in [lo, hi], circular ones through their complements.
double bruteBest(const std::vector<double>& x, int lo, int hi, bool circular, int* bi, int* bj) {
  const int n = static_cast<int>(x.size());
  std::vector<double> s(n);
  double sum = 0;
  for (int k = 0; k < n; ++k) s[k] = sum += x[k];
  double best = 0;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const int len = j - i;
      const int shortLen = std::min(len, n - len);
      if (!(circular ? (shortLen >= lo && shortLen <= hi) : (len >= lo && len <= hi))) continue;
      const double t = n * (s[j] - s[i]) * (s[j] - s[i]) / (static_cast<double>(len) * (n - len));
      if (t > best) best = t, *bi = i, *bj = j;
    }
  return best;
}

TEST(CnvArcs, FindMaxArcEqualsBruteForce) {
  std::mt19937 gen(79);
  std::normal_distribution<double> noise(0, 1);
  int cases = 0;
  for (int n : {4, 7, 20, 49, 50, 51, 97, 150, 300}) {
    for (int m : {2, 3, 5}) {
      if (n < 2 * m) continue;
      for (int rep = 0; rep < 6; ++rep) {
        std::vector<double> raw(n);
        // Half the cases carry a planted step, so long and short arcs both win.
        const int a = static_cast<int>(gen() % n), b = static_cast<int>(gen() % n);
        for (int k = 0; k < n; ++k)
          raw[k] = noise(gen) + (rep % 2 && k >= std::min(a, b) && k < std::max(a, b) ? 2 : 0);
        double tss;
        const std::vector<double> x = centred(raw, &tss);
        const MaxArc arc = findMaxArc(x.data(), n, tss, m);
        // The initial arc between the global extremes of S (S_{n-1} = 0 included).
        std::vector<double> s(n);
        double sum = 0;
        for (int k = 0; k < n; ++k) s[k] = sum += x[k];
        s[n - 1] = 0;
        const int minAt = static_cast<int>(std::min_element(s.begin(), s.end()) - s.begin());
        const int maxAt = static_cast<int>(std::max_element(s.begin(), s.end()) - s.begin());
        const int g = std::abs(maxAt - minAt);
        const double initial = n * (s[maxAt] - s[minAt]) * (s[maxAt] - s[minAt]) / (static_cast<double>(g) * (n - g));
        int bi = -1, bj = -1;
        const double brute = std::max(initial, bruteBest(x, m, n - m, false, &bi, &bj));
        const double expected = statisticOf(brute, tss, n, false);
        ASSERT_NEAR(arc.statistic, expected, 1e-9 * std::max(1.0, std::fabs(expected)))
            << "n " << n << " M " << m << " rep " << rep;
        if (brute > initial * (1 + 1e-9)) {
          EXPECT_EQ(arc.i, bi) << "n " << n << " M " << m << " rep " << rep;
          EXPECT_EQ(arc.j, bj) << "n " << n << " M " << m << " rep " << rep;
        }
        ++cases;
      }
    }
  }
  EXPECT_GT(cases, 100);
}

TEST(CnvArcs, FindMaxArcEdges) {
  // Constant values: no arc, B = 0.
  std::vector<double> flat(30, 0.0);
  MaxArc arc = findMaxArc(flat.data(), 30, 0.0, 2);
  EXPECT_EQ(arc.i, 29);
  EXPECT_EQ(arc.j, 29);
  EXPECT_EQ(arc.statistic, 0.0);
  // One spike: the extremes of S are neighbours, an arc of length 1 below M = 3 that
  // no admissible arc beats; it stands, with F = (n - 2) B when it explains all.
  std::vector<double> spike(12, 0.0);
  spike[5] = 11;
  for (double& v : spike) v -= 11.0 / 12;
  double tss = 0;
  for (double v : spike) tss += v * v;
  arc = findMaxArc(spike.data(), 12, tss, 3);
  EXPECT_EQ(arc.i, 4);
  EXPECT_EQ(arc.j, 5);
  const double b = 12 * std::pow(11.0 - 11.0 / 12, 2) / 11;
  EXPECT_NEAR(arc.statistic, (12 - 2) * b, 1e-9);
}

TEST(CnvArcs, MaxShortArcEqualsBruteForce) {
  std::mt19937 gen(7979);
  std::normal_distribution<double> noise(0, 1);
  for (int n : {25, 60, 201, 333}) {
    for (int kmax : {5, 25}) {
      if (n < kmax) continue;
      for (int rep = 0; rep < 5; ++rep) {
        std::vector<double> raw(n);
        for (double& v : raw) v = noise(gen);
        if (rep % 2) raw[gen() % n] += 6;  // a short arc that wraps or not
        raw[0] += rep == 4 ? 5 : 0;        // one through the end of the values
        double tss;
        const std::vector<double> x = centred(raw, &tss);
        int bi = 0, bj = 0;
        const double brute = bruteBest(x, 2, kmax, true, &bi, &bj);
        const double expected = statisticOf(brute, tss, n, true);
        EXPECT_NEAR(maxShortArcStatistic(x.data(), n, tss, 2, kmax), expected, 1e-9 * std::max(1.0, expected))
            << "n " << n << " kmax " << kmax << " rep " << rep;
      }
    }
  }
}

TEST(CnvArcs, TailProbabilityEqualsOracle) {
  struct Case {
    double b;
    int n;
    double delta;
  };
  const std::vector<Case> cases = {{0.05, 300, 26.0 / 300}, {1.5, 300, 26.0 / 300}, {3.0, 1000, 0.026},
                                   {4.2, 250, 0.104},       {6.9, 5000, 0.0052},    {10.0, 201, 26.0 / 201}};
  std::ostringstream in;
  in.precision(17);
  for (const Case& c : cases) in << c.b << ' ' << c.n << ' ' << c.delta << " 100 1e-6\n";
  int status = 0;
  const std::string out = runCommand("printf '" + in.str() + "' | " + oracle() + "tail", &status);
  ASSERT_EQ(status, 0);
  std::istringstream lines(out);
  for (const Case& c : cases) {
    double expected = 0;
    lines >> expected;
    const double p = tailProbability(c.b, c.n, c.delta, 100, 1e-6);
    EXPECT_NEAR(p, expected, 1e-12 * std::max(1e-300, std::fabs(expected))) << "b " << c.b << " n " << c.n;
  }
}

TEST(CnvArcs, ChangePointAndShuffleDraws) {
  // A group of one returns 1 without drawing; a strong step with both groups over 9
  // values returns 0 without drawing.
  MTRandom random(25), fresh(25);
  std::vector<double> x = {1, 2, 3, 4, 5};
  EXPECT_EQ(changePointPValue(x.data(), 1, 4, 1000, random), 1.0);
  EXPECT_EQ(changePointPValue(x.data(), 4, 1, 1000, random), 1.0);
  std::vector<double> step(30, 0.0);
  for (int k = 0; k < 30; ++k) step[k] = (k >= 12 ? 5.0 : 0.0) + 0.01 * (k % 3);
  EXPECT_EQ(changePointPValue(step.data(), 12, 18, 1000, random), 0.0);
  EXPECT_EQ(random.uniform(), fresh.uniform());

  // The same strong step over 9 values still runs its permutations: m draws each,
  // and no permutation of a 9 : 21 split reaches the observed difference.
  MTRandom counted(25), shadow(25);
  std::vector<double> s9(30, 0.0);
  for (int k = 21; k < 30; ++k) s9[k] = 5.0;
  EXPECT_EQ(changePointPValue(s9.data(), 21, 9, 50, counted), 0.0);
  for (int k = 0; k < 50 * 9; ++k) shadow.uniform();
  EXPECT_EQ(counted.uniform(), shadow.uniform());

  // No difference at all: every permutation reaches it.
  std::vector<double> same(20, 1.0);
  EXPECT_EQ(changePointPValue(same.data(), 10, 10, 100, counted), 1.0);

  // One value: one draw, nothing moves. n values: n draws and a permutation.
  MTRandom a(25), b(25);
  double one = 4;
  shuffleValues(&one, 1, a);
  EXPECT_EQ(one, 4);
  b.uniform();
  EXPECT_EQ(a.uniform(), b.uniform());
  std::vector<double> v(100);
  for (int k = 0; k < 100; ++k) v[k] = k;
  shuffleValues(v.data(), 100, a);
  for (int k = 0; k < 100; ++k) b.uniform();
  EXPECT_EQ(a.uniform(), b.uniform());
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  for (int k = 0; k < 100; ++k) EXPECT_EQ(sorted[k], k);
  EXPECT_NE(v, sorted);
}

// The table's searches decide on a quick sum of the distribution and leave near ties to
// the math library's exact one; a row searched on exact values alone must come out the
// same, entry by entry, with the same crossing probability.
TEST(CnvStoppingBoundary, QuickRowsEqualExactRows) {
  struct Case {
    int nperm, k;
    double eta;
  };
  const std::vector<Case> cases = {{10000, 2, 0.05}, {10000, 37, 0.004}, {10000, 101, 0.05}, {1000, 51, 0.3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("nperm " + std::to_string(c.nperm) + " k " + std::to_string(c.k) + " eta " + std::to_string(c.eta));
    StoppingBoundary::RowCache cache;
    cache.lnFactorial = StoppingBoundary::lnFactorials(c.nperm);
    std::vector<int32_t> quick(c.k, 0), exact(c.k, 0);
    const double pQuick = StoppingBoundary::fillRow(c.nperm, c.k, quick.data(), c.eta, &cache);
    const double pExact = StoppingBoundary::fillRow(c.nperm, c.k, exact.data(), c.eta);
    EXPECT_EQ(quick, exact);
    EXPECT_EQ(pQuick, pExact);
    EXPECT_GT(pQuick, 0);
  }

  // A trial error equal to the exact probability at 500 permutations: the entry is 500
  // itself (P <= the error there, above it at 499), which only the exact value can tell.
  const int nperm = 10000, k = 30;
  const boost::math::hypergeometric_distribution<double> at500(k, 500, nperm), at499(k, 499, nperm);
  const double tie = boost::math::cdf(at500, 0u);
  ASSERT_GT(boost::math::cdf(at499, 0u), tie);
  StoppingBoundary::RowCache cache;
  cache.lnFactorial = StoppingBoundary::lnFactorials(nperm);
  std::vector<int32_t> quick(k, 0), exact(k, 0);
  StoppingBoundary::fillRow(nperm, k, quick.data(), tie, &cache);
  StoppingBoundary::fillRow(nperm, k, exact.data(), tie);
  EXPECT_EQ(quick[0], 500);
  EXPECT_EQ(quick, exact);
  EXPECT_GE(cache.exactCalls, 1u);
  EXPECT_LT(cache.exactCalls, 10u);
}

TEST(CnvStoppingBoundary, TablesEqualOracle) {
  struct Case {
    int nperm;
    double alpha, eta;
    int rows;
  };
  const std::vector<Case> cases = {
      {10000, 0.01, 0.05, 101}, {1000, 0.05, 0.05, 51}, {500, 0.001, 0.05, 1}, {2000, 0.01, 0.1, 21}};
  // The oracle runs beside the C++ build of the same tables.
  std::vector<std::future<std::string>> expected;
  for (const Case& c : cases) {
    std::ostringstream args;
    args << c.nperm << ' ' << c.alpha << ' ' << c.eta;
    expected.push_back(std::async(std::launch::async, [args = args.str()] {
      int status = 0;
      std::string out = runCommand(oracle() + "boundary " + args, &status);
      return status == 0 ? out : std::string("failed");
    }));
  }
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE("nperm " + std::to_string(c.nperm) + " alpha " + std::to_string(c.alpha));
    const std::shared_ptr<const StoppingBoundary> shared = StoppingBoundary::get(c.nperm, c.alpha, c.eta);
    const StoppingBoundary& table = *shared;
    ASSERT_EQ(table.rows(), c.rows);
    ASSERT_EQ(table.table().size(), static_cast<size_t>(c.rows) * (c.rows + 1) / 2);
    EXPECT_EQ(table.row(1)[0], c.nperm - static_cast<int>(c.nperm * c.eta));
    for (int k = 2; k <= c.rows; ++k) {
      for (int e = 1; e < k; ++e) ASSERT_LT(table.row(k)[e - 1], table.row(k)[e]) << "row " << k;
      ASSERT_LE(table.row(k)[k - 1], c.nperm);
    }
    std::istringstream out(expected[n].get());
    std::vector<int> want;
    for (int v; out >> v;) want.push_back(v);
    ASSERT_EQ(want.size(), table.table().size());
    for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(table.table()[k], want[k]) << "entry " << k;
    // One table per parameter set, shared.
    EXPECT_EQ(StoppingBoundary::get(c.nperm, c.alpha, c.eta), shared);
  }
  EXPECT_EQ(StoppingBoundary::get(10000, 0.01, 0.05)->row(1)[0], 9500);
  for (double alpha : {-0.01, 1.0, std::nan("")})
    EXPECT_NE(errorOf([&] { StoppingBoundary(1000, alpha, 0.05); }).find("CNV: alpha value"), std::string::npos)
        << alpha;
  EXPECT_NE(StoppingBoundary::get(1000, 0.05, 0.05), StoppingBoundary::get(2000, 0.01, 0.1));
}

}  // namespace
}  // namespace cnv
}  // namespace galvorin
