// The copy-ratio and allele-fraction modellers on planted segments, similar-segment
// merging, the merge-and-refit loop and the three output tables.
#include "algo/cnv/tncnv_models.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "algo/cnv/allelic_fraction.h"
#include "algo/cnv/tncnv_internal.h"
#include "support/error_text.h"
#include "support/temp_dir.h"
#include "tncnv_test_util.h"

namespace galvorin {
namespace cnv {
namespace {

using testing_support::errorOf;
using testing_support::readFile;
using testing_support::TempDir;
using testing_tncnv::BinomialAlleleData;
using testing_tncnv::goldenMaximise;

// Marks a value for which there is no data. NaN compares unequal to itself, so tests must check
// for it with std::isnan; EXPECT_EQ or EXPECT_NEAR against it would fail.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The mode search handed to the modellers by Fixture. A test that recomputes a summary from raw
// samples has to use the same search, or the printed digits will differ.
const ModeSearch kGolden = goldenMaximise;

struct Planted {
  const char* contig;
  double copyRatio;
  double minorFraction;
  int targets;
  int sites;
};

// Targets 1 kb apart, sites in the middle of each target; values N(copy ratio, 0.15).
struct Fixture {
  // The segments hold half-open index ranges into signal and data.sites, so all three must be
  // filled together and in the same order.
  std::vector<ModelSegment> segments;
  std::vector<double> signal;
  // modeller() passes the addresses of data and signal, so the fixture has to outlive its
  // modellers, and several modellers from one fixture work on the same allele data.
  BinomialAlleleData data;

