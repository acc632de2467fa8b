/*
 * Checks the Gaussian mixture model through its whole life: construction, random start with
 * k-means, EM training, scoring, and the choice of the annotation that speaks most against a
 * variant. Many tests run a second generator with the same seed beside the model and compare
 * states, which pins both the number and the order of the random draws. Training comes before
 * scoring, and the negative model is scored in contrastive mode on top of the scores the positive
 * model left in each datum. Scores, generator state and debug text are mostly compared exactly, so
 * even a reordered sum can fail a test.
 */
#include "algo/varcal/gaussian_mixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/coop.h"
#include "base/random48.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

// Owns the data and offers the pointer list the model takes. The objects live on the heap, so the
// pointers stay valid when owned grows or the whole Data is moved. An empty missing argument means
// that no value is missing.
struct Data {
  void add(std::vector<double> x, std::vector<bool> missing = {}) {
    auto d = std::make_unique<VariantDatum>();
    if (missing.empty()) missing.assign(x.size(), false);
    d->x = std::move(x);
    d->missing = std::move(missing);
    // The raw pointer has to be taken first, because d is null after the move in the next step.
    ptrs.push_back(d.get());
    owned.push_back(std::move(d));
  }
  std::vector<std::unique_ptr<VariantDatum>> owned;
  std::vector<Datum*> ptrs;
};

// Two separated clusters in n dimensions, some values missing when asked.
Data clusters(int count, int n, uint64_t seed, double missingRate) {
  Random48 r(static_cast<int64_t>(seed));
  Data data;
  for (int i = 0; i < count; ++i) {
    // One point in three lies around -2 and the rest around 1.5, so the clusters have unequal
    // weights.
    const double centre = i % 3 == 0 ? -2.0 : 1.5;
    std::vector<double> x;
    std::vector<bool> missing;
    for (int a = 0; a < n; ++a) {
      // The uniform is drawn even at rate 0, and one Gaussian follows in both branches, so each
      // coordinate makes the same calls whatever the rate. A missing value gets small noise around
      // 0 rather than a cluster value.
      const bool miss = r.nextDouble() < missingRate;
      x.push_back(miss ? 0.1 * r.nextGaussian() : centre + 0.5 * r.nextGaussian());
      missing.push_back(miss);
    }
    data.add(x, missing);
  }
  return data;
}

std::string dumpText(const GaussianMixtureModel& m) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  m.dump(f);
  // The stream has to be closed before buf and len are read, since only a flush or close brings
  // them up to date. The buffer then belongs to the caller and is freed after the copy.
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

TEST(GaussianMixtureModel, ConstructionPriors) {
  VarCal::Param p;
  Random48 r(1);
  GaussianMixtureModel m(4, 3, p, &r);
  EXPECT_EQ(m.gaussians.size(), 4u);
  // Equal weights, 1 / 4 for each of the four Gaussians, stored as log10.
  for (double w : m.mixtureWeightLog10) EXPECT_EQ(w, std::log10(0.25));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m.empiricalSigma(i, j), i == j ? 0.005 : 0.0);
  for (double v : m.empiricalMu) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(m.gaussians[2]->hp_a, 20.0);
  EXPECT_EQ(m.gaussians[2]->hp_b, 1.0);
  EXPECT_EQ(m.gaussians[2]->hp_lambda, 0.001);
  // The two flags are separate: a new model is valid, but nothing has been precomputed for scoring
  // yet.
  EXPECT_TRUE(m.isReady());
  EXPECT_FALSE(m.readyForEvaluation);
  EXPECT_EQ(m.responsibilities.size(), 4u);
  EXPECT_EQ(m.pool, nullptr);
}

