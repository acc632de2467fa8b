/*
 * Checks genotype enumeration, the priors, the allele-count models and the emit decision built on
 * them, mostly against values worked out a second way inside the tests. The enumeration is
 * compared with written-out orders and with a literal stepping rule. The biallelic models are
 * compared with an exact sum over genotype configurations, and the multi-allelic ones with a
 * rebuild from collapsed biallelic runs. The models take per-sample log10 likelihoods plus priors
 * sized by chromosome count and fill a result; the engine turns that result into a return code, a
 * QUAL and zero lengths for dropped ALTs.
 */
#include "algo/vcall/allele_count.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "algo/calling/vcalgo.h"
#include "base/logmath.h"
#include "readdata/vcf/vcf_cache.h"
#include "support/error_text.h"
#include "support/run_child.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::errorOf;

// A caller with nothing but the shared settings, for an engine to run the models on.
class ModelHost : public VariantCallAlgo {
 public:
  ModelHost() : VariantCallAlgo(nullptr, "_ModelHost") {}
  // The tests build their ModelEngine directly from this host's address, so there is nothing for
  // the factory to return.
  Algo::Engine* createEngine(RunContext*, int) override { return nullptr; }
};

// An engine that processes nothing: the models and the emit decision only.
class ModelEngine : public VariantCallAlgo::Engine {
 public:
  using Engine::Engine;
  // The tests call calcAlleleCounts and the priors directly and feed no loci through here.
  void process(Locus, Locus) override {}
};

// An empty gl list stands for a sample without data. The length is not checked against the ploidy,
// so a biallelic caller has to pass ploidy + 1 values itself.
GenotypeLikelihoods sample(int ploidy, std::vector<double> gl) {
  GenotypeLikelihoods s;
  s.ploidy = ploidy;
  s.gl = std::move(gl);
  return s;
}

// Writes each allele number as often as it is counted, lowest first: counts {1, 0, 1} give "0/2"
// and {0, 2, 0} give "1/1".
std::string genotypeText(const GenotypeIndex& g) {
  std::string t;
  for (size_t a = 0; a < g.counts.size(); ++a)
    for (int c = 0; c < g.counts[a]; ++c) t += (t.empty() ? "" : "/") + std::to_string(a);
  return t;
}

// Walks every genotype with next() and, at each stop, checks that recalc() finds the same index
// from the counts alone and that the walk can go on from there.
TEST(GenotypeIndexTest, EnumeratesInVcfOrderAndCountsGenotypes) {
  struct Case {
    int alts, ploidy;
    std::vector<std::string> order;
  } cases[] = {
      {2, 2, {"0/0", "0/1", "1/1", "0/2", "1/2", "2/2"}},
      {1, 3, {"0/0/0", "0/0/1", "0/1/1", "1/1/1"}},
      {2, 1, {"0", "1", "2"}},
      {3, 2, {"0/0", "0/1", "1/1", "0/2", "1/2", "2/2", "0/3", "1/3", "2/3", "3/3"}},
  };
  for (const Case& c : cases) {
    GenotypeIndex g(c.alts, c.ploidy);
    std::vector<std::string> got;
    do {
      // Compared before the push, while got.size() is still the number of genotypes already
      // passed, which is the zero-based index.
      EXPECT_EQ(g.index, static_cast<int>(got.size()));
      got.push_back(genotypeText(g));
      GenotypeIndex again(c.alts, c.ploidy);
      again.counts = g.counts;
      // Spoils the index so that a recalc() that left it untouched would be noticed.
      again.index = -1;
      again.recalc();
      EXPECT_EQ(again.index, g.index) << got.back();
      // A recalculated walk steps on exactly like the one it was copied from.
      GenotypeIndex ahead = g;
      // Steps a copy, because g itself must stay on this genotype until the loop condition moves
      // it.
      const bool more = ahead.next();
      EXPECT_EQ(again.next(), more) << got.back();
      // The counts are compared only while a further genotype exists; what they hold after the
      // last one is left open.
      if (more) { EXPECT_EQ(again.counts, ahead.counts) << got.back(); }
    } while (g.next());
    EXPECT_EQ(got, c.order);
    EXPECT_EQ(GenotypeIndex::count(c.alts, c.ploidy), static_cast<int>(c.order.size()));
  }
  // Ploidy 0 has no genotype to stand on, which the index reports as -1.
  EXPECT_EQ(GenotypeIndex(2, 0).index, -1);
  // Seven ALTs make eight alleles, and four draws with repetition from eight give C(11, 4) = 330.
  EXPECT_EQ(GenotypeIndex::count(7, 4), 330);
}