  // The whole data set follows from the plan and the seed. The draws come from one generator,
  // segment by segment, targets before sites, so changing a count or the order of the loops
  // changes all data drawn after that point.
  explicit Fixture(const std::vector<Planted>& plan, uint64_t seed = 11) {
    Random48 g(static_cast<int64_t>(seed));
    std::string contig;
    uint32_t pos = 0;
    for (const Planted& p : plan) {
      // The comma joins both assignments under the if: positions restart at 0 when the contig
      // changes. The contig starts out empty, so the first segment takes this path too.
      if (contig != p.contig) contig = p.contig, pos = 0;
      ModelSegment s;
      s.contig = p.contig;
      s.start = pos;
      // The range starts are read before this segment's values are appended and the ends after it.
      // A segment with no targets or no sites therefore gets an empty range with start equal to
      // end.
      s.firstTarget = static_cast<int32_t>(signal.size());
      s.firstSnp = static_cast<int32_t>(data.sites.size());
      for (int t = 0; t < p.targets; ++t) signal.push_back(p.copyRatio + 0.15 * g.nextGaussian());
      for (int k = 0; k < p.sites; ++k) {
        // One coin toss per site decides whether the counted allele is the minor or the major one,
        // and all 60 reads share it. With a minor fraction of 0.1, a site is drawn with a fraction
        // of either 0.1 or 0.9.
        const double f = g.nextBoolean() ? p.minorFraction : 1 - p.minorFraction;
        int alt = 0;
        for (int r = 0; r < 60; ++r) alt += g.nextDouble() < f;
        data.sites.push_back({alt, 60 - alt});
      }
      s.endTarget = static_cast<int32_t>(signal.size());
      s.endSnp = static_cast<int32_t>(data.sites.size());
      // A segment without targets still gets 1000 bases, so its end stays above its start: 30
      // targets give a length of 30000, 0 targets give 1000.
      pos += 1000 * std::max(1, p.targets);
      s.end = pos;
      segments.push_back(s);
    }
  }
  // Each call builds a new modeller over the same data. The defaults keep 100 - 50 = 50 copy-ratio
  // samples and 200 - 100 = 100 allele-fraction samples, counts that the first test checks and
  // divides by.
  ACNVModeller modeller(int crSamples = 100, int crBurnin = 50, int afSamples = 200, int afBurnin = 100) {
    return ACNVModeller(&data, segments, &signal, crSamples, crBurnin, afSamples, afBurnin, kGolden);
  }
};

// A balanced segment, a loss with loss of heterozygosity, a gain, then two balanced
// segments on a second contig.
const std::vector<Planted> kTumor = {
    {"chr1", 0.0, 0.5, 30, 40},  {"chr1", -0.4, 0.1, 30, 40}, {"chr1", 0.58, 1.0 / 3, 30, 40},
    {"chr2", 0.0, 0.5, 30, 40},  {"chr2", 0.0, 0.5, 30, 40},
};

TEST(TncnvModels, PlantedCopyRatiosAndMinorFractionsRecovered) {
  Fixture fx(kTumor);
  ACNVModeller m = fx.modeller();
  m.fit();
  const auto& cr = m.copyRatioSummaries();
  const auto& af = m.alleleFractionSummaries();
  ASSERT_EQ(cr.size(), kTumor.size());
  ASSERT_EQ(af.size(), kTumor.size());
  for (size_t s = 0; s < kTumor.size(); ++s) {
    SCOPED_TRACE(s);
    // The mean of 30 values with deviation 0.15 has a standard error of 0.15 / sqrt(30), about
    // 0.027, so the tolerance is close to three of them.
    EXPECT_NEAR(cr[s].mode, kTumor[s].copyRatio, 0.08);
    EXPECT_LT(cr[s].lower, cr[s].upper);
    EXPECT_NEAR(af[s].mode, kTumor[s].minorFraction, 0.05);
    // A minor fraction is the smaller of two shares that add up to 1, so no interval may reach
    // beyond one half.
    EXPECT_LE(af[s].upper, 0.5);
  }
  // The LOH segment lies below every balanced one, its interval clear of 0.5; the gain
  // stands above its neighbours.
  for (size_t s : {0u, 3u, 4u}) EXPECT_LT(af[1].mode, af[s].mode);
  EXPECT_LT(af[1].upper, 0.5);
  EXPECT_GT(cr[2].mode, cr[1].mode);
  EXPECT_GT(cr[2].mode, cr[3].mode);
  // Kept counts: iterations burnin .. samples - 1.
  EXPECT_EQ(m.copyRatio().varianceSamples.size(), 50u);
  EXPECT_EQ(m.alleleFraction().minorFractionSamples.size(), 100u);
  // The shared variance is the planted 0.15^2.
  double v = 0;
  // The divisor 50 below is the number of kept variance samples checked above; both have to follow
  // the fixture's defaults.
  for (double x : m.copyRatio().varianceSamples) v += x;
  EXPECT_NEAR(v / 50, 0.0225, 0.006);
}

// The same planted tumor through the real allele-fraction fit and the Brent mode
// search, as TNcnv joins them: the sites become het sites of their segments.
TEST(TncnvModels, PlantedTumorThroughTheAlleleFractionFit) {
  Fixture fx(kTumor);
  // Sites are set 500 bases apart from offset 250. The 40 sites of a segment end at offset 39 x
  // 500 + 250 = 19750, inside the 30000 bases of its 30 targets, so they stay in ascending order
  // and within their own segment.
  std::vector<HetSite> sites;
  for (const ModelSegment& s : fx.segments)
    for (int32_t k = s.firstSnp; k < s.endSnp; ++k)
      sites.push_back(HetSite{s.contig, s.start + 500 * static_cast<uint32_t>(k - s.firstSnp) + 250,
                              fx.data.sites[k].ref, fx.data.sites[k].alt});
  AllelicFraction af;
  af.setInputSites(sites);
  af.groupSitesByContig();
  af.prepareSites();
  // The segments refer to sites by index. If preparation dropped or reordered a site, every later
  // range would point at the wrong sites, so the prepared list must equal the input exactly.
  ASSERT_EQ(af.sites(), sites);
  AllelicFractionView view(af);
  ACNVModeller m(&view, fx.segments, &fx.signal, 100, 50, 200, 100, brentModeSearch);
  m.fit();
  // The view hands the modeller's ranges to the data and reads its fit back.
  ASSERT_EQ(af.segments().size(), kTumor.size());
  for (size_t s = 0; s < kTumor.size(); ++s) {
    // Start and end are site indices here, not genome positions, which is why they are compared
    // with firstSnp and endSnp.
    EXPECT_EQ(af.segments()[s].start, static_cast<uint32_t>(fx.segments[s].firstSnp));
    EXPECT_EQ(af.segments()[s].end, static_cast<uint32_t>(fx.segments[s].endSnp));
  }
  // Comparing addresses proves that the view returns the fit's own fractions and not a copy that
  // could go stale.
  EXPECT_EQ(&view.segmentFractions(), &af.segmentFractions);
  EXPECT_EQ(view.meanBias(), af.meanBias);
  const auto& cr = m.copyRatioSummaries();
  const auto& maf = m.alleleFractionSummaries();
  ASSERT_EQ(maf.size(), kTumor.size());
  for (size_t s = 0; s < kTumor.size(); ++s) {
    SCOPED_TRACE(s);
    EXPECT_NEAR(cr[s].mode, kTumor[s].copyRatio, 0.08);
    EXPECT_NEAR(maf[s].mode, kTumor[s].minorFraction, 0.05);
    EXPECT_LE(maf[s].upper, 0.5);
  }
  // Stricter than comparing modes: the interval of the loss must end below the start of each
  // balanced segment's interval.
  for (size_t s : {0u, 3u, 4u}) EXPECT_LT(maf[1].upper, maf[s].lower);
  EXPECT_GT(cr[2].mode, cr[1].mode);
  EXPECT_GT(cr[2].mode, cr[3].mode);
  // The depth-60 sites carry no allelic bias: the fitted mean bias stays near 1.
  EXPECT_NEAR(af.meanBias, 1.0, 0.1);
}

TEST(TncnvModels, FitsRepeatExactly) {
  Fixture fx(kTumor);
  // Both modellers run over the same fx.data, so the comparison also covers whatever state an
  // earlier fit left there.
  ACNVModeller a = fx.modeller(), b = fx.modeller();
  a.fit();
  // These are copies, not references, because the second a.fit() replaces the samples held in the
  // modeller.
  const std::vector<double> crVariance = a.copyRatio().varianceSamples;
  const auto fractions = a.alleleFraction().minorFractionSamples;
  a.fit();  // a refit of the same segments starts both chains from the same state
  b.fit();
  EXPECT_EQ(a.copyRatio().varianceSamples, crVariance);
  EXPECT_EQ(a.alleleFraction().minorFractionSamples, fractions);
  // Exact equality of the nested vectors works only because each planted segment has targets; a
  // segment without them has NaN means, which never compare equal.
  EXPECT_EQ(b.copyRatio().meanSamples, a.copyRatio().meanSamples);
  EXPECT_EQ(b.copyRatio().indicatorSamples, a.copyRatio().indicatorSamples);
  EXPECT_EQ(b.alleleFraction().meanBiasSamples, a.alleleFraction().meanBiasSamples);
}

// The table follows kept = samples - max(burnin, 1), with nothing kept when that is not positive.
// Burnin 0 and 1 both leave 9 of 10, burnin 4 leaves 6, and a single sample leaves none.
TEST(TncnvModels, SampleAndBurninCounts) {
  struct Case {
    int samples, burnin;
    size_t kept;  // 0: the summaries fail
  };
  const Case cases[] = {{1, 0, 0}, {0, 0, 0}, {10, 10, 0}, {10, 12, 0}, {10, 0, 9}, {10, 1, 9}, {10, 4, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.samples) + " samples, burnin " + std::to_string(c.burnin));
    Fixture fx({{"chr1", 0.0, 0.5, 10, 10}, {"chr1", 1.0, 0.2, 10, 10}});
    ACNVModeller m = fx.modeller(c.samples, c.burnin, c.samples, c.burnin);
    if (c.kept == 0) {
      // With nothing kept, the error already comes out of fit(), because the fit also builds the
      // posterior summaries.
      EXPECT_EQ(errorOf([&] { m.fit(); }), "Cannot get posterior for zero-length dataset.");
    } else {
      m.fit();
      EXPECT_EQ(m.copyRatio().meanSamples.size(), c.kept);
      EXPECT_EQ(m.alleleFraction().minorFractionSamples.size(), c.kept);
    }
  }
}

TEST(TncnvModels, SegmentsWithoutTargetsOrSites) {
  // The middle segment has targets but no sites, the last sites but no targets.
  Fixture fx({{"chr1", 0.0, 0.5, 20, 20}, {"chr1", 0.5, 0.5, 20, 0}, {"chr1", 0.0, 0.2, 0, 20}});
  ACNVModeller m = fx.modeller(30, 10, 30, 10);
  m.fit();
  const auto& cr = m.copyRatioSummaries();
  const auto& af = m.alleleFractionSummaries();
  // Missing data shows as NaN in the mode and in both bounds, while the segment keeps its place in
  // the list, so summaries can still be indexed by segment.
  EXPECT_TRUE(std::isnan(cr[2].mode) && std::isnan(cr[2].lower) && std::isnan(cr[2].upper));
  EXPECT_TRUE(std::isnan(af[1].mode) && std::isnan(af[1].lower) && std::isnan(af[1].upper));
  EXPECT_FALSE(std::isnan(cr[1].mode));
  EXPECT_FALSE(std::isnan(af[2].mode));
  // The NaN stands in each kept sample at the segment's own index, so the positions of the other
  // segments do not shift.
  for (const auto& sample : m.copyRatio().meanSamples) EXPECT_TRUE(std::isnan(sample[2]));
  // The targetless segment has no variance of its own; the chain is not poisoned by it.
  EXPECT_EQ(m.copyRatio().segmentsWithoutVariance(), std::vector<size_t>{2});
  EXPECT_TRUE(std::isfinite(m.copyRatio().initialVariance));
  for (double v : m.copyRatio().varianceSamples) EXPECT_TRUE(std::isfinite(v));
}

TEST(TncnvModels, InitialVarianceSkipsSegmentsWithFewerThanTwoValues) {
  // One-target contigs used to make the whole chain NaN.
  const std::vector<double> signal = {1.0, 3.0, 5.0, 10.0};
  // The braces below give contig, start, end, then the target range and the site range. Only the
  // target ranges matter here.
  std::vector<ModelSegment> segs(3);
  segs[0] = {"chr1", 0, 3000, 0, 3, 0, 0};  // values 1, 3, 5: variance 4
  segs[1] = {"chr2", 0, 1000, 3, 4, 0, 0};  // one value
  segs[2] = {"chr3", 0, 1000, 4, 4, 0, 0};  // none
  CopyRatioModeller cr;
  cr.initialize(segs, signal);
  // The mean of 1, 3, 5 is 3, and the squared deviations 4 + 0 + 4 over n - 1 = 2 give 4. The
  // other two segments have no such quotient and must not enter the estimate.
  EXPECT_EQ(cr.initialVariance, 4.0);
  EXPECT_EQ(cr.segmentsWithoutVariance(), (std::vector<size_t>{1, 2}));
  // The lone value of the second segment still counts as a target and sets the maximum, although
  // it adds nothing to the variance.
  EXPECT_EQ(cr.numTargets, 4);
  EXPECT_EQ(cr.minValue, 1.0);
  EXPECT_EQ(cr.maxValue, 10.0);
  // The density is uniform over the range of the data, 10 - 1 = 9, hence the logarithm of 1 / 9.
  EXPECT_DOUBLE_EQ(cr.logOutlierDensity, -std::log(9.0));
  // With the variance and the target count both 4, the two widths come to sqrt(2) / 10, about
  // 0.141, and sqrt(3), about 1.732.
  EXPECT_DOUBLE_EQ(cr.varianceWidth, std::sqrt(2 * 4.0 / 4) / 10);
  EXPECT_DOUBLE_EQ(cr.meanWidth, std::sqrt(3 * 4.0 / 4));
  EXPECT_EQ(cr.segmentMeans[0], 3.0);
  // One value is enough for a starting mean, here the value itself; only a segment with no targets
  // starts at NaN.
  EXPECT_EQ(cr.segmentMeans[1], 10.0);
  EXPECT_TRUE(std::isnan(cr.segmentMeans[2]));
  EXPECT_EQ(cr.outlierProbability, 0.05);

  // Without the first segment only a one-value and an empty segment remain. That has to stop with
  // a message, since a NaN variance would otherwise spread through the chain.
  segs.erase(segs.begin());
  EXPECT_EQ(errorOf([&] { cr.initialize(segs, signal); }),
            "TNcnv: no segment has two or more target values, so the copy-ratio variance cannot be estimated.");
}

// The chain's order of draws: five iterations against the Python oracle's copy-ratio
// chain (tests/algo/cnv/tncnv_sampling_oracle.py), Beta draws by scipy's betaincinv.
TEST(TncnvModels, CopyRatioChainMatchesTheOracle) {
  const std::vector<double> signal = {0.1, -0.2, 0.05, 0.3, -0.1, 0.0, 1.0, 1.2, 0.9, 1.1, 3.5, 0.5};
  // The target ranges cover values 0 to 5, 6 to 10, none, and 11. The empty third segment checks
  // that skipping it takes no draw from the generator, and the 3.5 in the second lies far from its
  // neighbours.
  const std::vector<ModelSegment> segs = {
      {"chr1", 0, 6, 0, 6, 0, 0}, {"chr1", 6, 11, 6, 11, 0, 0}, {"chr1", 11, 12, 11, 11, 0, 0},
      {"chr2", 0, 1, 11, 12, 0, 0}};
  struct Iteration {
    double variance, outlierProbability, means[4];
    int outliers;
  };
  // Each draw depends on the ones before it, so one draw added, left out or swapped changes nearly
  // every number after it. A change to the sampling order needs new values from the oracle script.
  const Iteration expected[] = {
      {0.27898860701962797, 0.03651146304587495, {-0.09795356645293363, 1.3792467669620874, kNaN, 0.6892502103327329}, 2},
      {0.2228556544829302, 0.05838383922379745, {0.2154515404303592, 0.73321082484666, kNaN, 0.4689765199896301}, 1},
      {0.1292594554526657, 0.04884103697600206, {-0.006915838826994314, 0.75059788675445, kNaN, 0.3113328324892381}, 2},
      {0.08437809374189062, 0.0367983255369708, {0.09468227507155925, 1.3278485092158079, kNaN, 2.7385392496723036}, 2},
      {0.05988054254820835, 0.060986731780894754, {-0.029464665411227053, 0.8149556015595081, kNaN, 1.3879387163309853}, 2},
  };
  CopyRatioModeller cr;
  cr.initialize(segs, signal);
  Random48 g(42);
  // Six samples with burnin 1 keep iterations 1 to 5, one for each expected row.
  cr.runChain(g, 6, 1);
  ASSERT_EQ(cr.varianceSamples.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Iteration& e = expected[i];
    // The tolerance allows for rounding differences between the two implementations of the
    // arithmetic, but not for a different draw.
    EXPECT_NEAR(cr.varianceSamples[i], e.variance, 1e-12);
    EXPECT_NEAR(cr.outlierProbabilitySamples[i], e.outlierProbability, 1e-12);
    for (int s = 0; s < 4; ++s) {
      // NaN needs its own branch because EXPECT_NEAR fails when either side is NaN.
      if (std::isnan(e.means[s]))
        EXPECT_TRUE(std::isnan(cr.meanSamples[i][s]));
      else
        EXPECT_NEAR(cr.meanSamples[i][s], e.means[s], 1e-12) << s;
    }
    int outliers = 0;
    for (const auto& bits : cr.indicatorSamples[i])
      for (bool b : bits) outliers += b;
    EXPECT_EQ(outliers, e.outliers);
  }
}

// The same for the allele-fraction chain over the stand-in likelihood: three
// iterations from its grid fit, the third segment without sites.
TEST(TncnvModels, AlleleFractionChainMatchesTheOracle) {
  BinomialAlleleData data;
  data.sites = {{30, 30}, {25, 35}, {33, 27}, {28, 32}, {6, 54}, {52, 8}, {5, 55}};
  const std::vector<ModelSegment> segs = {
      {"chr1", 0, 4, 0, 0, 0, 4}, {"chr1", 4, 7, 0, 0, 4, 7}, {"chr1", 7, 9, 0, 0, 7, 7}};
  // These are the same site ranges as in segs, set on the data before initialize() runs. The two
  // lists must agree.
  data.setSnpSegments({{0, 4}, {4, 7}, {7, 7}});
  struct Iteration {
    double meanBias, biasVariance, outlierProbability, fractions[3];
  };
  const Iteration expected[] = {
      {1.0349658403610096, 0.03482742918101986, 0.06019380367384905, {0.4609502208385606, 0.17041292032209526, kNaN}},
      {0.8605330301163701, 0.05677611390140905, 0.06537978774250802, {0.4334212000966733, 0.11911128330348164, kNaN}},
      {1.13373344021978, 0.005393296609959873, 0.009428902560326503, {0.45198022608098315, 0.13085333721009842, kNaN}},
  };

  AllelicFractionModeller af;
  af.initialize(segs, &data);
  // The smaller counts of the second segment pool to (6 + 8 + 5) / 180 = 0.1056, in line with the
  // fitted 0.106. The segment without sites starts at 0.5, yet its kept samples are NaN.
  EXPECT_EQ(af.minorFractions, (std::vector<double>{0.5, 0.106, 0.5}));  // the oracle's grid fit
  Random48 g(42);
  // Burnin 0 still keeps only three of the four samples, since the first kept iteration is number
  // 1.
  af.runChain(g, 4, 0);
  ASSERT_EQ(af.meanBiasSamples.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Iteration& e = expected[i];
    EXPECT_NEAR(af.meanBiasSamples[i], e.meanBias, 1e-12);
    EXPECT_NEAR(af.biasVarianceSamples[i], e.biasVariance, 1e-12);
    EXPECT_NEAR(af.outlierProbabilitySamples[i], e.outlierProbability, 1e-12);
    EXPECT_NEAR(af.minorFractionSamples[i][0], e.fractions[0], 1e-12);
    EXPECT_NEAR(af.minorFractionSamples[i][1], e.fractions[1], 1e-12);
    EXPECT_TRUE(std::isnan(af.minorFractionSamples[i][2]));
  }
  // The data's fractions follow the chain.
  EXPECT_EQ(data.fractions[1], af.minorFractions[1]);
}

TEST(TncnvModels, CombinedSegmentsAsModelSegments) {
  CombinedSegment c;
  c.contig = "chr7";
  c.start = 100, c.end = 900;
  c.firstTarget = 3, c.endTarget = 8, c.targetCount = 5;  // no sites: -1, -1
  const ModelSegment m = toModelSegment(c);
  EXPECT_EQ(m.contig, "chr7");
  EXPECT_EQ(m.start, 100u);
  EXPECT_EQ(m.end, 900u);
  EXPECT_EQ(m.firstTarget, 3);
  EXPECT_EQ(m.numTargets(), 5);
  EXPECT_EQ(m.numSnps(), 0);
  CombinedSegment sitesOnly;
  sitesOnly.contig = "chr7";
  sitesOnly.firstSnp = 10, sitesOnly.endSnp = 14, sitesOnly.snpCount = 4;
  const ModelSegment s = toModelSegment(sitesOnly);
  EXPECT_EQ(s.numTargets(), 0);
  EXPECT_EQ(s.numSnps(), 4);
  // Merged, the empty ranges give way to the other side's.
  const ModelSegment both = mergeSegments(m, s);
  EXPECT_EQ(both.firstTarget, 3);
  EXPECT_EQ(both.endTarget, 8);
  // An empty side may carry -1 as its range start, so a plain minimum of the two starts could give
  // -1 here instead of 10.
  EXPECT_EQ(both.firstSnp, 10);
  EXPECT_EQ(both.endSnp, 14);
}

// Builds a summary by hand. The first decile serves as a tag: the tests read it back to see which
// of two input summaries the result was taken from.
PosteriorSummary summary(double mode, double lower, double upper, double firstDecile = 0) {
  PosteriorSummary p;
  p.mode = mode, p.lower = lower, p.upper = upper;
  p.deciles[0] = firstDecile;
  return p;
}

TEST(TncnvModels, SimilarityAndCombination) {
  // |a - b| = 1 against T interval widths of either side, strictly.
  EXPECT_TRUE(similarSummaries(summary(0, -0.3, 0.3), summary(1, 0.5, 1.5), 2.0));   // 1 < 2 x 1 (b)
  // The bounds are multiples of 1/4 and so exact in binary. The distance really equals the limit,
  // which makes this a test of the strict comparison.
  EXPECT_FALSE(similarSummaries(summary(0, -0.25, 0.25), summary(1, 0.75, 1.25), 2.0));  // 1 = 2 x 0.5
  EXPECT_TRUE(similarSummaries(summary(0, -1, 1), summary(1, 0.9, 1.1), 1.0));       // 1 < 1 x 2 (a)
  // A NaN mode is similar to anything, even at threshold 0, where two identical summaries are not,
  // because 0 < 0 is false.
  EXPECT_TRUE(similarSummaries(summary(kNaN, 0, 0), summary(5, 4.9, 5.1), 0.0));
  EXPECT_TRUE(similarSummaries(summary(5, 4.9, 5.1), summary(kNaN, 0, 0), 0.0));
  EXPECT_FALSE(similarSummaries(summary(1, 0, 2), summary(1, 0, 2), 0.0));

  // sigma 1 and 1: w = 1/2, mode (3 + 1) / 2, interval mode +- sqrt(1/2), a's deciles.
  PosteriorSummary c = combineSummaries(summary(1, 0, 2, 7), summary(3, 2, 4, 8));
  EXPECT_DOUBLE_EQ(c.mode, 2.0);
  EXPECT_DOUBLE_EQ(c.lower, 2 - std::sqrt(0.5));
  EXPECT_DOUBLE_EQ(c.upper, 2 + std::sqrt(0.5));
  EXPECT_EQ(c.deciles[0], 7);
  // sigma 1 and 2: w = 1 / (1 + 1/4) = 0.8, mode (0 / 1 + 5 / 4) x 0.8 = 1.
  c = combineSummaries(summary(0, -1, 1), summary(5, 3, 7));
  EXPECT_DOUBLE_EQ(c.mode, 1.0);
  EXPECT_DOUBLE_EQ(c.upper, 1 + std::sqrt(0.8));
  // With one NaN mode the other summary is taken, whichever side it is on. With both NaN the first
  // one stays.
  EXPECT_EQ(combineSummaries(summary(kNaN, 1, 2, 3), summary(4, 3, 5, 6)).deciles[0], 6);
  EXPECT_EQ(combineSummaries(summary(4, 3, 5, 6), summary(kNaN, 1, 2, 3)).deciles[0], 6);
  EXPECT_EQ(combineSummaries(summary(kNaN, 1, 2, 3), summary(kNaN, 0, 0, 9)).deciles[0], 3);
}

TEST(TncnvModels, MergeSimilarSegmentsEdgeCases) {
  struct Seg {
    const char* contig;
    // The width is thus 1, and a threshold of 2 lets two unmerged neighbours join when their modes
    // are less than 2 apart.
    double crMode, afMode;  // intervals are mode +- 0.5
  };
  struct Case {
    const char* name;
    std::vector<Seg> input;
    double crThresh, afThresh;
    std::vector<std::pair<int, int>> expected;  // merged runs as first and last input index
    int copyRatioFrom = -1;  // input whose copy-ratio summary a run keeps, when not its first
  };
  // Both measures must be similar for a merge. In the last case inputs 0 and 1 fail on 0 < 0,
  // input 2 joins input 1 through its NaN modes, and the merged run keeps input 1's summary, so it
  // fails against input 3 on 0 < 0 again.
  const std::vector<Case> cases = {
      {"empty list", {}, 2, 2, {}},
      {"never across contigs", {{"chr1", 0, 0.3}, {"chr2", 0, 0.3}}, 2, 2, {{0, 0}, {1, 1}}},
      {"three in one pass", {{"chr1", 0, 0.3}, {"chr1", 0.5, 0.3}, {"chr1", 0.9, 0.3}}, 2, 2, {{0, 2}}},
      {"copy ratio apart", {{"chr1", 0, 0.3}, {"chr1", 5, 0.3}}, 2, 2, {{0, 0}, {1, 1}}},
      {"allele fraction apart", {{"chr1", 0, 0.1}, {"chr1", 0, 0.45}}, 2, 0.3, {{0, 0}, {1, 1}}},
      // A NaN mode takes the other side's summary whole.
      {"NaN copy ratio merges when the fractions agree", {{"chr1", kNaN, 0.3}, {"chr1", 9, 0.3}}, 2, 2, {{0, 1}}, 1},
      {"NaN fraction alone is not enough", {{"chr1", 0, kNaN}, {"chr1", 9, 0.3}}, 2, 2, {{0, 0}, {1, 1}}},
      {"thresholds 0: only NaN pairs merge",
       {{"chr1", 0, 0.3}, {"chr1", 0, 0.3}, {"chr1", kNaN, kNaN}, {"chr1", 0, 0.3}},
       0, 0, {{0, 0}, {1, 2}, {3, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ModelSegment> segs;
    std::vector<PosteriorSummary> cr, af;
    uint32_t pos = 0;
    for (size_t i = 0; i < c.input.size(); ++i) {
      const Seg& s = c.input[i];
      const int32_t t = static_cast<int32_t>(i);
      // Input t owns targets 10t to 10t + 10 and sites 5t to 5t + 5, so the merged ranges below
      // show exactly which inputs went into a run.
      segs.push_back({s.contig, pos, pos + 100, 10 * t, 10 * t + 10, 5 * t, 5 * t + 5});
      pos += 100;
      // Tags of 100 + t for copy ratio and 200 + t for allele fraction reveal the source input and
      // would expose a mix-up of the two lists.
      cr.push_back(summary(s.crMode, s.crMode - 0.5, s.crMode + 0.5, 100 + t));
      af.push_back(summary(s.afMode, s.afMode - 0.5, s.afMode + 0.5, 200 + t));
    }
    mergeSimilarSegments(segs, cr, af, c.crThresh, c.afThresh);
    ASSERT_EQ(segs.size(), c.expected.size());
    ASSERT_EQ(cr.size(), segs.size());
    ASSERT_EQ(af.size(), segs.size());
    for (size_t k = 0; k < segs.size(); ++k) {
      const auto [first, last] = c.expected[k];
      EXPECT_EQ(segs[k].start, 100u * first);
      EXPECT_EQ(segs[k].end, 100u * (last + 1));
      EXPECT_EQ(segs[k].firstTarget, 10 * first);
      EXPECT_EQ(segs[k].endTarget, 10 * last + 10);
      EXPECT_EQ(segs[k].numSnps(), 5 * (last - first + 1));
      EXPECT_EQ(cr[k].deciles[0], 100 + (c.copyRatioFrom >= 0 ? c.copyRatioFrom : first));  // the first's deciles stay
      EXPECT_EQ(af[k].deciles[0], 200 + first);
    }
  }
  // Three in one pass: ((a + b) + c) with equal widths.
  std::vector<ModelSegment> segs(3, ModelSegment{"chr1", 0, 1, 0, 1, 0, 1});
  std::vector<PosteriorSummary> cr = {summary(0, -0.5, 0.5), summary(0.5, 0, 1), summary(0.9, 0.4, 1.4)};
  std::vector<PosteriorSummary> af = cr;
  mergeSimilarSegments(segs, cr, af, 2, 2);
  // Merging a and b gives mode 0.25 and variance 0.125. Adding c with variance 0.25 weights the
  // two 8 to 4: (0.25 x 8 + 0.9 x 4) / 12, about 0.467. The same order of operations is repeated
  // here, so the results can be compared exactly.
  const PosteriorSummary ab = combineSummaries(summary(0, -0.5, 0.5), summary(0.5, 0, 1));
  const PosteriorSummary abc = combineSummaries(ab, summary(0.9, 0.4, 1.4));
  ASSERT_EQ(cr.size(), 1u);
  EXPECT_EQ(cr[0].mode, abc.mode);
  EXPECT_EQ(cr[0].upper, abc.upper);
}

TEST(TncnvModels, MergeLoopAndItsMessages) {
  Fixture fx(kTumor);
  {
    SCOPED_TRACE("no merging iterations: the first fit's segments");
    ACNVModeller m = fx.modeller();
    fitAndMergeSegments(m, 0, 1, 2.0, 2.0, nullptr);
    EXPECT_EQ(m.segments().size(), kTumor.size());
    EXPECT_EQ(m.copyRatioSummaries().size(), kTumor.size());
  }
  TempDir dir;
  const std::string log = dir.path() + "/debug.txt";
  FILE* debug = std::fopen(log.c_str(), "w");
  ASSERT_NE(debug, nullptr);
  ACNVModeller m = fx.modeller();
  // The counter lives in the shared data and already includes the fits of the block above, so only
  // the difference counts for this run.
  const int fitsBefore = fx.data.fits;
  // Up to five passes are allowed, but the second finds 4 segments before and after and ends the
  // loop early.
  fitAndMergeSegments(m, 5, 1, 2.0, 2.0, debug);
  // Closing flushes the buffered messages; the log must not be read before this.
  std::fclose(debug);
  // The two balanced chr2 segments merge, the chr1 states stay apart.
  ASSERT_EQ(m.segments().size(), 4u);
  EXPECT_EQ(m.segments()[3].contig, "chr2");
  EXPECT_EQ(m.segments()[3].numTargets(), 60);
  EXPECT_EQ(m.segments()[3].numSnps(), 80);
  EXPECT_EQ(m.copyRatioSummaries().size(), 4u);
  EXPECT_EQ(fx.data.ranges.size(), 4u);  // the last fit saw the merged segments
  EXPECT_EQ(fx.data.fits - fitsBefore, 3);  // first fit, refit after pass 1, final fit
  EXPECT_EQ(readFile(log),
            "Iteration 1: before merging: 5 segments, after merging: 4 segments.\n"
            "Iteration 2: before merging: 4 segments, after merging: 4 segments.\n"
            "Number of segments have converged. \n"
            "Performing final model fitting.\n");
}

// Starts with one empty field and opens another at each tab, so n tabs always give n + 1 fields
// and empty columns are kept.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> out(1);
  for (char ch : line) {
    if (ch == '\t')
      out.emplace_back();
    else
      out.back().push_back(ch);
  }
  return out;
}

// Formats with eight decimals as the output tables do, so expected and written fields can be
// compared as text.
std::string fmt8(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.8f", v);
  return buf;
}

TEST(TncnvModels, OutputTables) {
  Fixture fx({{"chr1", 0.0, 0.5, 20, 20}, {"chr1", 0.8, 0.2, 20, 20}, {"chrX", -0.5, 0.5, 20, 0}});
  ACNVModeller m = fx.modeller(40, 10, 40, 10);
  m.fit();
  TempDir dir;
  const std::string prefix = dir.path() + "/tn";
  m.writeOutputs(prefix, "TUMOR");

  const std::string seg = readFile(prefix + ".seg");
  std::vector<std::string> lines;
  // The end position b is assigned inside the length argument, and the next line starts one past
  // it. This relies on every line, the last one included, ending in a newline.
  for (size_t a = 0, b; a < seg.size(); a = b + 1) lines.push_back(seg.substr(a, (b = seg.find('\n', a)) - a));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(seg.back(), '\n');
  EXPECT_EQ(lines[0],
            "Sample\tChromosome\tStart\tEnd\tNum_Targets\tNum_SNPs\tSegment_Mean_Post_Mode\tSegment_Mean_Post_Lo\t"
            "Segment_Mean_Post_Hi\tSegment_Mean_Post_10\tSegment_Mean_Post_20\tSegment_Mean_Post_30\t"
            "Segment_Mean_Post_40\tSegment_Mean_Post_50\tSegment_Mean_Post_60\tSegment_Mean_Post_70\t"
            "Segment_Mean_Post_80\tSegment_Mean_Post_90\tMAF_Post_Mode\tMAF_Post_Lo\tMAF_Post_Hi\tMAF_Post_10\t"
            "MAF_Post_20\tMAF_Post_30\tMAF_Post_40\tMAF_Post_50\tMAF_Post_60\tMAF_Post_70\tMAF_Post_80\tMAF_Post_90");
  for (size_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    const std::vector<std::string> f = splitTabs(lines[s + 1]);
    // Six leading columns plus two blocks of twelve: mode, lower, upper and nine deciles. Copy
    // ratio takes fields 6 to 17 and allele fraction 18 to 29.
    ASSERT_EQ(f.size(), 30u);
    EXPECT_EQ(f[0], "TUMOR");
    EXPECT_EQ(f[1], fx.segments[s].contig);
    EXPECT_EQ(f[2], std::to_string(fx.segments[s].start));  // 0-based, as stored
    EXPECT_EQ(f[3], std::to_string(fx.segments[s].end));
    EXPECT_EQ(f[4], "20");
    EXPECT_EQ(f[5], s == 2 ? "0" : "20");
    const PosteriorSummary& cr = m.copyRatioSummaries()[s];
    const PosteriorSummary& af = m.alleleFractionSummaries()[s];
    EXPECT_EQ(f[6], fmt8(cr.mode));
    EXPECT_EQ(f[8], fmt8(cr.upper));
    EXPECT_EQ(f[17], fmt8(cr.deciles[8]));
    EXPECT_EQ(f[18], fmt8(af.mode));
    EXPECT_EQ(f[29], fmt8(af.deciles[8]));
  }
  EXPECT_EQ(lines[1].substr(0, 19), "TUMOR\tchr1\t0\t20000\t");
  EXPECT_EQ(splitTabs(lines[3])[18], "nan");  // no sites: the C library's NaN

  const std::string paramHeader =
      "Parameter\tPost_Mode\tPost_Lo\tPost_Hi\tPost_10\tPost_20\tPost_30\tPost_40\tPost_50\tPost_60\tPost_70\t"
      "Post_80\tPost_90\n";
  // Builds the expected row from the kept samples. The 0.05 and the mode search must match those
  // used by writeOutputs(), because the files are compared byte for byte.
  auto row = [](const char* label, const std::vector<double>& samples) {
    const PosteriorSummary p = posteriorSummary(samples, 0.05, kGolden);
    std::string r = std::string(label) + "\t" + fmt8(p.mode) + "\t" + fmt8(p.lower) + "\t" + fmt8(p.upper);
    for (double d : p.deciles) r += "\t" + fmt8(d);
    return r + "\n";
  };
  const AllelicFractionModeller& afm = m.alleleFraction();
  EXPECT_EQ(readFile(prefix + ".af.param"), paramHeader + row("MEAN_BIAS", afm.meanBiasSamples) +
                                                row("BIAS_VARIANCE", afm.biasVarianceSamples) +
                                                row("OUTLIER_PROBABILITY", afm.outlierProbabilitySamples));
  const CopyRatioModeller& crm = m.copyRatio();
  EXPECT_EQ(readFile(prefix + ".cr.param"), paramHeader + row("VARIANCE", crm.varianceSamples) +
                                                row("OUTLIER_PROBABILITY", crm.outlierProbabilitySamples));

  // A second run writes the same bytes.
  ACNVModeller again = fx.modeller(40, 10, 40, 10);
  again.fit();
  again.writeOutputs(dir.path() + "/again", "TUMOR");
  for (const char* ext : {".seg", ".af.param", ".cr.param"})
    EXPECT_EQ(readFile(dir.path() + "/again" + ext), readFile(prefix + ext)) << ext;
}

TEST(TncnvModels, OutputFailuresWriteNothingFirst) {
  TempDir dir;
  auto exists = [](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
  };
  Fixture fx({{"chr1", 0.0, 0.5, 20, 20}});
  {
    SCOPED_TRACE("no kept samples: fails before opening anything");
    // The summaries of the parameter tables need kept samples. They are computed before any file
    // is opened, so the failure leaves no partial output behind.
    ACNVModeller unfitted = fx.modeller();
    EXPECT_EQ(errorOf([&] { unfitted.writeOutputs(dir.path() + "/none", "T"); }),
              "Cannot get posterior for zero-length dataset.");
    EXPECT_FALSE(exists(dir.path() + "/none.seg"));
  }
  ACNVModeller m = fx.modeller(20, 5, 20, 5);
  m.fit();
  const std::string missing = dir.path() + "/no/such/dir/tn";
  EXPECT_EQ(errorOf([&] { m.writeOutputs(missing, "T"); }), "Failed to open file " + missing + ".seg");
  // The second file cannot be opened: the first is left empty, the third never made.
  const std::string prefix = dir.path() + "/half";
  // A directory under the file's name makes opening it for writing fail whatever the user's
  // rights, whereas permission bits would not stop root.
  ASSERT_EQ(::mkdir((prefix + ".af.param").c_str(), 0755), 0);
  EXPECT_EQ(errorOf([&] { m.writeOutputs(prefix, "T"); }), "Failed to open file " + prefix + ".af.param");
  // An existing but empty first file shows that all files are opened, in the order .seg,
  // .af.param, .cr.param, before any row is written.
  EXPECT_EQ(readFile(prefix + ".seg"), "");
  EXPECT_FALSE(exists(prefix + ".cr.param"));
  // A full disk shows at close.
  if (exists("/dev/full")) {
    const std::string full = dir.path() + "/full";
    // The link makes writeOutputs() write to the full device. Opening succeeds and the short table
    // stays in the stdio buffer, so the error appears only when closing flushes it.
    ASSERT_EQ(::symlink("/dev/full", (full + ".seg").c_str()), 0);
    const std::string e = errorOf([&] { m.writeOutputs(full, "T"); });
    // Only the part up to the colon is checked, so the rest of the message is free to vary.
    EXPECT_NE(e.find("Failed to close file " + full + ".seg: "), std::string::npos) << e;
  }
}

}  // namespace
}  // namespace cnv
}  // namespace galvorin
