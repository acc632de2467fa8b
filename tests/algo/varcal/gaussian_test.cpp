/*
 * Checks the multivariate Gaussian and its Bayesian extension, from density and inverse up to
 * weighted fitting and variational preparation. The tests set mu and sigma directly or fit them
 * from weighted data, run a precompute step, and then score a datum with the cached inverse and
 * constant. That order is required, because evaluateDatumLog10 reads the cached values and not
 * sigma itself. Fits are split into parts whose sums are combined in part order, which makes
 * results independent of the pool. Most expected values are small enough to work out by hand.
 */
#include "algo/varcal/gaussian.h"

#include <gtest/gtest.h>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/coop.h"
#include "base/random48.h"

namespace galvorin {
namespace {

// Data of dimension n from rows of values.
struct Data {
  // Copies each row into a heap object of its own and marks all its values as present. ptrs only
  // borrows, so the Data object has to outlive any fit that uses it.
  explicit Data(const std::vector<std::vector<double>>& rows) {
    for (const auto& r : rows) {
      auto d = std::make_unique<Datum>();
      d->x = r;
      d->missing.assign(r.size(), false);
      ptrs.push_back(d.get());
      owned.push_back(std::move(d));
    }
  }
  std::vector<std::unique_ptr<Datum>> owned;
  std::vector<Datum*> ptrs;
};

std::string dumpText(const BayesianMultivariateGaussian& g, const char* prefix) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  g.dump(f, prefix);
  // Closing the stream completes buf and len, so the string must be built after it. The memory
  // comes from malloc and is released with free.
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// Returns the message of a std::runtime_error, or a marker text if fn returns normally. An
// exception of another type passes through and fails the test.
std::string runtimeErrorText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no std::runtime_error)";
}

TEST(MultivariateGaussian, OneDimensionalDensityAndScore) {
  MultivariateGaussian g(1);
  g.sigma(0, 0) = 4;
  EXPECT_NEAR(g.denominatorLog10(), -0.700120, 5e-7);
  // In numbers, -0.399090 - 0.301030 = -0.700120. The denominator uses half the log of the
  // determinant.
  EXPECT_DOUBLE_EQ(g.denominatorLog10(), -0.5 * kLog10TwoPi - 0.5 * std::log10(4.0));
  EXPECT_DOUBLE_EQ(g.precomputeForEvaluation(), g.denominatorLog10());
  EXPECT_EQ(g.cachedSigmaInverse(0, 0), 0.25);
  // The row pointers refer to the storage of the inverse itself, so scoring can walk the rows
  // without a copy.
  EXPECT_EQ(g.sigmaInverseRows[0], &g.cachedSigmaInverse(0, 0));
  Datum d;
  d.x = {2.0};
  // The distance 2 squared times 0.25 is 1, so just -0.217147 is added to the constant.
  EXPECT_NEAR(g.evaluateDatumLog10(&d), -0.917267, 5e-7);
  // The row pointers survive a later inverse of another sigma.
  const double* row = g.sigmaInverseRows[0];
  g.sigma(0, 0) = 2;
  g.invertSigma();
  // A later inverse writes into the same storage; reallocating it would leave the row pointers
  // dangling.
  EXPECT_EQ(g.sigmaInverseRows[0], row);
  EXPECT_DOUBLE_EQ(*row, 0.5);
  EXPECT_EQ(g.sigma(0, 0), 2);  // the inverse leaves sigma as it was
}

// The determinant of an empty matrix is 1 and its log 0, and there is no distance to add, so each
// result is 0.
TEST(MultivariateGaussian, ZeroDimensionScoresTheConstant) {
  MultivariateGaussian g(0);
  EXPECT_EQ(g.denominatorLog10(), 0.0);
  EXPECT_EQ(g.precomputeForEvaluation(), 0.0);
  Datum d;
  EXPECT_EQ(g.evaluateDatumLog10(&d), 0.0);
}