// Runs next() beside the slow rule on larger shapes, such as 41 alleles at ploidy 2 with 41 * 42 /
// 2 = 861 genotypes, comparing counts and index at each step.
TEST(GenotypeIndexTest, StepsLikeTheRuleAtManyAllelesAndPloidies) {
  // The order's rule applied literally, scanning the counts at every step.
  auto ruleNext = [](std::vector<int>& c) {
    const size_t n = c.size();
    // While a REF copy is left, one of them becomes ALT 1: {2, 0, 0} goes to {1, 1, 0}, that is
    // 0/0 to 0/1.
    if (c[0] > 0) {
      --c[0];
      ++c[1];
      return true;
    }
    // Without REF copies, the lowest ALT present hands one copy to the next allele and its other
    // copies fall back to REF: {0, 2, 0} goes to {1, 0, 1}, that is 1/1 to 0/2.
    size_t j = 1;
    while (j < n && c[j] == 0) ++j;
    // Here the copies all sit on the last allele, which is the final genotype of the order. The
    // check has to come before c[j + 1] is touched, which would lie past the end.
    if (j >= n - 1) return false;
    c[0] = c[j] - 1;
    c[j] = 0;
    ++c[j + 1];
    return true;
  };
  for (auto [alts, ploidy] : {std::pair{9, 4}, {40, 2}, {5, 6}, {1, 1}}) {
    GenotypeIndex g(alts, ploidy);
    std::vector<int> expected = g.counts;
    // Starts at 1 for the genotype the walk begins on, so after the last step it equals the total
    // count.
    int steps = 1;
    for (;;) {
      const bool more = ruleNext(expected);
      ASSERT_EQ(g.next(), more) << alts << " alts, ploidy " << ploidy << ", step " << steps;
      if (!more) break;
      ASSERT_EQ(g.counts, expected) << alts << " alts, ploidy " << ploidy << ", step " << steps;
      // gtest evaluates each argument once, so the increment in the macro happens exactly once per
      // step.
      ASSERT_EQ(g.index, steps++);
    }
    EXPECT_EQ(steps, GenotypeIndex::count(alts, ploidy)) << alts << " alts, ploidy " << ploidy;
  }
}

TEST(GenotypePriorsTest, PriorsPerChromosomeCountAndTheTooHighHeterozygosity) {
  GenotypePriors p;
  // Kept as a reference, not a copy: the address is compared further down, after priors for other
  // counts have been asked for.
  const std::vector<double>& two = p.log10Priors(2, true);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_DOUBLE_EQ(two[1], std::log10(0.001));
  EXPECT_DOUBLE_EQ(two[2], std::log10(0.0005));
  // An allele count of k gets heterozygosity / k, here 0.001 and 0.0005, and count 0 gets what is
  // left of 1.
  EXPECT_DOUBLE_EQ(two[0], std::log10(1 - 0.0015));
  const std::vector<double>& indel = p.log10Priors(2, false);
  EXPECT_DOUBLE_EQ(indel[1], std::log10(0.000125));
  // With no chromosomes the only possible count is 0, so its probability is 1 and its log10 is 0.
  EXPECT_EQ(p.log10Priors(0, true), std::vector<double>{0.0});
  // Cached: a later change of the setting does not reach a count already computed.
  p.snpHeterozygosity = 0.01;
  EXPECT_EQ(&p.log10Priors(2, true), &two);
  EXPECT_DOUBLE_EQ(p.log10Priors(2, true)[1], std::log10(0.001));

  GenotypePriors high;
  high.snpHeterozygosity = 0.5;
  const std::vector<double>& ok = high.log10Priors(2, true);  // sum 0.75
  EXPECT_DOUBLE_EQ(ok[0], std::log10(0.25));
  // The captured text is compared in full, so earlier output has to be out before the capture
  // starts.
  fflush(stderr);
  testing::internal::CaptureStderr();
  // Four chromosomes at 0.5 sum to 0.5 * (1 + 1/2 + 1/3 + 1/4) = 1.04, which leaves nothing for
  // count 0. The sum reaches 1 at 0.48, the value named in the message.
  std::string err = errorOf([&] { high.log10Priors(4, true); });
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Invalid sum of priors");
  EXPECT_EQ(printed, "The heterozygosity value is set too high, please reduce it to below 0.48\n");
}

// ---------------------------------------------------------------- brute-force oracle