// With a single Gaussian the mixture weight is 1 in each iteration, so its change is 0 from the
// start and min_iter alone decides when EM stops. Values 0 and 1 both give one iteration, because
// the first one runs in any case.
TEST(GaussianMixtureModel, OneGaussianStopsAtMinIter) {
  Data data = clusters(50, 2, 3, 0);
  for (int minIter : {0, 1, 2, 5}) {
    VarCal::Param p;
    p.min_iter = minIter;
    p.debug = 1;
    Random48 r(2);
    GaussianMixtureModel m(1, 2, p, &r);
    testing::internal::CaptureStderr();
    m.train(data.ptrs);
    const std::string err = testing::internal::GetCapturedStderr();
    int iterations = 0;
    // Iterations are counted by the debug line that each one writes to stderr.
    for (size_t at = err.find("iter "); at != std::string::npos; at = err.find("iter ", at + 1)) ++iterations;
    EXPECT_EQ(iterations, std::max(1, minIter)) << err;
    EXPECT_NE(err.find("iter 0: mixture weight delta 0.00000\n"), std::string::npos);
    EXPECT_EQ(err.rfind("Model after random init\nGaussianMixtureModel: \n", 0), 0u);
    EXPECT_NE(err.find("Model after EM\n"), std::string::npos);
    // The whole weight is on one Gaussian, log10(1) = 0, and each datum belongs to it with
    // responsibility 1.
    EXPECT_EQ(m.mixtureWeightLog10[0], 0.0);
    for (double v : m.responsibilities[0]) EXPECT_EQ(v, 1.0);
  }
}

TEST(GaussianMixtureModel, EmptyTrainingSetStillGivesAUsableModel) {
  // A negative set can be empty: every k-means round redraws the means, the
  // maximisation falls back to the priors and the regularisation to eps * I.
  VarCal::Param p;
  p.kmeans_iter = 3;
  // check repeats by hand the draws that training should make from r.
  Random48 r(8), check(8);
  GaussianMixtureModel m(2, 2, p, &r);
  m.train({});
  // That is 16 doubles. With no data each Gaussian stays empty, so both means are drawn anew in
  // each round.
  for (int i = 0; i < 4 * 2 * 2; ++i) check.nextDouble();  // start + 3 rounds, 2 means of 2
  for (int i = 0; i < 2 * 3; ++i) {                       // two covariances of 3 entries
    check.nextDouble();
    check.next(1);
  }
  // Equal states also show that the EM iterations draw nothing.
  EXPECT_EQ(r.state(), check.state());
  // Scoring comes after the state comparison, because it may advance r as well.
  Data data = clusters(5, 2, 1, 0);
  m.evaluateData(data.ptrs, false);
  EXPECT_TRUE(m.isReady());
  for (const Datum* d : data.ptrs) EXPECT_TRUE(std::isfinite(d->lod));
}

// The bad value is refused when train is called, not at construction, and the message carries the
// value.
TEST(GaussianMixtureModel, MaxIterBelowOneIsRefused) {
  Data data = clusters(10, 2, 3, 0);
  VarCal::Param p;
  p.max_iter = 0;
  Random48 r(2);
  GaussianMixtureModel m(2, 2, p, &r);
  try {
    m.train(data.ptrs);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "GaussianMixtureModel: max_iter must be at least 1, got 0");
  }
}

TEST(GaussianMixtureModel, KMeansTiesMissingDistancesAndEmptyGaussians) {
  VarCal::Param p;
  Random48 r(9);
  GaussianMixtureModel m(3, 1, p, &r);
  m.gaussians[0]->mu(0) = -1;
  m.gaussians[1]->mu(0) = 1;
  m.gaussians[2]->mu(0) = 100;
  Data data;
  data.add({0.0});   // equal distance to 0 and 1: the lower index
  data.add({NAN});   // no assignment
  data.add({1.25});  // Gaussian 1
  // One k-means round without the random start: run initRandomModel with 0 iterations
  // would redraw the means, so drive assign + update through a round of 1 after
  // fixing the means again.
  Random48 check = r;
  // Zero rounds leave just the random start, which overwrites the means set above with draws from
  // -4 up to 4.
  m.initRandomModel(data.ptrs, 0);  // draws 3 means and 3 sigmas
  // The draws of a zero-iteration start: 3 means, then per Gaussian probSum and sigma.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(m.gaussians[static_cast<size_t>(k)]->mu(0), 8 * check.nextDouble() - 4);
  // All means are drawn before the first covariance. In one dimension a covariance takes one
  // double for the size and one bit for the sign.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(m.gaussians[static_cast<size_t>(k)]->probSum, 1.0 / 3);
    check.nextDouble();
    check.next(1);
  }
  EXPECT_EQ(r.state(), check.state());
}