// denominatorLog10 only reports a failed factorization and goes on with a floor value, while the
// inverse throws. The term 153.826 is the same for n = 1 and n = 3, so the floor stands for the
// whole determinant and not for single pivots.
TEST(MultivariateGaussian, ZeroMatrixTakesTheFloorAndCannotBeInverted) {
  for (int n : {1, 3}) {
    MultivariateGaussian g(n);
    testing::internal::CaptureStderr();
    const double denom = g.denominatorLog10();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Cholesky factorization failed (info = 1)\n");
    EXPECT_NEAR(denom, -(n / 2.0) * kLog10TwoPi + 153.8263277842944, 1e-12);
    EXPECT_EQ(runtimeErrorText([&] { g.invertSigma(); }), "Singular matrix");
    EXPECT_EQ(runtimeErrorText([&] { g.precomputeForEvaluation(); }), "Singular matrix");
  }
}

// An exception thrown on a worker has to arrive at the caller of forEachPart. Six parts of size 1
// run on three workers, and only part 4 fails.
TEST(MultivariateGaussian, SingularMatrixInAPoolTaskReachesTheCaller) {
  thread_coop pool;
  pool.start_workers(3);
  std::vector<std::unique_ptr<MultivariateGaussian>> gs;
  for (int i = 0; i < 6; ++i) {
    gs.push_back(std::make_unique<MultivariateGaussian>(2));
    gs.back()->sigma(0, 0) = gs.back()->sigma(1, 1) = 1.0;
  }
  gs[4]->sigma(1, 1) = -1.0;  // not positive definite
  EXPECT_EQ(runtimeErrorText([&] {
              forEachPart(&pool, 6, 1, [&](int k, int, int) { gs[static_cast<size_t>(k)]->precomputeForEvaluation(); });
            }),
            "Singular matrix");
  // The workers are told to stop and are then joined, which also shows that the pool can still
  // shut down after a failed task.
  pool.stop();
  pool.join_workers();
}

TEST(MultivariateGaussian, RandomInitialisationDrawOrder) {
  const int n = 3;
  Random48 r(47382911), check(47382911);
  MultivariateGaussian g(n);
  g.initRandomMu(&r);
  // Each mean is uniform from -4 up to 4, drawn in index order.
  for (int i = 0; i < n; ++i) EXPECT_EQ(g.mu(i), 8 * check.nextDouble() - 4);
  g.initRandomSigma(&r);
  double l[3][3] = {};
  // The lower triangle of a factor is drawn column by column, each entry as a double and then a
  // sign bit. Swapping the loops would give the entries other draws. Sizes run from 0.55 up to
  // 1.8, so no diagonal entry is 0 and the product is positive definite.
  for (int c = 0; c < n; ++c)
    for (int row = c; row < n; ++row) {
      const double u = check.nextDouble();
      const bool negative = check.nextBoolean();
      l[row][c] = (1.25 * u + 0.55) * (negative ? -1 : 1);
    }
  EXPECT_EQ(r.state(), check.state());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // sigma is the factor times its transpose, summed in this order so that the values agree
      // exactly.
      double s = 0;
      for (int k = 0; k < n; ++k) s += l[i][k] * l[j][k];
      EXPECT_EQ(g.sigma(i, j), s);
    }
  // n = 1: one double and one bit, sigma the square of the entry whatever its sign.
  Random48 one(5), oneCheck(5);
  MultivariateGaussian h(1);
  h.initRandomSigma(&one);
  const double u = oneCheck.nextDouble();
  oneCheck.next(1);
  EXPECT_EQ(one.state(), oneCheck.state());
  EXPECT_EQ(h.sigma(0, 0), (1.25 * u + 0.55) * (1.25 * u + 0.55));
}

