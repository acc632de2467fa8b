// The allele-fraction model: the Brent search, the likelihoods at known values, the
// whole fit against a scipy version, the tumor het-site file, the grouping by contig,
// and the segment similarity statistics (KS against scipy's ks_2samp).
#include "algo/cnv/allelic_fraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/cnv/brent_optimizer.h"
#include "algo/cnv/segment_similarity.h"
#include "support/run_child.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace cnv {
namespace {

using testing_support::runCommand;
using testing_support::TempDir;

const std::string kOracle = std::string("/usr/bin/python3 ") + GALVORIN_SOURCE_DIR +
                            "/tests/algo/cnv/allele_fraction_oracle.py ";

TEST(BrentOptimizer, EdgeCases) {
  const BrentOptimizer brent;
  int calls = 0;
  auto parabola = [&](double x) {
    ++calls;
    return -(x - 0.3) * (x - 0.3);
  };
  const PointValuePair p = brent.optimize(parabola, false, 0, 0.5, 0.25);
  EXPECT_NEAR(p.point, 0.3, 0.002);
  EXPECT_EQ(p.value, -(p.point - 0.3) * (p.point - 0.3));
  EXPECT_LE(calls, 1001);
  // Bounds in either order.
  const PointValuePair q = brent.optimize(parabola, false, 0.5, 0, 0.25);
  EXPECT_EQ(q.point, p.point);
  EXPECT_EQ(q.value, p.value);
  // Minimising the negation finds the same point.
  const PointValuePair m = brent.optimize([&](double x) { return -parabola(x); }, true, 0, 0.5, 0.25);
  EXPECT_EQ(m.point, p.point);

  // A start on a bound is evaluated there; later trials keep tol2 from the bounds.
  std::vector<double> seen;
  brent.optimize(
      [&](double x) {
        seen.push_back(x);
        return -(x - 0.01) * (x - 0.01);
      },
      false, 0, 1, 0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], 0);
  for (size_t i = 1; i < seen.size(); ++i) {
    const double tol2 = 2 * (0.001 * std::fabs(seen[i]) + 0.001);
    EXPECT_GE(seen[i], 0 + tol2 * 0.999) << i;
    EXPECT_LE(seen[i], 1 - tol2 * 0.999) << i;
  }

  // A constant objective returns the start point, the first of equal values.
  EXPECT_EQ(brent.optimize([](double) { return 2.0; }, false, 0, 1, 0.7).point, 0.7);
  // The iteration limit bounds the evaluations.
  calls = 0;
  const BrentOptimizer three(3, 1e-12, 1e-12);
  three.optimize(parabola, false, 0, 0.5, 0.1);
  EXPECT_EQ(calls, 4);
  // A bracket narrower than the tolerance stops before any trial point.
  calls = 0;
  const PointValuePair narrow = brent.optimize(parabola, false, 0.25, 0.2505, 0.25);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(narrow.point, 0.25);
  EXPECT_THROW(brent.optimize(std::function<double(double)>(), false, 0, 1, 0.5), std::bad_function_call);
}

TEST(BrentOptimizer, UlpEquality) {
  EXPECT_TRUE(BrentOptimizer::equalsWithinUlp(1.0, std::nextafter(1.0, 2.0)));
  EXPECT_FALSE(BrentOptimizer::equalsWithinUlp(1.0, std::nextafter(std::nextafter(1.0, 2.0), 2.0)));
  EXPECT_TRUE(BrentOptimizer::equalsWithinUlp(0.0, -0.0));
  EXPECT_TRUE(BrentOptimizer::equalsWithinUlp(-0.0, 4.9e-324));
  EXPECT_FALSE(BrentOptimizer::equalsWithinUlp(-4.9e-324, 4.9e-324));
}