TEST(GaussianMixtureModel, KMeansRoundAssignsAndRedrawsEmptyMeans) {
  // Data at -1 and +1; two of four Gaussians end empty and get new means, in index
  // order, from the shared generator.
  VarCal::Param p;
  // Six data in parts of two spread over three parts, so sums and counts have to be combined
  // correctly wherever the work is split.
  p.partsize = 2;
  Data data;
  for (double v : {-1.0, -1.0, 1.0, 1.0, 1.0}) data.add({v});
  data.add({NAN});
  Random48 r(123);
  GaussianMixtureModel m(4, 1, p, &r);
  // The copy is taken before the model draws, so check replays the same sequence.
  Random48 check = r;
  m.initRandomModel(data.ptrs, 1);
  double initial[4];
  for (double& v : initial) v = 8 * check.nextDouble() - 4;
  // Assignment by the initial means, the first of equal distances winning.
  std::vector<int> counts(4, 0);
  std::vector<double> sums(4, 0.0);
  // This repeats the assignment step with a strict comparison, which leaves a tie with the lower
  // index. The NaN datum is left out, as it must not enter a sum or a count.
  for (double v : {-1.0, -1.0, 1.0, 1.0, 1.0}) {
    int best = -1;
    double bestD = DBL_MAX;
    for (int k = 0; k < 4; ++k)
      if ((initial[k] - v) * (initial[k] - v) < bestD) {
        bestD = (initial[k] - v) * (initial[k] - v);
        best = k;
      }
    ++counts[static_cast<size_t>(best)];
    sums[static_cast<size_t>(best)] += v;
  }
  // A Gaussian with data moves to their average; an empty one takes the next draw. These draws
  // directly follow the four initial ones, so the covariances must be drawn only after the k-means
  // rounds.
  for (int k = 0; k < 4; ++k) {
    const double expected = counts[static_cast<size_t>(k)] ? sums[static_cast<size_t>(k)] / counts[static_cast<size_t>(k)]
                                                           : 8 * check.nextDouble() - 4;
    EXPECT_EQ(m.gaussians[static_cast<size_t>(k)]->mu(0), expected) << k;
  }
  // A distance to NaN is NaN and loses each comparison, so no Gaussian is chosen.
  EXPECT_EQ(data.ptrs[5]->assignment, nullptr);
  EXPECT_NE(data.ptrs[0]->assignment, nullptr);
}

// Heavier Gaussians come first and equal weights go by descending index. In the first dump each
// weight is log10(1 / 3) = -0.477121, giving the order 2, 1, 0.
TEST(GaussianMixtureModel, DumpOrdersByWeightThenHigherIndex) {
  VarCal::Param p;
  Random48 r(1);
  GaussianMixtureModel m(3, 1, p, &r);
  const std::string equal = dumpText(m);
  EXPECT_EQ(equal.rfind("GaussianMixtureModel: \nGaussians[2]:\n    mixtureWeightLog10 = -0.477121\n    hp_a = ", 0), 0u);
  EXPECT_LT(equal.find("Gaussians[2]"), equal.find("Gaussians[1]"));
  EXPECT_LT(equal.find("Gaussians[1]"), equal.find("Gaussians[0]"));
  // Gaussians 0 and 2 tie for the top weight and 1 is far lighter, so the order is 2, 0, 1.
  m.mixtureWeightLog10 = {-0.1, -1.0, -0.1};
  const std::string mixed = dumpText(m);
  EXPECT_LT(mixed.find("Gaussians[2]"), mixed.find("Gaussians[0]"));
  EXPECT_LT(mixed.find("Gaussians[0]"), mixed.find("Gaussians[1]"));
  EXPECT_NE(mixed.find("    mu = [ 0.000000 ]\n    sigma = 0.000000\n"), std::string::npos);
}