TEST(MultivariateGaussian, DistanceAndScoreOfACorrelatedGaussian) {
  MultivariateGaussian g(2);
  g.mu(0) = 1;
  g.mu(1) = -1;
  g.sigma(0, 0) = 2;
  g.sigma(0, 1) = g.sigma(1, 0) = 0.5;
  g.sigma(1, 1) = 1;
  const double x[2] = {2, 1};
  // This distance ignores sigma: 1 squared plus 2 squared.
  EXPECT_EQ(g.distanceFromMeanSquared(x), 5.0);
  g.precomputeForEvaluation();
  // det 1.75, inverse (1/1.75) [[1, -0.5], [-0.5, 2]]; d = (1, 2): q = (1 - 2 + 8) / 1.75 = 4.
  EXPECT_NEAR(g.cachedSigmaInverse(0, 1), -0.5 / 1.75, 1e-15);
  EXPECT_EQ(g.cachedSigmaInverse(0, 1), g.cachedSigmaInverse(1, 0));
  Datum d;
  d.x = {2, 1};
  EXPECT_NEAR(g.evaluateDatumLog10(&d), -kLog10TwoPi - 0.5 * std::log10(1.75) + kMinusHalfLog10E * 4, 1e-14);
  d.x = {NAN, 1};
  // Scoring does not look for missing values; a NaN coordinate makes the score NaN.
  EXPECT_TRUE(std::isnan(g.evaluateDatumLog10(&d)));
}

TEST(BayesianMultivariateGaussian, EnsurePositiveDefinite) {
  // Without weight: 1e-10 and eps * I.
  BayesianMultivariateGaussian g(3, 1.0, 0.001, 20.0);
  // A stray entry that must be gone afterwards: without weight the whole matrix is replaced, not
  // just its diagonal.
  g.sigma(0, 1) = 7;
  EXPECT_TRUE(g.ensurePositiveDefinite(1e-4));
  EXPECT_EQ(g.probSum, 1e-10);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(g.sigma(i, j), i == j ? 1e-4 : 0.0);
  // The call leaves the inverse ready as well, so no separate invertSigma is needed.
  EXPECT_NEAR(g.cachedSigmaInverse(1, 1), 1e4, 1e-8);

  // A semi-definite matrix gets eps on its diagonal until it factors.
  BayesianMultivariateGaussian h(2, 1.0, 0.001, 20.0);
  // A positive weight takes the other path, where the fitted sigma is kept and only repaired.
  h.probSum = 3;
  // All ones has determinant 0. One step gives 1.0001 squared - 1, about 0.0002, which is enough
  // to factor.
  h.sigma(0, 0) = h.sigma(0, 1) = h.sigma(1, 0) = h.sigma(1, 1) = 1.0;
  EXPECT_TRUE(h.ensurePositiveDefinite(1e-4));
  EXPECT_EQ(h.sigma(0, 0), 1.0 + 1e-4);
  EXPECT_EQ(h.sigma(0, 1), 1.0);

  // Hopeless: n attempts, then the inverse throws.
  BayesianMultivariateGaussian bad(2, 1.0, 0.001, 20.0);
  bad.probSum = 1;
  bad.sigma(0, 0) = bad.sigma(1, 1) = -1.0;
  EXPECT_EQ(runtimeErrorText([&] { bad.ensurePositiveDefinite(1e-4); }), "Singular matrix");
  // Two dimensions allow two attempts, each adding 1e-4 to the diagonal. The additions stay in
  // sigma even though the call throws.
  EXPECT_EQ(bad.sigma(0, 0), -1.0 + 2e-4);
}