// Exact P(data | n ALT copies) over every genotype configuration of the samples, with
// the copies placed at random on their chromosomes, and the models' early stop and
// decisions applied to these exact values.
struct Oracle {
  std::vector<long double> u;  // log10, for n up to the stop
  // Count 0 holds both places until a larger count beats it strictly, so an exact tie goes to the
  // lower count.
  int mle = 0, map = 0;
  double qual0 = 0, qualGt0 = 0;  // -10 log10 posterior AC0 / ACgt0
  bool nearTie = false;           // a decision within the log-add table's rounding
};

// Sums over the samples that carry information, then applies the stop and the decisions. The
// priors may cover more chromosomes than the samples used here, since flat samples count towards
// their size, but they must not cover fewer.
Oracle oracle(const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& priors) {
  std::vector<const GenotypeLikelihoods*> taken;
  int numChr = 0;
  for (const auto& s : gls)
    if (!s.gl.empty() && !isUninformative(s.gl)) taken.push_back(&s), numChr += s.ploidy;
  // mass[n] gathers the weight of the genotype configurations with n ALT copies in total, from 0
  // to all chromosomes.
  std::vector<long double> mass(numChr + 1, 0.0L);
  // Recurses over the samples: sample k takes g ALT copies, the weight is multiplied by its share,
  // and a finished configuration lands in mass. The work grows as the product of ploidy + 1, fine
  // for the few samples used here.
  std::function<void(size_t, int, long double)> walk = [&](size_t k, int n, long double w) {
    if (k == taken.size()) {
      mass[n] += w;
      return;
    }
    const GenotypeLikelihoods& s = *taken[k];
    for (int g = 0; g <= s.ploidy; ++g) {
      // The number of ways to place g copies on the sample's chromosomes, through lgamma(x + 1) =
      // ln x!. For ploidy 2 this gives 1, 2, 1.
      long double choose = std::exp(std::lgamma(s.ploidy + 1.0L) - std::lgamma(g + 1.0L) - std::lgamma(s.ploidy - g + 1.0L));
      walk(k + 1, n + g, w * choose * std::pow(10.0L, static_cast<long double>(s.gl[g])));
    }
  };
  walk(0, 0, 1.0L);
  Oracle o;
  long double best = 0;
  const long double tol = 2e-3L;
  for (int n = 0; n <= numChr; ++n) {
    // Dividing by the placements over all chromosomes turns the sum into an average. For one
    // diploid with n = 1 the mass is 2 * 10^gl[1] and the divisor is 2, so the value is gl[1]
    // again.
    long double chooseAll = std::lgamma(numChr + 1.0L) - std::lgamma(n + 1.0L) - std::lgamma(numChr - n + 1.0L);
    long double v = std::log10(mass[n]) - chooseAll / std::log(10.0L);
    o.u.push_back(v);
    // A new best cannot also be a fall, so the stop is tested only on values that do not raise it.
    if (n == 0 || v > best) {
      best = v;
      continue;
    }
    if (std::fabs(v - (best - 6)) < tol) o.nearTie = true;
    // The value that triggers the stop has already been pushed, so it still takes part in the
    // decisions and sums below.
    if (v < best - 6) break;
  }
  long double bu = o.u[0], bp = priors[0] + o.u[0];
  for (size_t n = 1; n < o.u.size(); ++n) {
    // Compared with the running best before it is updated, so a close race is flagged whichever
    // side wins it.
    if (std::fabs(o.u[n] - bu) < tol) o.nearTie = true;
    if (std::fabs(priors[n] + o.u[n] - bp) < tol) o.nearTie = true;
    if (o.u[n] > bu) bu = o.u[n], o.mle = static_cast<int>(n);
    if (priors[n] + o.u[n] > bp) bp = priors[n] + o.u[n], o.map = static_cast<int>(n);
  }
  long double gt0 = 0, prGt0 = 0;
  for (size_t n = 1; n < o.u.size(); ++n) gt0 += std::pow(10.0L, o.u[n]);
  // Adds the priors of every non-zero count, including those behind the early stop, whereas the
  // likelihood sum above ends at the stop.
  for (size_t i = 1; i < priors.size(); ++i) prGt0 += std::pow(10.0L, static_cast<long double>(priors[i]));
  long double a = std::pow(10.0L, o.u[0]) * std::pow(10.0L, static_cast<long double>(priors[0]));
  // The weight of a non-zero count is the product of the two sums, not a sum of per-count
  // products.
  long double b = o.u.size() > 1 ? gt0 * prGt0 : std::pow(10.0L, -1000000.0L) ;
  if (o.u.size() == 1) b = 0;
  o.qual0 = static_cast<double>(-10 * std::log10(a / (a + b)));
  // When no sample is informative, b is 0 and its log10 would be infinite, so the fixed 1e7 is
  // used: -10 times the -1000000 that marks impossible.
  o.qualGt0 = o.u.size() > 1 ? static_cast<double>(-10 * std::log10(b / (a + b))) : 1e7;
  return o;
}