// Site fractions beside Commons Math's BrentOptimizer(0.001, 0.001): the two differ
// only in the golden factor's last digits, so their points agree within the tolerance.
TEST(BrentOptimizer, BesideCommonsMath) {
  int status = 0;
  runCommand("command -v java >/dev/null 2>&1 && test -r /usr/share/java/commons-math3.jar", &status);
  if (status != 0) GTEST_SKIP() << "java or commons-math3 not found";
  struct Case {
    int alt, ref;
    double bias;
  };
  const Case cases[] = {{3, 17, 1.0}, {10, 10, 1.0}, {0, 20, 1.0}, {7, 13, 1.3}, {2, 30, 0.8},
                        {25, 14, 1.1}, {1, 1, 2.0}, {40, 3, 0.95}, {12, 19, 0.6}};
  std::string args;
  std::vector<double> starts;
  for (const Case& c : cases) {
    double start = static_cast<double>(c.alt) / (c.alt + c.ref);
    if (!(start < 0.5)) start = 1 - start;
    starts.push_back(start);
    std::ostringstream a;
    a.precision(17);
    a << ' ' << c.alt << ' ' << c.ref << ' ' << c.bias << ' ' << start;
    args += a.str();
  }
  std::istringstream peer(runCommand("java -cp /usr/share/java/commons-math3.jar " + std::string(GALVORIN_SOURCE_DIR) +
                                         "/tests/algo/cnv/BrentPeer.java" + args + " 2>&1",
                                     &status));
  ASSERT_EQ(status, 0) << peer.str();
  const BrentOptimizer brent;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    double want = 0;
    ASSERT_TRUE(peer >> want) << i;
    const double got =
        brent.optimize([&](double f) { return siteLogLikelihood(c.alt, c.ref, c.bias, f); }, false, 0, 0.5, starts[i])
            .point;
    EXPECT_NEAR(got, want, 0.002) << c.alt << " " << c.ref << " " << c.bias;
  }
}

TEST(AlleleFractionLikelihood, KnownValues) {
  EXPECT_NEAR(siteLogLikelihood(10, 10, 1.0, 0.5), std::log(2.0) + 20 * std::log(0.5), 1e-12);
  EXPECT_NEAR(siteLogLikelihood(10, 10, 1.0, 0.5), -13.169796, 1e-6);
  // Symmetric in alt/ref and f/(1 - f) at bias 1.
  for (double f : {0.1, 0.27, 0.45})
    for (auto [a, r] : {std::pair{3, 17}, std::pair{12, 5}}) {
      EXPECT_NEAR(siteLogLikelihood(a, r, 1.0, f), siteLogLikelihood(r, a, 1.0, f), 1e-12);
      EXPECT_NEAR(siteLogLikelihood(a, r, 1.0, f), siteLogLikelihood(a, r, 1.0, 1 - f), 1e-12);
    }
  EXPECT_NEAR(hetLogLikelihood(10, 10, 10.0, 10.0, 0.5), -14.079875, 1e-6);
}

AllelicFraction modelOf(const std::vector<std::vector<std::pair<int, int>>>& segments) {
  AllelicFraction af;
  std::vector<HetSite> sites;
  std::vector<SiteRange> ranges;
  for (const auto& seg : segments) {
    SiteRange r{static_cast<uint32_t>(sites.size()), 0};
    for (auto [alt, ref] : seg) sites.push_back(HetSite{"chr1", static_cast<uint32_t>(sites.size() * 10), ref, alt});
    r.end = static_cast<uint32_t>(sites.size());
    ranges.push_back(r);
  }
  af.setInputSites(sites);
  af.groupSitesByContig();
  af.prepareSites();
  af.setSegments(ranges);
  return af;
}

TEST(AlleleFractionModel, SiteFractionsAndEmptySegments) {
  AllelicFraction af = modelOf({{{10, 10}, {0, 20}, {20, 0}, {3, 17}}, {}});
  ASSERT_EQ(af.siteFractionCache.size(), 4u);
  EXPECT_NEAR(af.siteFractionCache[0], 0.5, 0.002);   // starts on the upper bound
  EXPECT_GT(af.siteFractionCache[1], 0.0);            // starts at 0, moves off it
  EXPECT_LT(af.siteFractionCache[1], 0.01);
  EXPECT_NEAR(af.siteFractionCache[3], 0.15, 0.002);
  EXPECT_EQ(af.estimateSiteFractions(1.0), af.siteFractionCache);
  af.initialSegmentFractions();
  ASSERT_EQ(af.segmentFractions.size(), 2u);
  EXPECT_EQ(af.segmentFractions[1], 0.5);
  EXPECT_EQ(af.segmentLogLikelihood(1, 1.0, 0.1, 0.01, 0.3), 0.0);
  EXPECT_EQ(af.fitSegmentFractions()[1], 0.5);
}