TEST(BayesianMultivariateGaussian, DumpIsByteExact) {
  BayesianMultivariateGaussian g(1, 1.0, 0.001, 20.0);
  g.mu(0) = 0.5;
  g.sigma(0, 0) = 2;
  g.probSum = 0.25;
  // det is computed from sigma during the dump, while cachedDenomLog10 is still 0 because no
  // precompute has run.
  EXPECT_EQ(dumpText(g, "    "),
            "    hp_a = 20.000000, hp_b = 1.000000, hp_lambda = 0.001000, probSum = 0.250000, cachedDenomLog10 = "
            "0.000000, det = 2.000000\n"
            "    mu = [ 0.500000 ]\n"
            "    sigma = 2.000000\n");
  BayesianMultivariateGaussian h(2, 1.0, 0.001, 20.0);
  h.mu(0) = -1.5;
  h.mu(1) = 12.25;
  // Rows swapped by the LU pivot: det = -(0 - 3 * 2) ... = 0*1 - 2*3 = -6.
  h.sigma(0, 0) = 0;
  h.sigma(0, 1) = 2;
  h.sigma(1, 0) = 3;
  h.sigma(1, 1) = 1;
  // The prefix is written on each line, and on the later rows of sigma it comes after eight spaces
  // that line the values up.
  EXPECT_EQ(dumpText(h, "> "),
            "> hp_a = 20.000000, hp_b = 1.000000, hp_lambda = 0.001000, probSum = 0.000000, cachedDenomLog10 = "
            "0.000000, det = -6.000000\n"
            "> mu = [ -1.500000\t12.250000 ]\n"
            "> sigma = 0.000000\t2.000000\n"
            "        > 3.000000\t1.000000\n");
  // Values past any fixed buffer are written whole.
  BayesianMultivariateGaussian big(40, 1.0, 0.001, 20.0);
  for (int i = 0; i < 40; ++i) {
    big.mu(i) = 1e300;
    big.sigma(i, i) = 1e300;
  }
  const std::string text = dumpText(big, "");
  const size_t muStart = text.find("mu = [ ");
  const size_t muEnd = text.find('\n', muStart);
  ASSERT_NE(muEnd, std::string::npos);
  const std::string muLine = text.substr(muStart, muEnd - muStart);
  // In fixed notation 1e300 has 301 digits before the point, so the line exceeds 12000 characters.
  EXPECT_GT(muLine.size(), 40u * 300u);
  EXPECT_EQ(muLine.substr(muLine.size() - 2), " ]");
  int lines = 0;
  for (char c : text) lines += c == '\n';
  // One line of parameters, one for mu and 40 rows of sigma.
  EXPECT_EQ(lines, 42);
}

TEST(BayesianMultivariateGaussian, PartitionOfTheData) {
  EXPECT_EQ(numberOfParts(5, 2), 3);
  EXPECT_EQ(numberOfParts(4, 2), 2);
  // The results agree with (n - 1) / size + 1 in division that rounds toward zero. For no data, -1
  // / 2 is 0 and leaves one empty part, while -1 / 1 is -1 and leaves none.
  EXPECT_EQ(numberOfParts(0, 2), 1);
  EXPECT_EQ(numberOfParts(0, 1), 0);
  EXPECT_EQ(numberOfParts(1, 131072), 1);
  std::vector<std::string> seen;
  // Without a pool the parts run one after another, so the unguarded push_back is fine here. The
  // last part is cut at the data size.
  forEachPart(nullptr, 5, 2, [&](int k, int from, int to) {
    seen.push_back(std::to_string(k) + ":" + std::to_string(from) + "-" + std::to_string(to));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"0:0-2", "1:2-4", "2:4-5"}));
}