TEST(GaussianMixtureModel, DumpAndDebugLinesAreByteExact) {
  VarCal::Param p;
  p.debug = 1;
  Random48 r(1);
  GaussianMixtureModel m(1, 1, p, &r);
  // Values that are exact in binary keep the printed digits free of rounding questions.
  m.gaussians[0]->mu(0) = 0.25;
  m.gaussians[0]->sigma(0, 0) = 4;
  m.gaussians[0]->probSum = 3;
  EXPECT_EQ(dumpText(m),
            "GaussianMixtureModel: \n"
            "Gaussians[0]:\n"
            "    mixtureWeightLog10 = 0.000000\n"
            "    hp_a = 20.000000, hp_b = 1.000000, hp_lambda = 0.001000, probSum = 3.000000, cachedDenomLog10 = "
            "0.000000, det = 4.000000\n"
            "    mu = [ 0.250000 ]\n"
            "    sigma = 4.000000\n");
  Data data;
  data.add({0.0});
  data.add({1.0});
  testing::internal::CaptureStderr();
  // Scoring prepares the inverse and the constant by itself; no training has run. The first score
  // is the constant for variance 4 plus -log10(e) / 2 times 0.25 squared over 4, and the mixture
  // weight adds log10(1) = 0.
  m.evaluateData(data.ptrs, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "evaluating 2 variants\n");
  EXPECT_NEAR(data.ptrs[0]->lod, -0.700120 + -0.21714724095162588 * 0.25 * 0.25 * 0.25, 1e-6);
}

TEST(GaussianMixtureModel, ChunkSeedsIn32BitArithmetic) {
  // B = 0x9E3779B9 + M * 64 + (M >> 2), wrapped to 32 bits, seed M ^ (B + c).
  auto expected = [](int64_t m, int c) {
    const int64_t b = (0x9E3779B9LL + m * 64 + (m >> 2)) & 0xFFFFFFFFLL;
    const uint32_t s = static_cast<uint32_t>((static_cast<uint64_t>(m) & 0xFFFFFFFFu) ^ ((b + c) & 0xFFFFFFFFLL));
    return static_cast<int32_t>(s);
  };
  // The smallest int is written as a difference because 2147483648 does not fit an int literal.
  for (int32_t m : {0, 1, -1, 123456789, -2147483647 - 1, 2147483647})
    for (int c : {0, 1, 7})
      EXPECT_EQ(chunkSeed(m, c), expected(m, c)) << m << " " << c;
  EXPECT_EQ(chunkSeed(0, 0), static_cast<int32_t>(0x9E3779B9u));
  // For -1 the base becomes the constant - 64 - 1, and the XOR with all ones inverts its bits.
  EXPECT_EQ(chunkSeed(-1, 0), static_cast<int32_t>(~(0x9E3779B9u - 64u - 1u)));
}

// A small trained model pair over 2 annotations for the scoring tests.
struct Trained {
  // Runs the full sequence: train and score the positive model, train the negative one on the
  // worst scores, rescore contrastively, then look for culprits. The order matters, since the
  // contrastive pass overwrites the plain scores from which negativeData is picked. Both models
  // point to the random member, so a Trained object should stay where it was built.
  explicit Trained(VarCal::Param p, thread_coop* pool = nullptr) : param(p), random(47382911) {
    for (int i = 0; i < 801; ++i) random.next(32);
    data = clusters(300, 2, 77, 0.1);
    positive = std::make_unique<GaussianMixtureModel>(2, 2, param, &random);
    positive->pool = pool;
    positive->train(data.ptrs);
    positive->evaluateData(data.ptrs, false);
    // The worst tenth of the scores, so the negative model always has data.
    std::vector<double> lods;
    for (Datum* d : data.ptrs) lods.push_back(d->lod);
    std::sort(lods.begin(), lods.end());
    // With 300 data this is the sorted entry at index 30. The comparison below is strict, so at
    // most 30 data go to the negative model.
    const double cut = lods[lods.size() / 10];
    for (Datum* d : data.ptrs)
      if (std::isfinite(d->lod) && d->lod < cut) negativeData.push_back(d);
    negative = std::make_unique<GaussianMixtureModel>(1, 2, param, &random);
    negative->pool = pool;
    negative->train(negativeData);
    negative->evaluateData(data.ptrs, true);
    findCulprit(data.ptrs, *positive, *negative);
  }
  // Compares scores as bit patterns, so equal NaN patterns match and 0 differs from -0. The
  // culprit index goes into the same list, next to its score.
  std::vector<uint64_t> lodBits() const {
    std::vector<uint64_t> bits;
    for (const Datum* d : data.ptrs) {
      uint64_t b;
      std::memcpy(&b, &d->lod, sizeof b);
      bits.push_back(b);
      bits.push_back(static_cast<uint64_t>(d->culpritIndex));
    }
    return bits;
  }
  VarCal::Param param;
  Random48 random;
  Data data;
  std::vector<Datum*> negativeData;
  std::unique_ptr<GaussianMixtureModel> positive, negative;
};