// The segment log-likelihood is, to the bit, the per-site three-way log-sum of the
// outlier term and the two het terms (f and 1 - f), summed in site order.
TEST(AlleleFractionModel, SegmentLikelihoodIsTheSiteSumBitForBit) {
  std::mt19937 rng(82);
  std::vector<std::pair<int, int>> seg;
  for (int i = 0; i < 300; ++i) {
    const int depth = static_cast<int>(rng() % 80);
    const int alt = depth ? static_cast<int>(rng() % (depth + 1)) : 0;
    seg.emplace_back(alt, depth - alt);
  }
  AllelicFraction af = modelOf({seg, {{5, 7}, {0, 0}, {30, 2}}});
  const struct {
    double mu, var, pi, f;
  } cases[] = {{1.0, 0.1, 0.01, 0.3}, {1.07, 0.013, 0.002, 0.5}, {0.83, 0.31, 0.09, 0.02}, {2.5, 0.9, 0.05, 0.47}};
  for (const auto& c : cases) {
    const double alpha = c.mu * c.mu / c.var, beta = c.mu / c.var;
    const double lnOutlier = std::log(c.pi), lnHalfHet = std::log((1 - c.pi) / 2);
    for (size_t s = 0; s < af.segments().size(); ++s) {
      double expected = 0;
      for (uint32_t i = af.segments()[s].start; i < af.segments()[s].end; ++i) {
        const int32_t alt = af.sites()[i].altCount, ref = af.sites()[i].refCount;
        const double o = lnOutlier + std::lgamma(alt + 1.0) + std::lgamma(ref + 1.0) - std::lgamma(alt + ref + 2.0);
        const double a = lnHalfHet + hetLogLikelihood(alt, ref, alpha, beta, c.f);
        const double b = lnHalfHet + hetLogLikelihood(alt, ref, alpha, beta, 1 - c.f);
        const double m = std::max(std::max(a, b), o);
        expected += m + std::log((std::exp(o - m) + std::exp(a - m)) + std::exp(b - m));
      }
      const double got = af.segmentLogLikelihood(s, c.mu, c.var, c.pi, c.f);
      EXPECT_TRUE(std::isfinite(got)) << s;
      EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << s << " " << got << " " << expected;
    }
  }
}

// Seeded sites of four segments (balanced, two imbalanced, one near LOH) with a
// reference bias: the fitted parameters and fractions against scipy.
TEST(AlleleFractionModel, FitAgainstScipy) {
  std::mt19937 rng(81);
  const double fractions[] = {0.5, 0.3, 0.4, 0.08};
  const int counts[] = {60, 40, 25, 50};
  std::vector<std::vector<std::pair<int, int>>> segments;
  TempDir dir;
  const std::string sitesPath = dir.path() + "/sites.txt";
  std::ofstream out(sitesPath);
  for (int s = 0; s < 4; ++s) {
    segments.emplace_back();
    std::gamma_distribution<double> bias(25, 1.0 / 25 * 1.05);
    std::poisson_distribution<int> depth(40);
    for (int i = 0; i < counts[s]; ++i) {
      const double f = (i % 2 ? fractions[s] : 1 - fractions[s]);
      const double lambda = bias(rng);
      const double p = f / (f + (1 - f) * lambda);
      const int n = depth(rng) + 5;
      std::binomial_distribution<int> alts(n, p);
      int alt = alts(rng);
      if (i == 7) alt = n;  // an outlier
      segments.back().push_back({alt, n - alt});
      out << s << ' ' << alt << ' ' << n - alt << '\n';
    }
  }
  out.close();
  AllelicFraction af = modelOf(segments);
  const int rounds = af.fitAlleleFractionModel();
  EXPECT_GE(rounds, 2);
  EXPECT_LE(rounds, 50);
  int status = 0;
  std::istringstream want(runCommand(kOracle + "fit " + sitesPath, &status));
  ASSERT_EQ(status, 0);
  double mu, var, pi;
  want >> mu >> var >> pi;
  // Two optimisers stopping at 1e-3 tolerances: agreement within about that.
  EXPECT_NEAR(af.meanBias, mu, 2e-3);
  EXPECT_NEAR(af.biasVariance, var, 2e-3);
  EXPECT_NEAR(af.outlierProbability, pi, 2e-3);
  for (size_t s = 0; s < 4; ++s) {
    double f;
    want >> f;
    // Trial points keep 2 (0.001 |x| + 0.001) from the bounds, so a fraction at 0.5
    // is found about 0.003 below it.
    const double bound = 0.5 - 2 * (0.001 * 0.5 + 0.001);
    EXPECT_NEAR(af.segmentFractions[s], std::min(f, bound), 2e-3) << s;
  }
  EXPECT_NEAR(af.segmentFractions[3], 0.08, 0.03);
}