TEST(BayesianMultivariateGaussian, MaximumLikelihoodAndVariationalExamples) {
  Data data({{0.0}, {2.0}});
  const std::vector<double> ones{1.0, 1.0};
  const GaussVector m0(1, 0.0);
  const GaussMatrix s0(1, 1, 0.0);
  for (int partSize : {1, 2, 131072}) {
    BayesianMultivariateGaussian g(1, 1.0, 0.001, 20.0);
    // The last argument 1 selects the maximum likelihood fit. Points 0 and 2 have mean 1 and
    // variance (1 + 1) / 2 = 1, whatever the part size.
    g.maximizeGaussian(data.ptrs, ones, m0, s0, nullptr, 0, 0, 0, partSize, 1);
    EXPECT_EQ(g.probSum, 2.0) << partSize;
    EXPECT_EQ(g.mu(0), 1.0) << partSize;
    EXPECT_EQ(g.sigma(0, 0), 1.0) << partSize;
    EXPECT_EQ(g.hp_a, 20.0);  // ML keeps the hyper-parameters
  }
  BayesianMultivariateGaussian v(1, 1.0, 0.001, 20.0);
  // The variational fit adds the priors. With weight N = 2 and prior weight 1, dataWeight is 1 * 2
  // / (1 + 2) = 2 / 3 and the mean is pulled toward 0, to 2 / 3. sigma is the undivided scatter 2
  // plus the shrinkage 2 / 3. hp_a, hp_b and hp_lambda each grow by N.
  v.maximizeGaussian(data.ptrs, ones, m0, s0, nullptr, 1.0, 0.001, 20.0, 131072, 0);
  EXPECT_EQ(v.probSum, 2.0 + 1e-10);
  EXPECT_NEAR(v.dataWeight, 2.0 / 3.0, 1e-10);
  EXPECT_NEAR(v.shrinkageSigma(0, 0), 2.0 / 3.0, 1e-10);
  EXPECT_NEAR(v.sigma(0, 0), 2.0 + 2.0 / 3.0, 1e-10);
  EXPECT_NEAR(v.mu(0), 2.0 / 3.0, 1e-10);
  EXPECT_NEAR(v.hp_a, 22.0, 1e-9);
  EXPECT_NEAR(v.hp_b, 3.0, 1e-9);
  EXPECT_NEAR(v.hp_lambda, 2.001, 1e-9);
  // One partial sum is kept per part: a single one here, two below with part size 1.
  EXPECT_EQ(v.partProbSum.size(), 1u);

  // All components at once give the same as one at a time.
  std::vector<BayesianMultivariateGaussian*> both{new BayesianMultivariateGaussian(1, 1.0, 0.001, 20.0),
                                                  new BayesianMultivariateGaussian(1, 1.0, 0.001, 20.0)};
  const std::vector<std::vector<double>> weights{{1.0, 1.0}, {0.0, 0.0}};
  maximizeGaussians(data.ptrs, weights, both, m0, s0, nullptr, 1.0, 0.001, 20.0, 1, 0);
  EXPECT_NEAR(both[0]->sigma(0, 0), v.sigma(0, 0), 1e-15);
  EXPECT_NEAR(both[0]->mu(0), v.mu(0), 1e-15);
  // No weight at all: the floor weight and the priors.
  EXPECT_EQ(both[1]->probSum, 1e-10);
  // The floor weight 1e-10 keeps the division by the weight defined, and it is small enough to
  // leave the priors nearly unchanged.
  EXPECT_EQ(both[1]->hp_a, 20.0 + 1e-10);
  EXPECT_EQ(both[1]->hp_lambda, 0.001 + 1e-10);
  EXPECT_EQ(both[1]->mu(0), 0.0);
  EXPECT_LT(both[1]->sigma(0, 0), 1e-9);
  EXPECT_EQ(both[1]->partProbSum.size(), 2u);
  for (auto* g : both) delete g;
}