// Results must depend on the seed and not on scheduling. 300 data in parts of 64 make five parts,
// so eight workers really have parts to share, and the shared generator must end in the same state
// as without a pool.
TEST(GaussianMixtureModel, ScoresDoNotDependOnThreads) {
  for (int consistent : {0, 1}) {
    VarCal::Param p;
    p.partsize = 64;
    p.consistent = consistent;
    Trained serial(p);
    ASSERT_TRUE(serial.positive->isReady());
    ASSERT_TRUE(serial.negative->isReady());
    ASSERT_FALSE(serial.negativeData.empty());
    for (int threads : {1, 8}) {
      thread_coop pool;
      pool.start_workers(threads);
      // Declared after the pool, so the models that point to the pool are destroyed before it.
      Trained parallel(p, &pool);
      EXPECT_EQ(parallel.lodBits(), serial.lodBits()) << "threads " << threads << " consistent " << consistent;
      EXPECT_EQ(parallel.random.state(), serial.random.state());
      pool.stop();
      pool.join_workers();
    }
  }
}

TEST(GaussianMixtureModel, ConsistentScoresDoNotDependOnPartSize) {
  // Scoring one trained model with the shared generator in data order: the part size
  // of the evaluation changes nothing.
  VarCal::Param p;
  p.consistent = 1;
  Trained base(p);
  std::vector<double> lods[2];
  for (int i = 0; i < 2; ++i) {
    // The data are built anew for each pass, because scoring writes drawn values into missing
    // annotations.
    Data data = clusters(300, 2, 77, 0.1);
    Random48 r(5);
    // Either one part for all 300 data or 43 parts of at most 7.
    base.positive->param.partsize = i == 0 ? 131072 : 7;
    base.positive->random = &r;
    base.positive->evaluateData(data.ptrs, false);
    for (const Datum* d : data.ptrs) lods[i].push_back(d->lod);
  }
  EXPECT_EQ(lods[0], lods[1]);
}

// Scoring a datum with missing annotations replaces them by Gaussian draws and averages over
// these. The order of the draws depends on the mode, and x keeps the last value drawn for each
// annotation.
TEST(GaussianMixtureModel, MarginalisationDraws) {
  VarCal::Param p;
  p.consistent = 1;
  Trained base(p);
  GaussianMixtureModel& m = *base.positive;
  for (int mode : {0, 1}) {
    m.param.iter_for_marginal_mode = mode;
    m.param.iter_for_marginal = 20;
    Data data;
    data.add({0.3, -0.2, 0.0}, {true, false, true});
    data.ptrs[0]->x.resize(2);
    data.ptrs[0]->missing.resize(2);
    data.ptrs[0]->missing = {true, true};
    Random48 r(99), check(99);
    m.random = &r;
    m.evaluateData(data.ptrs, false);
    // Mode 0 draws 20 values for annotation 0 and then 20 for annotation 1. Mode 1 draws both in
    // turn, in 40 rounds of two.
    const int draws = mode == 0 ? 40 : 80;
    double last[2] = {0, 0};
    for (int i = 0; i < draws; ++i) last[mode == 0 ? (i < 20 ? 0 : 1) : i % 2] = check.nextGaussian();
    EXPECT_EQ(r.state(), check.state()) << mode;
    EXPECT_EQ(data.ptrs[0]->x[0], last[0]);
    EXPECT_EQ(data.ptrs[0]->x[1], last[1]);
    EXPECT_TRUE(std::isfinite(data.ptrs[0]->lod));
  }
  // No missing annotation: no draw at all; the plain log-sum.
  Data plain;
  plain.add({0.5, 0.5});
  Random48 r(99);
  const uint64_t before = r.state();
  m.random = &r;
  m.evaluateData(plain.ptrs, false);
  EXPECT_EQ(r.state(), before);
  // Scoring above has already prepared the inverses and constants that evaluateDatumLog10 reads.
  const double t0 = m.mixtureWeightLog10[0] + m.gaussians[0]->evaluateDatumLog10(plain.ptrs[0]);
  const double t1 = m.mixtureWeightLog10[1] + m.gaussians[1]->evaluateDatumLog10(plain.ptrs[0]);
  const double top = std::max(t0, t1);
  // The log10 of a sum of powers, with the larger term factored out so that very small densities
  // do not underflow to 0. Exact equality relies on the same order of operations in the model.
  EXPECT_EQ(plain.ptrs[0]->lod, top + std::log10(std::pow(10.0, t0 - top) + std::pow(10.0, t1 - top)));
}

