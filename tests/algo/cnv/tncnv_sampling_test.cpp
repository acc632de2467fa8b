// Exponential deviates, slice sampling, slice widths, deciles and posterior
// summaries. Expected values come from tests/algo/cnv/tncnv_sampling_oracle.py (an
// independent Python implementation, numpy and scipy), which prints every table here.
#include "algo/cnv/tncnv_sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cmath>
#include <limits>
#include <vector>

#include "support/error_text.h"
#include "tncnv_test_util.h"

namespace galvorin {
namespace cnv {
namespace {

using testing_support::errorOf;
using testing_tncnv::goldenMaximise;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The chains' fixed start: seed 42 scrambled by the multiplier.
Random48 chainStart() {
  // 42 XOR 0x5DEECE66D changes only the low byte, 0x6D ^ 0x2A = 0x47, which gives the state
  // checked next. That check is an EXPECT because ASSERT macros need a function returning void.
  Random48 g(42);
  EXPECT_EQ(g.state(), 0x5DEECE647u);
  return g;
}

TEST(TncnvSampling, ExponentialTableAndFirstDeviates) {
  const std::vector<double>& q = exponentialTable();
  // An ASSERT, because q[0] and q.back() below are undefined on an empty table.
  ASSERT_FALSE(q.empty());
  EXPECT_LE(q.size(), 19u);
  EXPECT_DOUBLE_EQ(q[0], std::log(2.0));
  EXPECT_NEAR(q.back(), 1.0, 1e-15);  // the series of e^(ln 2) - 1
  // Entries are the partial sums of ln(2)^k / k!, so q[1] is 0.6931 + 0.2402 = 0.9334. The strict
  // comparison also rejects a trailing term too small to change the sum.
  for (size_t i = 1; i < q.size(); ++i) EXPECT_LT(q[i - 1], q[i]);

  // The stream itself: the oracle's first doubles and bits from the chain start.
  Random48 g = chainStart();
  EXPECT_EQ(g.nextDouble(), 0.7275636800328681);
  EXPECT_EQ(g.nextDouble(), 0.6832234717598454);
  // The two doubles above have advanced the generator, and the expected bits are counted from the
  // chain start, so it is rebuilt here.
  g = chainStart();
  const bool bits[] = {1, 0, 1, 0, 0, 1, 0, 1};
  for (bool b : bits) EXPECT_EQ(g.nextBoolean(), b);

  // The first two values can be checked by hand against the doubles above: 2 * 0.72756368 - 1 =
  // 0.45512736 and 2 * 0.68322347 - 1 = 0.36644694, both below q[0] = ln 2.
  const double expected[] = {0.4551273600657362,  0.36644694351969087, 0.9280250018905843, 0.8014611408564919,
                             0.33109790358914726, 0.19113399687836402, 1.2358133411836245, 0.9610949196199985};
  g = chainStart();
  for (double e : expected) EXPECT_DOUBLE_EQ(exponentialDeviate(g, 1.0), e);
}

// The peer: Commons Math's nextExponential over a JDK generator seeded 42, and that
// generator's own doubles and booleans (tests/algo/cnv/ExponentialPeer.java).
TEST(TncnvSampling, DeviatesAndStreamEqualCommonsMath) {
  const int n = 10000;
  // Java is given the source file itself, so there is no separate compile step.
  // GALVORIN_SOURCE_DIR has to be a string literal, since it is joined to its neighbours by
  // literal concatenation.
  const std::string cmd = "java -cp /usr/share/java/commons-math3.jar " GALVORIN_SOURCE_DIR
                          "/tests/algo/cnv/ExponentialPeer.java " +
                          std::to_string(n);
  FILE* p = popen(cmd.c_str(), "r");
  // Null means only that the pipe or the process could not be created. A missing java command
  // still gives a valid stream and shows up in the exit status from pclose.
  ASSERT_NE(p, nullptr);
  std::vector<double> peer;
  // Each line holds one number. A line of 64 characters or more would be read in pieces and
  // counted as several values, which the size check would then report.
  char line[64];
  while (std::fgets(line, sizeof line, p)) peer.push_back(std::strtod(line, nullptr));
  ASSERT_EQ(pclose(p), 0) << cmd;
  // The peer prints n deviates, then 4 doubles, then 8 booleans as 0 or 1. This count keeps every
  // index below, up to n + 11, inside the vector.
  ASSERT_EQ(peer.size(), static_cast<size_t>(n + 12));
  Random48 g = chainStart();
  int differ = 0;
  // Mismatches are exact inequalities added up as 0 or 1, so a broken generator gives one failure
  // with a count instead of up to 10000 messages.
  for (int i = 0; i < n; ++i) differ += exponentialDeviate(g, 1.0) != peer[i];
  EXPECT_EQ(differ, 0);
  // The doubles start from a fresh generator, but the booleans carry on from the state those four
  // doubles leave. The two loops must keep this order to match the peer.
  g = chainStart();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g.nextDouble(), peer[n + i]) << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g.nextBoolean() ? 1.0 : 0.0, peer[n + 4 + i]) << i;
}

TEST(TncnvSampling, ExponentialDeviateMoments) {
  Random48 g = chainStart();
  const int n = 100000;
  double sum = 0, sq = 0;
  for (int i = 0; i < n; ++i) {
    const double x = exponentialDeviate(g, 2.5);
    ASSERT_GE(x, 0);
    sum += x;
    sq += x * x;
  }
  const double mean = sum / n, var = sq / n - mean * mean;
  // Four standard errors: 2.5 / sqrt(n) for the mean, sqrt(8) 2.5^2 / sqrt(n) for the variance.
  EXPECT_NEAR(mean, 2.5, 0.032);
  // Four standard errors are 4 * 2.828 * 6.25 / 316.2 = 0.2236, rounded up to 0.23. The seed is
  // fixed, so the result is the same on each run.
  EXPECT_NEAR(var, 6.25, 0.23);
  EXPECT_NEAR(mean, 2.4962600964627732, 1e-9);  // the oracle's same 100000 draws
}

TEST(TncnvSampling, SliceChainsMatchTheOracle) {
  struct Case {
    const char* name;
    // The log density up to an additive constant: the normal leaves out its -ln(sqrt(2 pi)) term,
    // and the beta its normalising factor.
    std::function<double(double)> f;
    double lower, upper, start, width;
    std::vector<double> chain;
  };
  const std::vector<Case> cases = {
      {"normal", [](double v) { return -0.5 * v * v; }, -5, 5, 0.3, 1.0,
       {0.6496491011803363, 0.8633066568460506, -1.4058711303414437, -1.7733436792204325, -1.7167618601646533,
        1.2039670096154467}},
      {"beta(2,5)", [](double v) { return std::log(v) + 4 * std::log(1 - v); }, 0, 1, 0.5, 0.2,
       {0.18501809770734012, 0.15700088108522273, 0.10296840554070075, 0.1253952993594311, 0.2341608520120635,
        0.21027187340328493}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Random48 g = chainStart();
    double x = c.start;
    for (double e : c.chain) {
      // The copy is taken before either draw, and its result is computed while x still holds the
      // old point, so both calls see identical state and inputs. Moving it below the assignment to
      // x would compare two different steps.
      Random48 copy = g;
      const double again = sliceSample(copy, c.f, c.lower, c.upper, x, c.width);
      x = sliceSample(g, c.f, c.lower, c.upper, x, c.width);
      EXPECT_DOUBLE_EQ(x, e);
      EXPECT_EQ(x, again);  // same state, same inputs, same value
      // Equal states show that both calls consumed the same amount of the stream, which equal
      // return values alone would not.
      EXPECT_EQ(copy.state(), g.state());
    }
  }
}

// Truncated standard normal on [-5, 5] and Beta(2, 5): a long chain recovers the
// moments, and the normal chain passes a Kolmogorov-Smirnov test.
TEST(TncnvSampling, SliceChainsRecoverKnownDensities) {
  const int n = 20000;
  Random48 g = chainStart();
  std::vector<double> draws(n);
  double x = 0;
  // Each draw is stored and also becomes the next start, so this is one chain from 0 with no
  // burn-in dropped.
  for (double& d : draws) d = x = sliceSample(g, [](double v) { return -0.5 * v * v; }, -5, 5, x, 2.5);
  double sum = 0, sq = 0;
  for (double d : draws) sum += d, sq += d * d;
  EXPECT_NEAR(sum / n, 0.0, 0.04);
  EXPECT_NEAR(std::sqrt(sq / n - (sum / n) * (sum / n)), 1.0, 0.03);

  // The standard normal distribution function. Going through erfc keeps precision in the far left
  // tail, where 1 + erf would cancel. Dividing by z below rescales it to the truncated range.
  auto phi = [](double v) { return 0.5 * std::erfc(-v / std::sqrt(2.0)); };
  const double z = phi(5) - phi(-5);
  std::sort(draws.begin(), draws.end());
  double ks = 0;
  for (int i = 0; i < n; ++i) {
    const double F = (phi(draws[i]) - phi(-5)) / z;
    // The empirical distribution jumps from i / n to (i + 1) / n at the i-th sorted draw, so the
    // largest gap can lie on either side of the jump and both are tried. This relies on the sort
    // above.
    ks = std::max({ks, (i + 1.0) / n - F, F - static_cast<double>(i) / n});
  }
  // The limit is 1.358 / 141.4 = 0.0096, against a statistic of about 0.0055.
  EXPECT_LT(ks, 1.358 / std::sqrt(n));           // 5 % critical value
  EXPECT_NEAR(ks, 0.00552983019591724, 1e-9);    // scipy.stats.kstest on the oracle's chain

  g = chainStart();
  sum = sq = 0;
  x = 0.5;
  for (int i = 0; i < n; ++i) {
    x = sliceSample(g, [](double v) { return std::log(v) + 4 * std::log(1 - v); }, 0, 1, x, 0.2);
    // The log density is minus infinity at 0 and 1, so draws must stay at least 1e-10 inside the
    // bounds, the same margin the edge cases below expect for a start that is moved in.
    ASSERT_GE(x, 1e-10);
    ASSERT_LE(x, 1 - 1e-10);
    sum += x, sq += x * x;
  }
  EXPECT_NEAR(sum / n, 2.0 / 7, 0.005);
  // The variance of Beta(2, 5) is 2 * 5 / (7^2 * 8) = 0.0255, so the standard deviation is 0.1597.
  EXPECT_NEAR(std::sqrt(sq / n - (sum / n) * (sum / n)), std::sqrt(10.0 / (49 * 8)), 0.005);
}

TEST(TncnvSampling, SliceSampleEdgeCases) {
  auto normal = [](double v) { return -0.5 * v * v; };
  Random48 g = chainStart();
  // Width 0: the interval is the start point, accepted at once.
  EXPECT_EQ(sliceSample(g, normal, -5, 5, 0.25, 0), 0.25);
  // A start outside the bounds is moved just inside first.
  EXPECT_EQ(sliceSample(g, normal, -5, 5, 7, 0), 5 - 1e-10);
  EXPECT_EQ(sliceSample(g, normal, -5, 5, -9, 0), -5 + 1e-10);
  EXPECT_TRUE(std::isnan(sliceSample(g, normal, -5, 5, kNaN, 1)));

  // A NaN density accepts nothing: x, both ends and 100 candidates are evaluated,
  // and the last candidate still comes back inside the bounds.
  int calls = 0;
  const double v = sliceSample(
      g, [&](double) { ++calls; return kNaN; }, -1000, 1000, 0, 1);
  // Comparisons with NaN are false, so neither end is stepped out further and no candidate is
  // accepted: 1 + 2 + 100 = 103 evaluations.
  EXPECT_EQ(calls, 103);
  EXPECT_GE(v, -1000);
  EXPECT_LE(v, 1000);

  // The stepping-out is bounded: a flat density on a huge range evaluates at most 119 times.
  calls = 0;
  // A constant log density puts every point inside the slice, so only the bounds or a step limit
  // can stop the widening. Even doubling from 1e-6 would take about 1000 rounds to reach 1e300.
  sliceSample(g, [&](double) { ++calls; return 0.0; }, -1e300, 1e300, 0, 1e-6);
  EXPECT_LE(calls, 119);
}

TEST(TncnvSampling, SliceWidthFromCurvature) {
  struct Case {
    const char* name;
    std::function<double(double)> f;
    double x, expected, tolerance;
  };
  // Where the log density is concave, the width is 1 / sqrt(-f''): for the normal f'' = -1 / 0.09,
  // giving 0.3, and for the beta 0.1789. Only f and x are passed in, so the curvature comes from
  // evaluations of f, hence the 1e-3 tolerance on those two rows.
  const std::vector<Case> cases = {
      {"normal sd 0.3", [](double v) { return -v * v / (2 * 0.09); }, 1.0, 0.3, 1e-3},
      // Beta(2, 5) at 0.2: f'' = -1/0.04 - 4/0.64 = -31.25.
      {"beta(2,5)", [](double v) { return std::log(v) + 4 * std::log(1 - v); }, 0.2, 1 / std::sqrt(31.25), 1e-3},
      {"convex: |x| / 10", [](double v) { return v * v; }, -3.0, 0.3, 1e-15},
      {"at 0: no step", [](double v) { return -v * v; }, 0.0, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(estimateSliceWidth(c.f, c.x), c.expected, c.tolerance);
  }
}

TEST(TncnvSampling, DecilesAreWeibullPercentiles) {
  // Left unsorted, so the function has to order them itself. Decile k sits at position k (n + 1) /
  // 10: for k = 1 that is 1.2, between -1.2 and -0.4, giving -1.2 + 0.2 * 0.8 = -1.04.
  const std::vector<double> samples = {0.31, -1.2, 2.5, 0.0, 0.7, 1.1, -0.4, 3.3, 0.9, 0.05, 1.7};
  const double numpy[] = {-1.0399999999999998, -0.23999999999999988, 0.029999999999999985,
                          0.2580000000000002,  0.7,                  0.94,
                          1.3399999999999992,  2.180000000000001,    3.1400000000000006};
  const std::vector<double> d = deciles(samples);
  ASSERT_EQ(d.size(), 9u);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(d[k], numpy[k], 1e-12) << k;
  const std::vector<double> one = deciles({4.5});
  for (double v : one) EXPECT_EQ(v, 4.5);
  EXPECT_EQ(errorOf([] { deciles({}); }), "Cannot get percentile for zero-length dataset.");
}

TEST(TncnvSampling, PosteriorSummaryOfSkewedSamples) {
  // 100 Gamma(3, 1) draws rounded to 4 places (numpy default_rng(7)).
  const std::vector<double> s = {
      2.6687, 2.2436, 1.991,  2.7661, 1.9409, 3.5492, 2.8425, 2.6192, 1.0188, 0.6481, 1.0862, 2.9309, 2.5882,
      0.8672, 2.9136, 1.5519, 1.5534, 4.3873, 2.4884, 2.7722, 2.7929, 0.8541, 2.8664, 7.4488, 1.1485, 3.7236,
      3.9445, 3.9114, 1.7085, 1.9794, 1.1598, 2.3589, 5.0081, 1.5681, 0.5569, 2.5109, 3.9583, 2.1089, 6.0085,
      2.2009, 2.4743, 1.2298, 2.0059, 3.8816, 3.9138, 4.7802, 3.7373, 3.2738, 0.5326, 1.4505, 8.2685, 1.772,
      3.5555, 2.3443, 3.609,  2.5394, 1.2888, 1.4967, 2.994,  1.8133, 0.5539, 3.3041, 4.3019, 4.1031, 4.1518,
      0.862,  5.7818, 2.2439, 1.3702, 1.8747, 1.5697, 1.077,  2.4229, 2.6885, 2.168,  2.6797, 2.2063, 1.5542,
      1.7139, 3.2563, 0.9273, 1.762,  4.0558, 2.785,  3.4804, 2.44,   1.133,  1.9213, 2.6119, 1.9202, 2.2035,
      2.7031, 3.9394, 1.8482, 4.5372, 2.4434, 4.1571, 4.472,  5.9845, 4.3359};
  ASSERT_EQ(s.size(), 100u);
  double lo = 0, hi = 0, start = 0;
  int searches = 0;
  // The search is passed in as a callback, so this wrapper can record the bracket, start and
  // tolerances it receives and still hand the work to goldenMaximise. The bracket should be the
  // sample range and the start the sample mean.
  const PosteriorSummary p = posteriorSummary(
      s, 0.05, [&](const std::function<double(double)>& f, double a, double b, double x0, int32_t it, double rel,
                   double abs) {
        ++searches;
        lo = a, hi = b, start = x0;
        EXPECT_EQ(it, 100);
        EXPECT_EQ(rel, 0.01);
        EXPECT_NEAR(abs, 0.01 * (8.2685 - 0.5326), 1e-15);
        return goldenMaximise(f, a, b, x0, it, rel, abs);
      });
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(lo, 0.5326);
  EXPECT_EQ(hi, 8.2685);
  double mean = 0;
  for (double v : s) mean += v;
  EXPECT_NEAR(start, mean / 100, 1e-12);
  // scipy's bounded maximisation of the same kernel density: 2.2105723; the search's
  // own tolerance is 0.01 |x| + 0.01 (max - min) = 0.0995.
  EXPECT_NEAR(p.mode, 2.210572319299246, 0.0995);
  // Brute-force shortest window of 96 sorted samples.
  EXPECT_EQ(p.lower, 0.5326);
  // Of the five possible windows, the shortest starts at the minimum and leaves out the four
  // largest samples, 5.9845 to 8.2685, as the long tail is on the right.
  EXPECT_EQ(p.upper, 5.7818);
  // The first decile sits at position 10.1 of the sorted samples: 1.077 + 0.1 * (1.0862 - 1.077) =
  // 1.07792.
  const double numpy[] = {1.07792, 1.5522, 1.85615, 2.20194, 2.48135, 2.7409, 3.2685500000000003, 3.91332, 4.38216};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(p.deciles[k], numpy[k], 1e-12) << k;
}

TEST(TncnvSampling, PosteriorSummaryEdgeCases) {
  int searches = 0;
  const ModeSearch golden = [&](const std::function<double(double)>& f, double a, double b, double x0, int32_t it,
                                double rel, double abs) {
    ++searches;
    return goldenMaximise(f, a, b, x0, it, rel, abs);
  };
  auto expectAll = [](const PosteriorSummary& p, double v) {
    EXPECT_EQ(p.mode, v);
    EXPECT_EQ(p.lower, v);
    EXPECT_EQ(p.upper, v);
    for (double d : p.deciles) EXPECT_EQ(d, v);
  };
  {
    SCOPED_TRACE("all equal: sd 0, no search");
    expectAll(posteriorSummary({1.5, 1.5, 1.5, 1.5}, 0.05, golden), 1.5);
  }
  {
    SCOPED_TRACE("one sample: sd NaN, a one-point search");
    expectAll(posteriorSummary({-0.75}, 0.05, golden), -0.75);
  }
  // The counter runs across both blocks above: none from the equal samples and one from the single
  // sample. A block added before this line that searches would change the total.
  EXPECT_EQ(searches, 1);
  {
    SCOPED_TRACE("NaN mean: mode and interval NaN, deciles still computed");
    const PosteriorSummary p = posteriorSummary({kNaN, kNaN, kNaN}, 0.05, golden);
    EXPECT_TRUE(std::isnan(p.mode) && std::isnan(p.lower) && std::isnan(p.upper));
  }
  {
    SCOPED_TRACE("50 samples at alpha 0.05: the window holds 48");
    std::vector<double> sq;
    // Pushed in descending order, so the window is right only if the samples are sorted first. The
    // window size is floor(0.95 * 50) + 1 = 48, and the same rule gives 96 for 100 samples.
    for (int i = 49; i >= 0; --i) sq.push_back(static_cast<double>(i) * i);
    const PosteriorSummary p = posteriorSummary(sq, 0.05, golden);
    EXPECT_EQ(p.lower, 0);       // widths 47^2, 48^2 - 1, 49^2 - 4: the first is shortest
    EXPECT_EQ(p.upper, 47 * 47);
  }
  EXPECT_EQ(errorOf([&] { posteriorSummary({}, 0.05, golden); }), "Cannot get posterior for zero-length dataset.");
  // Both ends of the range are rejected as well as NaN, which a plain test for alpha <= 0 or alpha
  // >= 1 would let through.
  for (double alpha : {0.0, 1.0, -0.1, 1.5, kNaN})
    EXPECT_EQ(errorOf([&] { posteriorSummary({1, 2}, alpha, golden); }), "Alpha should be within 0 and 1.") << alpha;
}

}  // namespace
}  // namespace cnv
}  // namespace galvorin