TEST(BayesianMultivariateGaussian, PartsAreCombinedInPartOrderWhateverThePool) {
  // 1000 points in 3 dimensions, partSize 64: the pool changes nothing, bit for bit.
  Random48 r(11);
  std::vector<std::vector<double>> rows;
  std::vector<std::vector<double>> weights(2);
  for (int i = 0; i < 1000; ++i) {
    rows.push_back({r.nextGaussian(), 3 * r.nextGaussian() + 1, r.nextDouble()});
    const double w = r.nextDouble();
    weights[0].push_back(w);
    weights[1].push_back(1 - w);
  }
  Data data(rows);
  const GaussVector m0(3, 0.0);
  GaussMatrix s0(3, 3, 0.0);
  for (int i = 0; i < 3; ++i) s0(i, i) = 0.005;
  // Fits both components in 16 parts and lists the results as 13 numbers each: probSum, 3 means
  // and 9 entries of sigma by rows.
  auto fit = [&](thread_coop* pool) {
    std::vector<BayesianMultivariateGaussian*> gs{new BayesianMultivariateGaussian(3, 1.0, 0.001, 20.0),
                                                  new BayesianMultivariateGaussian(3, 1.0, 0.001, 20.0)};
    maximizeGaussians(data.ptrs, weights, gs, m0, s0, pool, 1.0, 0.001, 20.0, 64, 0);
    std::vector<double> out;
    for (auto* g : gs) {
      out.push_back(g->probSum);
      for (double v : g->mu) out.push_back(v);
      for (double v : g->sigma.data()) out.push_back(v);
      delete g;
    }
    return out;
  };
  const auto serial = fit(nullptr);
  thread_coop pool;
  pool.start_workers(7);
  // Floating-point sums depend on their order, so exact equality holds only if the parts are added
  // by index and not as they finish.
  EXPECT_EQ(fit(&pool), serial);
  // One component at a time: the same sums in the same order.
  BayesianMultivariateGaussian one(3, 1.0, 0.001, 20.0);
  one.maximizeGaussian(data.ptrs, weights[0], m0, s0, &pool, 1.0, 0.001, 20.0, 64, 0);
  EXPECT_EQ(one.probSum, serial[0]);
  // By the layout above, index 2 is mu(1) and index 6 is sigma(0, 2).
  EXPECT_EQ(one.mu(1), serial[2]);
  EXPECT_EQ(one.sigma(0, 2), serial[6]);
  pool.stop();
  pool.join_workers();
}

TEST(BayesianMultivariateGaussian, EstimateFromWeights) {
  Data data({{0.0, 1.0}, {2.0, 3.0}, {4.0, -1.0}});
  BayesianMultivariateGaussian g(2, 1.0, 0.001, 20.0);
  g.hp_a = 7;
  g.estimateFromWeights(data.ptrs, {1.0, 2.0, 1.0});
  EXPECT_EQ(g.probSum, 4.0);
  // The weighted means are (0 + 4 + 4) / 4 = 2 and (1 + 6 - 1) / 4 = 1.5. sigma is divided by the
  // total weight, with no priors added.
  EXPECT_EQ(g.mu(0), 2.0);
  EXPECT_EQ(g.mu(1), 1.5);
  // sum w d d^T / 4 with d = (-2, -0.5), (0, 1.5) x2, (2, -2.5)
  EXPECT_DOUBLE_EQ(g.sigma(0, 0), (4 + 0 + 4) / 4.0);
  EXPECT_DOUBLE_EQ(g.sigma(0, 1), (1 + 0 - 5) / 4.0);
  EXPECT_EQ(g.sigma(1, 0), g.sigma(0, 1));
  EXPECT_DOUBLE_EQ(g.sigma(1, 1), (0.25 + 2 * 2.25 + 6.25) / 4.0);
  // Only weight, mean and sigma are estimated; hp_a keeps the value set before.
  EXPECT_EQ(g.hp_a, 7.0);
  BayesianMultivariateGaussian none(2, 1.0, 0.001, 20.0);
  none.estimateFromWeights(data.ptrs, {0.0, 0.0, 0.0});
  EXPECT_EQ(none.probSum, 1e-10);
  EXPECT_EQ(none.mu(0), 0.0);
}