// The emit decision for one ALT from the oracle's values (given-alleles input closed).
int expectedCode(const Oracle& o, int mode, double callConf, double emitConf, double& qual) {
  // The ALT is judged by the most probable count alone: a non-zero one passes with the fixed
  // confidence 1e7, which beats any ordinary threshold.
  const bool pass = o.map != 0 && 10000000.0 > emitConf;
  if (pass) {
    qual = o.qual0;
    if (mode == kEmitAll) return 1;
    // Either threshold reached is enough to keep the call; it is dropped only when QUAL lies below
    // both.
    return qual < callConf && qual < emitConf ? 0 : 1;
  }
  // A failing ALT turns QUAL into the confidence that the site is reference.
  qual = o.qualGt0;
  if (mode == kEmitAll) return -1;
  if (qual < callConf && qual < emitConf) return 0;
  return mode == kEmitConfident ? -1 : 0;
}

// Draws random samples, computes the exact answer and compares the any-ploidy model, the diploid
// model where it applies, and the engine's decision in four modes.
TEST(AlleleCountModelTest, BiallelicModelsEqualTheBruteForceOracle) {
  ModelHost host;
  RunContext walker;
  ModelEngine engine(&walker, &host);
  // The fixed seed makes a failing round number reproducible.
  std::mt19937 rng(19);
  std::uniform_real_distribution<double> unit(0, 1);
  int cases = 0, skipped = 0;
  for (int round = 0; round < 1500; ++round) {
    const int nSamples = 1 + round % 4;
    const bool diploid = round % 3 == 0;
    std::vector<GenotypeLikelihoods> gls;
    for (int s = 0; s < nSamples; ++s) {
      const int ploidy = diploid ? 2 : 1 + static_cast<int>(rng() % 3);
      std::vector<double> gl(ploidy + 1);
      const int kind = static_cast<int>(rng() % 8);
      if (kind == 0) {
        gls.push_back(sample(ploidy, {}));  // no data
        continue;
      }
      if (kind == 1) {
        gls.push_back(sample(ploidy, std::vector<double>(ploidy + 1, 0.0)));  // flat: uninformative
        continue;
      }
      // Around a true genotype, from weak to overwhelming evidence.
      const int truth = static_cast<int>(rng() % (ploidy + 1));
      const double scale = kind == 2 ? 0.3 : kind < 5 ? 3 * unit(rng) : 8 + 30 * unit(rng);
      // Each copy away from the true genotype costs scale: truth 1 at scale 10 gives about -10, 0,
      // -10, with up to 0.2 of noise on each value.
      for (int g = 0; g <= ploidy; ++g) gl[g] = -scale * std::abs(g - truth) - 0.2 * unit(rng);
      double best = *std::max_element(gl.begin(), gl.end());
      for (double& v : gl) v -= best;
      gls.push_back(sample(ploidy, gl));
    }
    // Counts flat samples too, unlike the oracle's own total: they size the priors even though
    // they add no evidence.
    int numChr = 0;
    for (const auto& s : gls)
      if (!s.gl.empty()) numChr += s.ploidy;
    if (numChr == 0) continue;
    const std::vector<double>& priors = engine.priors.log10Priors(numChr, true);
    Oracle o = oracle(gls, priors);
    ++cases;
    // The models add logs through a rounded table, so on a near tie they may settle on the other
    // count without being wrong.
    if (o.nearTie) {
      ++skipped;
      continue;
    }
    AlleleCountResult r;
    biallelic_omniploid_compute(gls, priors, r);
    ASSERT_EQ(r.mleAC.size(), 1u);
    EXPECT_EQ(r.mleAC[0], o.mle) << round;
    // The biallelic result holds a verdict here rather than a graded probability: 0 if the most
    // probable count is 0, otherwise -1000000.
    EXPECT_EQ(r.log10PAC0[0], o.map == 0 ? 0.0 : -1000000.0) << round;
    if (diploid) {
      AlleleCountResult d;
      biallelic_diploid_compute(gls, priors, d, true);
      EXPECT_EQ(d.mleAC[0], o.mle) << round;
      EXPECT_EQ(d.log10PAC0[0], r.log10PAC0[0]) << round;
      EXPECT_NEAR(d.log10PosteriorAC0, r.log10PosteriorAC0, 1e-4) << round;
    }
    for (int mode = 0; mode < 4; ++mode) {
      Allele ref("A", 1);
      // Rebuilt for each mode, because the call writes a zero length into a failing ALT.
      std::vector<Allele> alts = {Allele("C", 1)};
      // NaN fails any comparison, so a QUAL that was never set cannot pass.
      double qual = NAN, want = 0;
      int code = engine.calcAlleleCounts(ref, alts, gls, &qual, mode, 30, 30, 0, true);
      int expected = expectedCode(o, mode, 30, 30, want);
      if (std::fabs(want - 30) < 0.01) continue;  // QUAL on the threshold itself
      EXPECT_EQ(code, expected) << round << " mode " << mode;
      // Leaves out the fixed 1e7 of a round in which every sample with data is flat.
      if (want < 1e6) { EXPECT_NEAR(qual, want, 1e-3) << round << " mode " << mode; }
      EXPECT_EQ(alts[0].length, o.map == 0 && mode != kEmitGVCF ? 0 : 1) << round;
    }
  }
  // Together these two bounds keep the test from passing on skipped rounds: over 1200 of the 1500
  // must count, and fewer than one in twenty of those may be near ties.
  EXPECT_GT(cases, 1200);
  EXPECT_LT(skipped, cases / 20) << "too many near ties to be a fair comparison";
}