TEST(AlleleFractionModel, UnchangingLikelihoodStopsAfterTwoRounds) {
  // No segments: the log-likelihood is 0 whatever the parameters.
  AllelicFraction af = modelOf({});
  EXPECT_EQ(af.fitAlleleFractionModel(), 2);
}

// The pass loop against scripted segmentations (breakpoints 3, 5, 3 ... per call).
TEST(AlleleFractionModel, SegmentationLoopStopsOnARepeatedBreakpointList) {
  AllelicFraction af = modelOf({{{10, 10}, {4, 12}, {9, 11}, {3, 17}, {10, 9}, {2, 18}, {11, 10}, {8, 8}}});
  auto scripted = [](std::vector<uint32_t> cuts, int& calls) {
    return [cuts, &calls](const std::vector<double>& signal) {
      EXPECT_EQ(signal.size(), 8u);
      const uint32_t cut = cuts[static_cast<size_t>(calls++) % cuts.size()];
      return std::vector<SiteRange>{{0, cut}, {cut, 8}};
    };
  };
  struct Case {
    std::vector<uint32_t> cuts;
    int maximum;
    int passes;
  };
  const Case cases[] = {
      {{3}, 25, 3},        // the second pass repeats the first: one more, then stop
      {{3, 5}, 25, 4},     // a cycle of two: the third repeats the first
      {{3, 5, 6}, 25, 5},  // a cycle of three
      {{3}, 1, 1},         // one pass, no refit
      {{1, 2, 3, 4, 5, 6, 7}, 5, 5},
      {{3}, 0, 0},
  };
  for (const Case& c : cases) {
    int calls = 0;
    EXPECT_EQ(af.segmentSites(c.maximum, scripted(c.cuts, calls)), c.passes) << c.cuts.size() << " " << c.maximum;
    EXPECT_EQ(calls, c.passes);
  }
  // Each pass writes its two dumps when a directory is set.
  TempDir dir;
  af.setDumpDirectory(dir.path());
  int calls = 0;
  af.segmentSites(1, scripted({3}, calls));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind("segmentation_signal_", 0), 0u) << names[0];
  EXPECT_EQ(names[1].rfind("segments_", 0), 0u) << names[1];
  std::ifstream segs(dir.path() + "/" + names[1]);
  std::stringstream text;
  text << segs.rdbuf();
  EXPECT_EQ(text.str(), "chr1\t0\t20\t3\nchr1\t30\t70\t5\n");
}