// The expected constant is worked out from closed forms of digamma. In two dimensions hp_a = 22
// leads to the arguments 22 / 2 = 11 and 21 / 2 = 10.5. hp_b and hp_lambda share the value 3,
// which appears both in psi(3) and in the last divisor.
TEST(BayesianMultivariateGaussian, VariationalPreparation) {
  BayesianMultivariateGaussian g(2, 1.0, 0.001, 20.0);
  g.sigma(0, 0) = 2;
  g.sigma(1, 1) = 0.5;  // det 1
  g.hp_a = 22;
  g.hp_b = 3;
  g.hp_lambda = 3;
  // Exact digamma values: psi(n + 1) = H_n - gamma, psi(n + 1/2) = 2 sum_{k<=n} 1/(2k-1)
  // - gamma - 2 ln 2.
  const double gamma = 0.57721566490153286061;
  double h10 = 0, odd = 0;
  // One loop builds both sums: H_10 for psi(11) and the odd reciprocals up to 1 / 19 for
  // psi(10.5).
  for (int k = 1; k <= 10; ++k) {
    h10 += 1.0 / k;
    odd += 1.0 / (2 * k - 1);
  }
  const double psi11 = h10 - gamma;
  const double psi105 = 2 * odd - gamma - 2 * std::log(2.0);
  const double psi3 = 1.5 - gamma, psi6 = 1 + 1 / 2.0 + 1 / 3.0 + 1 / 4.0 + 1 / 5.0 - gamma;
  // The 0.0 is the natural log of the determinant 1, and 0.693 is ln 2, once per dimension. The
  // division by ln 10 in the next step turns the result into log10.
  const double l = (psi11 + psi105 - 0.0 + 2 * 0.6931471805599453) * 0.5;
  const double expected = (l + (psi3 - psi6) - 2 / (2 * 3.0)) / 2.302585092994046;
  const double got = g.precomputeForVariationalBayes(6.0);
  EXPECT_NEAR(got, expected, 1e-14);
  EXPECT_EQ(got, g.cachedDenomLog10);
  // The inverse is scaled in place: 22 * 0.5 = 11 and 22 * 2 = 44. Scoring then needs no separate
  // factor for hp_a.
  EXPECT_DOUBLE_EQ(g.cachedSigmaInverse(0, 0), 11.0);  // hp_a * sigma^-1
  EXPECT_DOUBLE_EQ(g.cachedSigmaInverse(1, 1), 44.0);
  EXPECT_EQ(g.sigmaInverseRows[1], &g.cachedSigmaInverse(1, 0));
  Datum d;
  d.x = {1.0, 0.0};
  EXPECT_NEAR(g.evaluateDatumLog10(&d), got + kMinusHalfLog10E * 11.0, 1e-13);

  // A sigma that cannot be inverted stops the preparation with the inverse's error.
  BayesianMultivariateGaussian flat(2, 1.0, 0.001, 20.0);
  EXPECT_EQ(runtimeErrorText([&] { flat.precomputeForVariationalBayes(1.0); }), "Singular matrix");
  // A digamma pole reaches the caller as Boost's error.
  BayesianMultivariateGaussian pole(1, 1.0, 0.001, 20.0);
  pole.sigma(0, 0) = 1;
  // In one dimension the digamma argument is hp_a / 2, so 0 lands on the pole.
  pole.hp_a = 0;
  EXPECT_THROW(pole.precomputeForVariationalBayes(1.0), std::exception);
  // A result past the largest double (only a subnormal argument gets there): Boost's
  // overflow error, not an infinity. Tests that ran before on this thread may have left
  // subnormals flushed to zero (the vector likelihood kernels set that mode), which
  // would turn the argument into the pole; the check runs with them kept.
#if defined(__SSE2__)
  const unsigned int csr = _mm_getcsr();
  _mm_setcsr(csr & ~0x8040u);  // FTZ and DAZ off
#endif
  // Near 0 digamma behaves like -1 / x. Half of 2e-320 gives about -1e320, beyond the largest
  // double of about 1.8e308.
  pole.hp_a = 2e-320;
  try {
    pole.precomputeForVariationalBayes(1.0);
    ADD_FAILURE() << "no overflow error";
  } catch (const std::overflow_error& e) {
    EXPECT_NE(std::string(e.what()).find("numeric overflow"), std::string::npos) << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
#if defined(__SSE2__)
  // The saved mode is put back, so later tests on this thread run as they would have without this
  // one.
  _mm_setcsr(csr);
#endif
}

}  // namespace
}  // namespace galvorin