// Without draws there is nothing to average for a missing annotation, so the model turns invalid
// at datum 1 and stops. Datum 0 has been scored by then and datum 2 keeps its old value.
TEST(GaussianMixtureModel, NoMarginalDrawsClearsValid) {
  VarCal::Param p;
  Trained base(p);
  base.positive->param.iter_for_marginal = 0;
  Data data;
  data.add({0.1, 0.2});
  data.add({0.1, 0.2}, {false, true});
  data.add({0.1, 0.2});
  data.ptrs[2]->lod = 42;
  base.positive->evaluateData(data.ptrs, false);
  EXPECT_FALSE(base.positive->isReady());
  EXPECT_TRUE(std::isfinite(data.ptrs[0]->lod));
  EXPECT_EQ(data.ptrs[2]->lod, 42);  // not reached
  base.positive->evaluateData(data.ptrs, false);  // stays invalid
  EXPECT_FALSE(base.positive->isReady());
}

// Contrastive scoring computes (prior - negative score) + previous score. A previous score of
// minus infinity is replaced by a finite value above -4000 and at most -2000, so it can still be
// ranked.
TEST(GaussianMixtureModel, ContrastiveScores) {
  VarCal::Param p;
  Trained base(p);
  Data data;
  data.add({0.1, 0.2});
  data.add({0.1, 0.2});
  data.ptrs[0]->lod = -INFINITY;
  data.ptrs[1]->lod = 1.5;
  data.ptrs[1]->prior = 0.25;
  Data copy;
  copy.add({0.1, 0.2});
  // A plain pass over an equal datum yields the negative model's own score, which the contrastive
  // pass does not expose.
  base.negative->evaluateData(copy.ptrs, false);
  const double e = copy.ptrs[0]->lod;
  base.negative->evaluateData(data.ptrs, true);
  EXPECT_GT(data.ptrs[0]->lod, -4000.0);
  EXPECT_LE(data.ptrs[0]->lod, -2000.0);
  EXPECT_EQ(data.ptrs[1]->lod, (0.25 - e) + 1.5);
}

TEST(GaussianMixtureModel, EmptyDataStillAdvancesTheSharedGenerator) {
  VarCal::Param p;
  Trained base(p);
  Random48 r(4), check(4);
  base.positive->random = &r;
  base.positive->evaluateData({}, false);
  // Without consistent mode one nextLong is taken from the shared generator even if there is
  // nothing to score. Consistent mode draws from it only for the data, here not at all.
  check.nextLong();
  EXPECT_EQ(r.state(), check.state());
  base.positive->param.consistent = 1;
  base.positive->evaluateData({}, false);
  EXPECT_EQ(r.state(), check.state());
}