TEST(AlleleCountModelTest, EdgeCasesOfTheEmitDecision) {
  ModelHost host;
  RunContext walker;
  ModelEngine engine(&walker, &host);
  Allele ref("A", 1);
  // No sample with likelihoods: nothing, QUAL untouched.
  {
    std::vector<Allele> alts = {Allele("C", 1)};
    std::vector<GenotypeLikelihoods> none = {sample(2, {}), sample(2, {})};
    // An arbitrary value that has to survive the call.
    double qual = 123;
    EXPECT_EQ(engine.calcAlleleCounts(ref, alts, none, &qual, kEmitAll, 30, 30, 0, true), 0);
    EXPECT_EQ(qual, 123);
  }
  // A confident reference sample: the ALT fails, QUAL is the reference confidence.
  struct Case {
    int mode;
    int code;
    int altLength;
  } cases[] = {{kEmitVariant, 0, 0}, {kEmitConfident, -1, 0}, {kEmitAll, -1, 0}, {kEmitGVCF, 0, 1}};
  for (const Case& c : cases) {
    std::vector<Allele> alts = {Allele("C", 1)};
    std::vector<GenotypeLikelihoods> gls = {sample(2, {0, -5, -10})};
    double qual = NAN;
    EXPECT_EQ(engine.calcAlleleCounts(ref, alts, gls, &qual, c.mode, 30, 30, 0, true), c.code) << c.mode;
    EXPECT_EQ(alts[0].length, c.altLength) << c.mode;
    EXPECT_EQ(engine.acResult.mleAC, std::vector<int>{0});
    EXPECT_EQ(engine.acResult.log10PAC0, std::vector<double>{0.0});
    EXPECT_NEAR(qual, -10 * engine.acResult.log10PosteriorACgt0, 1e-9);
    EXPECT_GT(qual, 30);
  }
  // A clear het: a call with one ALT in every mode.
  for (int mode = 0; mode < 4; ++mode) {
    std::vector<Allele> alts = {Allele("C", 1)};
    std::vector<GenotypeLikelihoods> gls = {sample(2, {-8, 0, -9})};
    double qual = NAN;
    EXPECT_EQ(engine.calcAlleleCounts(ref, alts, gls, &qual, mode, 30, 30, 0, true), 1) << mode;
    EXPECT_EQ(engine.acResult.mleAC, std::vector<int>{1});
    EXPECT_NEAR(qual, -10 * engine.acResult.log10PosteriorAC0, 1e-9);
  }
  // The recursion stops once the likelihood falls more than 6 below its best: a second
  // peak behind such a fall is never seen (u(1) of one diploid is its het likelihood).
  for (bool anyPloidy : {false, true}) {
    // The best so far is u(0) = -1, so the limit is -7. A het value of -7.5 lies below it and the
    // peak at two copies stays hidden; -6.5 lies above it and the peak is reached.
    struct Stop {
      double het;
      int mle;
    } stops[] = {{-7.5, 0}, {-6.5, 2}};
    for (const Stop& st : stops) {
      std::vector<GenotypeLikelihoods> gls = {sample(2, {-1, st.het, 0})};
      GenotypePriors p;
      AlleleCountResult r;
      if (anyPloidy)
        BiAllelicACModel::compute(1, gls, p.log10Priors(2, true), r);
      else
        BiAllelicDiploidACModel::compute(1, gls, p.log10Priors(2, true), r);
      EXPECT_EQ(r.mleAC, std::vector<int>{st.mle}) << st.het << " " << anyPloidy;
    }
  }
  // Flat samples are left out of the biallelic model but still size the priors: one
  // het among three flat diploids uses the priors of eight chromosomes.
  {
    std::vector<GenotypeLikelihoods> gls = {sample(2, {-8, 0, -9}), sample(2, {0, 0, 0}), sample(2, {0, 0, 0}),
                                            sample(2, {0, 0, 0})};
    GenotypePriors p;
    AlleleCountResult r;
    BiAllelicDiploidACModel::compute(1, gls, p.log10Priors(8, true), r);
    AlleleCountResult alone;
    biallelic_diploid_compute({gls[0]}, p.log10Priors(8, true), alone, false);
    EXPECT_DOUBLE_EQ(r.log10LikelihoodAC0, alone.log10LikelihoodAC0);
    EXPECT_DOUBLE_EQ(r.log10PriorACgt0, alone.log10PriorACgt0);
    // Shows that the REF prior really came from eight chromosomes: the two-chromosome one is
    // larger, since fewer counts share the rest.
    EXPECT_NE(r.log10PriorAC0, p.log10Priors(2, true)[0]);
  }
}