std::string writeFile(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.path() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

TEST(TumorHetFile, Cases) {
  TempDir dir;
  struct Case {
    const char* text;
    std::vector<HetSite> sites;
    const char* error;  // part of the message, or null
  };
  const Case cases[] = {
      {"CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n#x\n# y\n", {}, nullptr},
      {"chr1\t100\t7\t3\n", {{"chr1", 99, 7, 3}}, nullptr},
      {"chr1\t0x10\t1\t1\textra\n", {{"chr1", 15, 1, 1}}, nullptr},
      {"chr1\t010\t1\t1", {{"chr1", 7, 1, 1}}, nullptr},  // octal, no final newline
      {"chr1\t\t5\t2\t9\r\n", {{"chr1", 4, 2, 9}}, nullptr},  // empty field skipped
      {"chr1\t100\t7\n", {}, "line 1: Ill-formed tumor pileup file: fewer than four"},
      {"chr1\t100\t7\t3\n\n", {}, "line 2: Ill-formed tumor pileup file"},
      {"chr1\tabc\t7\t3\n", {}, "Invalid position value abc."},
      {"chr1\t0\t7\t3\n", {}, "position 0"},
      {"chr1\t-5\t7\t3\n", {}, "out of range"},
      {"chr1\t99999999999\t7\t3\n", {}, "out of range"},
      {"chr1\t5\tx7\t3\n", {}, "Invalid REF_COUNT value x7."},
      {"chr1\t5\t7\t3q\n", {}, "Invalid ALT_COUNT value 3q."},
      {"chr1\t5\t7\t99999999999\n", {}, "Invalid ALT_COUNT value"},
  };
  for (const Case& c : cases) {
    const std::string path = writeFile(dir, "t.het", c.text);
    if (!c.error) {
      EXPECT_EQ(readTumorHetFile(path), c.sites) << c.text;
      continue;
    }
    try {
      readTumorHetFile(path);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  // A line longer than any buffer is still one line.
  const std::string longContig(5000, 'c');
  EXPECT_EQ(readTumorHetFile(writeFile(dir, "long.het", longContig + "\t3\t1\t2\n")),
            (std::vector<HetSite>{{longContig, 2, 1, 2}}));
  try {
    readTumorHetFile(dir.path() + "/missing.het");
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to open tumor pileup file. ", 0), 0u) << e.what();
  }
}

TEST(AlleleFractionModel, GroupsSitesByContigInByteOrder) {
  AllelicFraction af;
  af.setInputSites({{"chr2", 5, 1, 1}, {"chr2", 9, 1, 1}, {"chr1", 3, 1, 1}, {"chr10", 1, 1, 1}, {"chr10", 0, 1, 1}});
  af.groupSitesByContig();
  af.prepareSites();
  std::vector<std::string> got;
  for (const HetSite& s : af.sites()) got.push_back(s.contig + ":" + std::to_string(s.position));
  EXPECT_EQ(got, (std::vector<std::string>{"chr1:3", "chr10:1", "chr10:0", "chr2:5", "chr2:9"}));
  EXPECT_EQ(af.contigRuns(), (std::vector<std::string>{"chr2", "chr1", "chr10"}));
  EXPECT_EQ(af.siteTargetNames()[1], "chr10_1");
  // The coin restarts with every preparation: true, false, true, false, false.
  for (int round = 0; round < 2; ++round) {
    std::string coins;
    for (int i = 0; i < 5; ++i) coins += af.coin() ? 'T' : 'F';
    EXPECT_EQ(coins, "TFTFF") << round;
    af.prepareSites();
  }
}

TEST(SegmentSimilarity, Statistics) {
  EXPECT_EQ(ksStatistic({1, 2, 3}, {1, 2, 3}), 0);
  EXPECT_EQ(ksStatistic({1, 2}, {3, 4}), 1);
  EXPECT_EQ(ksStatistic({}, {3, 4}), 0);
  EXPECT_EQ(medianShift({1, 2}, {0}), 1.5);
  EXPECT_TRUE(std::isnan(medianShift({}, {0})));
  struct Case {
    std::vector<double> l, m, r;
    ScorePair want;
  };
  const Case cases[] = {
      {{0}, {1}, {3}, {2.0 / 3, 1.0 / 3}},
      {{0}, {5}, {1}, {0, 1}},
      {{0}, {5}, {9}, {4.0 / 9, 5.0 / 9}},
      {{2}, {2}, {2}, {0.5, 0.5}},
      {{0}, {-5}, {-30}, {25.0 / 30, 5.0 / 30}},
      {{3}, {0}, {1}, {0, 1}},  // below both, nearer the right: b = 3, c = -1
      {{1}, {0}, {3}, {1, 0}},  // below both, nearer the left: b = 1, c = -3
  };
  for (const Case& c : cases) {
    const ScorePair s = shiftScores(c.l, c.m, c.r);
    EXPECT_NEAR(s.first, c.want.first, 1e-12) << c.m[0];
    EXPECT_NEAR(s.second, c.want.second, 1e-12) << c.m[0];
  }
}

TEST(SegmentSimilarity, SiteGapAndFirstClearScores) {
  const SiteEvidence none;
  const SiteEvidence one{{0.5}, {2.0}};
  const SiteEvidence balanced{{0.45, 0.5, 0.55, 0.48}, {2.2, 2.0, 2.2, 2.1}};
  const SiteEvidence loh{{0.05, 0.95, 0.1, 0.9}, {20, 20, 10, 10}};
  EXPECT_EQ(siteScores(none, balanced, balanced), ScorePair(-1, -1));
  EXPECT_EQ(siteScores(balanced, balanced, balanced), ScorePair(0.5, 0.5));  // K1 = K2 = 0
  // Middle like the left, unlike the right: K1 = 0, K2 = 1/2 -> all to the left.
  EXPECT_EQ(siteScores(balanced, balanced, loh), ScorePair(1, 0));
  // Weighted by the site counts (n 2, 4 and 4): K1 = 3/4, K2 = 1/2.
  const SiteEvidence two{{0.45, 0.05}, {2.2, 20}};
  const ScorePair w = siteScores(two, balanced, loh);
  const double s1 = std::sqrt(2.0 * 4 / 6), s2 = std::sqrt(4.0 * 4 / 8);
  const double k1 = 0.75, k2 = 0.5;
  EXPECT_EQ(ksStatistic(two.altFractions, balanced.altFractions), k1);
  EXPECT_EQ(ksStatistic(balanced.altFractions, loh.altFractions), k2);
  EXPECT_NEAR(w.first, k2 * s2 / (k1 * s1 + k2 * s2), 1e-12);
  EXPECT_NEAR(w.second, k1 * s1 / (k1 * s1 + k2 * s2), 1e-12);
  // Fewer than two sites in one: the inverse fractions decide (left {2}, middle
  // {2.2, 2, 2.2, 2.1}, right {20, 20, 10, 10}).
  EXPECT_EQ(siteScores(one, balanced, loh), shiftScores(one.inverseFractions, balanced.inverseFractions,
                                                         loh.inverseFractions));
  EXPECT_EQ(gapScores(100, 100, 200, 200), ScorePair(0.5, 0.5));
  EXPECT_EQ(gapScores(100, 109, 200, 229), ScorePair(30.0 / 40, 10.0 / 40));
  EXPECT_EQ(firstClearScores({0.6, 0.4}, {1, 0}, {0, 1}), ScorePair(0.6, 0.4));
  EXPECT_EQ(firstClearScores({0.55, 0.45}, {0.2, 0.8}, {0, 1}), ScorePair(0.2, 0.8));
  EXPECT_EQ(firstClearScores({-1, -1}, {-1, -1}, {0.5, 0.5}), ScorePair(0.5, 0.5));
}

TEST(SegmentSimilarity, KsAgainstScipy) {
  TempDir dir;
  std::mt19937 rng(7);
  for (int trial = 0; trial < 6; ++trial) {
    std::normal_distribution<double> a(0, 1), b(trial * 0.2, 1 + trial * 0.1);
    std::vector<double> x(5 + trial * 7), y(9 + trial * 3);
    // Continuous values: with ties the bisection may stop at any equal element.
    for (double& v : x) v = a(rng);
    for (double& v : y) v = b(rng);
    std::ostringstream xs, ys;
    xs.precision(17);
    ys.precision(17);
    for (double v : x) xs << v << '\n';
    for (double v : y) ys << v << '\n';
    const std::string xp = writeFile(dir, "x.txt", xs.str()), yp = writeFile(dir, "y.txt", ys.str());
    int status = 0;
    const double want = std::stod(runCommand(kOracle + "ks " + xp + " " + yp, &status));
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(ksStatistic(x, y), want, 1e-12) << trial;
  }
}

}  // namespace
}  // namespace cnv
}  // namespace galvorin