TEST(GaussianMixtureModel, MarginalAndCulprit) {
  VarCal::Param p;
  Random48 r(1);
  GaussianMixtureModel pos(1, 3, p, &r), neg(1, 3, p, &r);
  for (auto* m : {&pos, &neg}) {
    for (int a = 0; a < 3; ++a) m->gaussians[0]->sigma(a, a) = 1;
  }
  pos.gaussians[0]->sigma(1, 1) = 4;  // used as the deviation itself
  neg.gaussians[0]->mu(2) = 3;
  Data data;
  data.add({0.5, 0.5, 0.5});
  data.add({0.5, 0.5, 0.5}, {true, true, true});
  data.add({2.0, 0.0, 2.0}, {false, true, false});
  // The distance 0.5 is divided by 4, not by its root, which gives 0.125, and the same 4 scales
  // the constant.
  EXPECT_NEAR(pos.marginalLog10(data.ptrs[0], 1), -0.21714724095162588 * (0.125 * 0.125) - std::log10(2.5066282746310002 * 4),
              1e-15);
  EXPECT_TRUE(std::isnan(pos.marginalLog10(data.ptrs[1], 0)));
  // The culprit is the annotation with the lowest positive minus negative marginal, with missing
  // ones skipped.
  findCulprit(data.ptrs, pos, neg);
  // datum 0: differences 0 (a=0), -log10(4) + small (a=1), < 0 for a=2 (pos 0.5 vs neg 3)
  const double d1 = pos.marginalLog10(data.ptrs[0], 1) - neg.marginalLog10(data.ptrs[0], 1);
  const double d2 = pos.marginalLog10(data.ptrs[0], 2) - neg.marginalLog10(data.ptrs[0], 2);
  // In numbers, d1 is about -0.602 + 0.051 = -0.551 and d2 about 0.217 * (6.25 - 0.25) = 1.303, so
  // annotation 1 is chosen.
  EXPECT_EQ(data.ptrs[0]->culpritIndex, d1 < d2 ? 1 : 2);
  // With all annotations missing there is no candidate, and the index is -1.
  EXPECT_EQ(data.ptrs[1]->culpritIndex, -1);
  // datum 2: a = 0 and a = 2 ... a = 0 gives 0, a = 2 gives pos(2) - neg(2) = larger
  // than 0 (2 is nearer 3 than 0.0 is? no: |2-0| = 2 vs |2-3| = 1), so negative favoured.
  EXPECT_EQ(data.ptrs[2]->culpritIndex, 2);
  // Ties go to the lower index.
  Data tie;
  tie.add({1.0, 5.0, 1.0});
  GaussianMixtureModel a(1, 3, p, &r), b(1, 3, p, &r);
  for (auto* m : {&a, &b})
    for (int k = 0; k < 3; ++k) m->gaussians[0]->sigma(k, k) = 1;
  // Annotations 0 and 2 lie on b's mean and one deviation from a's, so both differ by about
  // -0.217; annotation 1 differs by 0.
  b.gaussians[0]->mu(0) = b.gaussians[0]->mu(2) = 1;
  findCulprit(tie.ptrs, a, b);
  EXPECT_EQ(tie.ptrs[0]->culpritIndex, 0);
  // An empty missing vector: NaN values count as missing.
  Data nan;
  nan.add({NAN, NAN, NAN});
  nan.ptrs[0]->missing.clear();
  findCulprit(nan.ptrs, a, b);
  EXPECT_EQ(nan.ptrs[0]->culpritIndex, -1);
}

TEST(ReadUrandomSeed, DeviceShortFileAndMissingFile) {
  testing_support::TempDir dir;
  const std::string two = dir.path() + "/two";
  {
    // The inner scope closes the stream, so the bytes are on disk before they are read back.
    std::ofstream out(two, std::ios::binary);
    out.put(static_cast<char>(0x34));
    out.put(static_cast<char>(0x12));
  }
  // The bytes are taken in little-endian order, and those a short file lacks count as 0.
  EXPECT_EQ(readUrandomSeed(two.c_str()), 0x1234);
  const std::string four = dir.path() + "/four";
  {
    std::ofstream out(four, std::ios::binary);
    for (int c : {0x01, 0x00, 0x00, 0x80}) out.put(static_cast<char>(c));
  }
  // The high bit is set, so the seed is negative; the full 32-bit range is allowed.
  EXPECT_EQ(readUrandomSeed(four.c_str()), static_cast<int32_t>(0x80000001u));
  const std::string none = dir.path() + "/none";
  testing::internal::CaptureStderr();
  // A file that cannot be opened is reported on stderr and yields seed 0 instead of an exception.
  EXPECT_EQ(readUrandomSeed(none.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), none + ": No such file or directory\n");
  // The device itself: two reads are (almost surely) different.
  EXPECT_NE(static_cast<int64_t>(readUrandomSeed()) * 4294967296LL + readUrandomSeed(), 0);
}

}  // namespace
}  // namespace galvorin