// The same hom-ref evidence as in the edge cases, but with a given-sites input open: the ALT keeps
// its length and QUAL becomes the variant confidence, close to 0.
TEST(AlleleCountModelTest, GivenAllelesKeepFailingAltsAndReportTheVariantQuality) {
  testing_support::TempDir dir;
  const std::string vcf = dir.file("given.vcf");
  testing_support::writeFile(vcf,
                             "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n"
                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t10\t.\tA\tC\t.\t.\t.\n");
  int status = 0;
  testing_support::runCommand("bgzip -f " + vcf + " && tabix -f -p vcf " + vcf + ".gz 2>&1", &status);
  // Everything below reads the compressed and indexed file, so a failed bgzip or tabix ends the
  // test here.
  ASSERT_EQ(status, 0);
  ModelHost host;
  RunContext walker;
  ModelEngine engine(&walker, &host);
  GenomeIndex::Param p;
  engine.given = new VCFCache((vcf + ".gz").c_str(), p);  // the engine owns it
  Allele ref("A", 1);
  struct Case {
    int mode, code;
  } cases[] = {{kEmitVariant, 0}, {kEmitConfident, 0}, {kEmitAll, -1}};
  for (const Case& c : cases) {
    std::vector<Allele> alts = {Allele("C", 1)};
    std::vector<GenotypeLikelihoods> gls = {sample(2, {0, -5, -10})};
    double qual = NAN;
    EXPECT_EQ(engine.calcAlleleCounts(ref, alts, gls, &qual, c.mode, 30, 30, 0, true), c.code) << c.mode;
    EXPECT_EQ(alts[0].length, 1) << "a given allele stays";
    EXPECT_NEAR(qual, -10 * engine.acResult.log10PosteriorAC0, 1e-12);
    EXPECT_LT(qual, 1);
  }
}

TEST(AlleleCountModelTest, MultiAllelicModelsRankAllelesAndDropTheUnsupported) {
  ModelHost host;
  RunContext walker;
  ModelEngine engine(&walker, &host);
  Allele ref("A", 1);
  // Genotype order 0/0 0/1 1/1 0/2 1/2 2/2: sample 1 is 0/2, sample 2 is 2/2.
  std::vector<GenotypeLikelihoods> gls = {sample(2, {-9, -10, -20, 0, -10, -9}),
                                          sample(2, {-20, -20, -30, -9, -10, 0})};
  for (bool anyPloidy : {false, true}) {
    AlleleCountResult r;
    const std::vector<double>& priors = engine.priors.log10Priors(4, true);
    if (anyPloidy)
      multiallelic_compute(2, gls, priors, r);
    else
      multiallelic_diploid_compute(2, gls, priors, r);
    // One ALT 2 copy from the 0/2 sample and two from the 2/2 sample make 3.
    EXPECT_EQ(r.mleAC, (std::vector<int>{0, 3})) << anyPloidy;
    ASSERT_EQ(r.log10PAC0.size(), 2u);
    EXPECT_LT(r.log10PAC0[1], -5) << "ALT 2 is certainly present";
    EXPECT_GT(-10 * r.log10PAC0[0], -1) << "ALT 1 has no support";
    // 30 is the threshold passed to the engine below, so this ALT has to stay under it to be
    // dropped.
    EXPECT_LT(-10 * r.log10PAC0[0], 30);
    EXPECT_LT(r.log10PosteriorAC0, -5);
  }
  std::vector<Allele> alts = {Allele("C", 1), Allele("G", 1)};
  double qual = NAN;
  EXPECT_EQ(engine.calcAlleleCounts(ref, alts, gls, &qual, kEmitVariant, 30, 30, 0, true), 1);
  EXPECT_EQ(alts[0].length, 0);
  EXPECT_EQ(alts[1].length, 1);
  EXPECT_GT(qual, 50);

  // One ALT: the multi-allelic model is the biallelic one.
  std::vector<GenotypeLikelihoods> one = {sample(2, {-3, 0, -4}), sample(2, {0, -2, -5})};
  AlleleCountResult a, b;
  const std::vector<double>& pr = engine.priors.log10Priors(4, true);
  multiallelic_diploid_compute(1, one, pr, a);
  biallelic_diploid_compute(one, pr, b, true);
  // Compared exactly, since with one ALT both routes must do the same arithmetic.
  EXPECT_EQ(a.log10PosteriorAC0, b.log10PosteriorAC0);
  EXPECT_EQ(a.mleAC, b.mleAC);

  // Two ALTs with the same evidence: ranked either way, so one gets the first rank's
  // prior and the other the second's.
  std::vector<GenotypeLikelihoods> twin = {sample(2, {-20, -20, -30, -20, 0, -20})};
  AlleleCountResult t;
  multiallelic_diploid_compute(2, twin, engine.priors.log10Priors(2, true), t);
  EXPECT_NE(t.log10PAC0[0], t.log10PAC0[1]);
  EXPECT_EQ(t.mleAC, (std::vector<int>{1, 1}));
}

// The multi-allelic model rebuilt from its parts: each ALT collapsed by hand to copies
// of it (phred-rounded), the biallelic model per ALT, the ALTs ranked by confidence
// with falling priors, and the site from all non-REF copies.
TEST(AlleleCountModelTest, MultiAllelicModelIsCollapseRankAndPriorPairs) {
  // Order 0/0 0/1 1/1 0/2 1/2 2/2.
  const std::vector<GenotypeLikelihoods> gls = {sample(2, {-4.04, -2.01, -6.3, 0, -1.27, -3.3}),
                                                sample(2, {-1.5, 0, -2.22, -0.7, -3.1, -4.4}),
                                                sample(2, {0, 0, 0, 0, 0, 0})};
  GenotypePriors p;
  // Six chromosomes: the flat third diploid counts for the priors.
  const std::vector<double>& priors = p.log10Priors(6, true);
  auto collapse = [](const std::vector<double>& gl, const std::vector<std::vector<int>>& groups) {
    std::vector<double> out;
    for (const auto& g : groups) {
      double sum = 0;
      for (int i : g) sum += std::pow(10.0, gl[i]);
      out.push_back(std::log10(sum));
    }
    double best = *std::max_element(out.begin(), out.end());
    // Rounds to whole phred units after the shift to the best: -1.27 becomes 12.7, then 13, then
    // -1.3. Without this step the rebuilt values would drift from the model's.
    for (double& x : out) x = -0.1 * std::round(-10 * (x - best));
    return out;
  };
  // Groups genotype indices by copies of one ALT. For ALT 1, the genotypes 0/0, 0/2 and 2/2 (0, 3,
  // 5) hold none, 0/1 and 1/2 (1, 4) hold one and 1/1 (2) holds two.
  const std::vector<std::vector<int>> byAlt[2] = {{{0, 3, 5}, {1, 4}, {2}}, {{0, 1, 2}, {3, 4}, {5}}};
  const std::vector<std::vector<int>> nonRef = {{0}, {1, 3}, {2, 4, 5}};
  auto pair = [](double a, double b) {
    double v[2] = {a, b};
    normalizeLog10(v, v + 2, true);
    return std::make_pair(v[0], v[1]);
  };
  for (bool diploid : {true, false}) {
    AlleleCountResult got;
    if (diploid)
      multiallelic_diploid_compute(2, gls, priors, got);
    else
      multiallelic_compute(2, gls, priors, got);
    AlleleCountResult per[2];
    for (int a = 0; a < 2; ++a) {
      std::vector<GenotypeLikelihoods> c;
      for (int s = 0; s < 2; ++s) c.push_back(sample(2, collapse(gls[s].gl, byAlt[a])));
      // The flat sample: left out of the diploid model, zeros (also left out) in the other.
      c.push_back(sample(2, diploid ? std::vector<double>{} : std::vector<double>{0, 0, 0}));
      if (diploid)
        biallelic_diploid_compute(c, priors, per[a], false);
      else
        biallelic_omniploid_compute(c, priors, per[a]);
      EXPECT_EQ(got.mleAC[a], per[a].mleAC[0]) << diploid;
    }
    // The smaller value means a presence closer to certain, so that ALT ranks first; a tie goes to
    // ALT 1.
    const int first = -per[0].log10PosteriorACgt0 <= -per[1].log10PosteriorACgt0 ? 0 : 1;
    const double J = log10SumPow10(priors, 1);
    for (int rank = 1; rank <= 2; ++rank) {
      const int a = rank == 1 ? first : 1 - first;
      // Each rank multiplies in the non-zero prior once more. For six chromosomes at 0.001 that
      // sum is 0.00245, so rank 1 gets 0.00245 and rank 2 about 0.000006.
      auto prior = pair(std::log10(1 - std::pow(10.0, rank * J)), rank * J);
      auto post = pair(per[a].log10LikelihoodAC0 + prior.first, per[a].log10LikelihoodACgt0 + prior.second);
      EXPECT_NEAR(got.log10PAC0[a], post.first, 1e-12) << diploid << " rank " << rank;
    }
    std::vector<GenotypeLikelihoods> site;
    for (int s = 0; s < 2; ++s) site.push_back(sample(2, collapse(gls[s].gl, nonRef)));
    site.push_back(sample(2, {0, 0, 0}));  // a flat sample takes part in the diploid site pass
    AlleleCountResult whole;
    if (diploid)
      biallelic_diploid_compute(site, priors, whole, false);
    else
      biallelic_omniploid_compute(site, priors, whole);
    EXPECT_DOUBLE_EQ(got.log10PosteriorAC0, whole.log10PosteriorAC0) << diploid;
    EXPECT_DOUBLE_EQ(got.log10LikelihoodACgt0, whole.log10LikelihoodACgt0) << diploid;
    EXPECT_DOUBLE_EQ(got.log10PriorACgt0, whole.log10PriorACgt0) << diploid;
  }
}

TEST(AlleleCountModelTest, MultinomialModelConvergesAndStopsOnNaN) {
  std::vector<double> alpha = {10, 0.01, 0.01};
  std::vector<GenotypeLikelihoods> gls = {sample(2, {-9, -10, -20, 0, -10, -9}), sample(2, {-9, 0, -9, -10, -12, -20})};
  AlleleCountResult r;
  int rounds = multinomial_compute(2, gls, alpha, r);
  EXPECT_LT(rounds, 50);
  // One 0/2 and one 0/1 sample give one copy of each ALT.
  EXPECT_EQ(r.mleAC, (std::vector<int>{1, 1}));
  EXPECT_LT(r.log10PAC0[0], -5);
  EXPECT_LT(r.log10PAC0[1], -5);
  EXPECT_LT(r.log10PosteriorAC0, -5);
  // The two posteriors cover every outcome, so back in linear scale they add up to 1.
  EXPECT_NEAR(std::pow(10, r.log10PosteriorAC0) + std::pow(10, r.log10PosteriorACgt0), 1, 1e-12);

  // A NaN likelihood never lets the change settle: the rounds are capped.
  std::vector<GenotypeLikelihoods> bad = {sample(2, {0, NAN, -3})};
  AlleleCountResult n;
  EXPECT_EQ(multinomial_compute(1, bad, {10, 0.01}, n), kMultinomialMaxRounds);
  EXPECT_EQ(n.mleAC, std::vector<int>{0});

  // Through the engine: the multinomial model with pseudo-counts from the settings.
  ModelHost host;
  host.priors.refPseudoCount = 10;
  host.priors.snpPseudoCount = 0.01;
  host.priors.indelPseudoCount = 0.001;
  RunContext walker;
  ModelEngine engine(&walker, &host);
  Allele ref("A", 1);
  std::vector<Allele> alts = {Allele("C", 1)};
  std::vector<GenotypeLikelihoods> het = {sample(2, {-9, 0, -9})};
  double qual = NAN;
  // The 1 before the last argument picks the multinomial model; the other tests pass 0 there.
  EXPECT_EQ(engine.calcAlleleCounts(ref, alts, het, &qual, kEmitVariant, 30, 30, 1, true), 1);
  EXPECT_GT(qual, 30);
}

}  // namespace
}  // namespace galvorin
