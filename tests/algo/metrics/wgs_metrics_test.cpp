#include "algo/metrics/wgs_metrics.h"

#include "algo/metrics/het_sampler_internal.h"
#include "algo/metrics/wgs_count_internal.h"

#include <gtest/gtest.h>

#include "base/coop.h"
#include "base/random48.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace galvorin {
namespace {

// Stats of a territory whose positions have the given capped depths.
WgsCoverageStats withDepths(const std::vector<int>& depths, int cap = 250) {
  WgsCoverageStats s;
  s.depthHistogram.assign(cap + 1, 0);
  s.unfilteredDepthHistogram.assign(cap + 1, 0);
  s.baseQualityHistogram.assign(127, 0);
  for (int d : depths) {
    ++s.depthHistogram[d];
    for (int t = 0; t < kWgsThresholdCount; ++t) s.pctAtLeast[t] += kWgsThresholds[t] <= d;
  }
  s.territory = static_cast<int64_t>(depths.size());
  return s;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string f;
  for (char c : line) {
    if (c == '\t') {
      out.push_back(f);
      f.clear();
    } else {
      f += c;
    }
  }
  out.push_back(f);
  return out;
}

TEST(WgsCoverageStats, MedianMadAndDeviationEdgeCases) {
  struct Case {
    std::vector<int> depths;
    double median, mad, mean;
  } cases[] = {
      {{7}, 7, 0, 7},             // one position: its depth, no deviation
      {{10, 11}, 10.5, 0, 10.5},  // half-integer median: deviations 0.5 truncate to 0
      {{10, 12}, 11, 1, 11},
      {{0, 0, 3, 5, 9}, 3, 3, 3.4},  // odd count: the middle rank
      // Deviations 0.5, 0.5, 1.5, 1.5: ranks 2 and 3 truncate to 0 and 1.
      {{1, 2, 3, 4}, 2.5, 0.5, 2.5},
  };
  WgsMetricsParam param;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.depths));
    WgsCoverageStats s = withDepths(c.depths);
    s.finalize(param);
    EXPECT_DOUBLE_EQ(s.medianCoverage, c.median);
    EXPECT_DOUBLE_EQ(s.madCoverage, c.mad);
    EXPECT_DOUBLE_EQ(s.meanCoverage, c.mean);
  }
  WgsCoverageStats one = withDepths({7});
  one.finalize(param);
  EXPECT_TRUE(std::isnan(one.sdCoverage));  // N - 1 = 0 in the denominator
  WgsCoverageStats two = withDepths({10, 12});
  two.finalize(param);
  EXPECT_DOUBLE_EQ(two.sdCoverage, std::sqrt(2.0));  // sample deviation
}

TEST(WgsCoverageStats, FractionsOfBasesAndOfTerritory) {
  WgsCoverageStats s = withDepths({0, 1, 2, 2});  // 5 counted bases
  s.excMapq = 1, s.excDupe = 2, s.excUnpaired = 3, s.excBaseq = 4, s.excOverlap = 0, s.excCapped = 5;
  s.finalize(WgsMetricsParam());
  EXPECT_DOUBLE_EQ(s.excTotal, 15.0 / 20);
  EXPECT_DOUBLE_EQ(s.excMapq, 1.0 / 20);
  EXPECT_DOUBLE_EQ(s.excCapped, 5.0 / 20);
  EXPECT_DOUBLE_EQ(s.pctAtLeast[0], 0.75);  // PCT_1X
  EXPECT_DOUBLE_EQ(s.pctAtLeast[1], 0);     // PCT_5X

  // Nothing walked: the excluded counts are still fractions, and 0 without any base.
  WgsCoverageStats none = withDepths({});
  none.excDupe = 30, none.excMapq = 10;
  none.finalize(WgsMetricsParam());
  EXPECT_DOUBLE_EQ(none.excDupe, 0.75);
  EXPECT_DOUBLE_EQ(none.excTotal, 1);
  EXPECT_DOUBLE_EQ(none.meanCoverage, 0);
  WgsCoverageStats empty = withDepths({});
  empty.finalize(WgsMetricsParam());
  EXPECT_EQ(empty.excMapq, 0);
  EXPECT_EQ(empty.excTotal, 0);

  // Covered by nothing and nothing excluded: 0 / 0.
  WgsCoverageStats bare = withDepths({0, 0});
  bare.finalize(WgsMetricsParam());
  EXPECT_TRUE(std::isnan(bare.excTotal));
  EXPECT_EQ(bare.meanCoverage, 0);
}

TEST(WgsCoverageStats, SensitivityNeedsUnfilteredBasesAndSamples) {
  WgsMetricsParam param;
  WgsCoverageStats s = withDepths({3, 3});
  s.finalize(param);  // nothing in the unfiltered pileup
  EXPECT_EQ(s.hetSnpSensitivity, 0);
  EXPECT_EQ(s.hetSnpQ, 0);

  param.sample_size = 0;
  WgsCoverageStats z = withDepths({3, 3});
  z.baseQualityHistogram[30] = 6;
  z.unfilteredDepthHistogram[3] = 2;
  z.finalize(param);
  EXPECT_EQ(z.hetSnpSensitivity, 0);
  EXPECT_TRUE(std::signbit(z.hetSnpQ));  // -10 log10(1) = -0
  const std::vector<std::string> text = lines(z.table(false));
  EXPECT_EQ(fields(text[1]).at(27), "-0");
}

TEST(WgsCoverageStats, SensitivityFromTheNormalisedUnfilteredHistograms) {
  // Every sampled quality is 60 and every unfiltered depth 10, as in the exact model
  // case below: the sensitivity is 1 - 11/1024 and its Q the rounded -10 log10(11/1024)
  // = 19.69, so 20. The high-quality depths (3) must play no part.
  WgsMetricsParam param;
  param.sample_size = 50;
  WgsCoverageStats s = withDepths({3, 3});
  s.baseQualityHistogram.assign(61, 0);
  s.baseQualityHistogram[60] = 17;
  s.unfilteredDepthHistogram.assign(11, 0);
  s.unfilteredDepthHistogram[10] = 2;
  s.finalize(param);
  EXPECT_DOUBLE_EQ(s.hetSnpSensitivity, 1 - 11.0 / 1024);
  EXPECT_EQ(s.hetSnpQ, 20);

  // A spread of qualities and depths: the model sees the counts divided by their totals.
  WgsCoverageStats t = withDepths({4, 9});
  std::vector<double> q(127, 0.0), d(251, 0.0);
  const int quals[][2] = {{12, 5}, {25, 9}, {37, 30}, {41, 6}};
  for (const auto& qc : quals) t.baseQualityHistogram[qc[0]] = qc[1], q[qc[0]] = qc[1] / 50.0;
  const int depths[][2] = {{2, 1}, {8, 2}, {15, 1}};
  for (const auto& dc : depths) t.unfilteredDepthHistogram[dc[0]] = dc[1], d[dc[0]] = dc[1] / 4.0;
  param.sample_size = 200;
  t.finalize(param);
  const double expected = estimateHetSensitivity(q, d, 200, 3.0);
  EXPECT_GT(expected, 0);
  EXPECT_DOUBLE_EQ(t.hetSnpSensitivity, expected);
  EXPECT_EQ(t.hetSnpQ, std::round(-10 * std::log10(1 - expected)));
}

TEST(WgsCoverageStats, TableLayout) {
  WgsCoverageStats s = withDepths({1, 50, 50}, 50);
  s.baseQualityHistogram[45] = 7;
  s.baseQualityHistogram[51] = 9;  // counted, but above the printed range
  s.finalize(WgsMetricsParam());
  const std::string text = s.table(true);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.substr(text.size() - 2), "\n\n");  // no empty line at the end
  const std::vector<std::string> l = lines(text);
  ASSERT_EQ(l.size(), 4u + 51u);  // title, line, empty, histogram title, depths 0..50
  EXPECT_EQ(l[0].back(), '\t');
  EXPECT_EQ(fields(l[0]).size(), 29u);  // 28 names and the empty field after the last tab
  EXPECT_EQ(l[1].back(), '\t');
  EXPECT_EQ(l[2], "");
  EXPECT_EQ(l[3], "coverage\thigh_quality_coverage_count\tunfiltered_baseq_count\t");
  EXPECT_EQ(l[4 + 45], "45\t0\t7");
  EXPECT_EQ(l[4 + 50], "50\t2\t0");  // quality 51 is counted, not printed
  EXPECT_EQ(l.back().back(), '0');
  const std::vector<std::string> f = fields(l[1]);
  EXPECT_EQ(f[0], "3");
  EXPECT_EQ(f[1], formatGeneral5(101.0 / 3));
  EXPECT_EQ(s.table(false).find("unfiltered"), std::string::npos);

  // Cap 200: one line per depth 0..200; qualities past the 127-entry histogram print 0.
  WgsCoverageStats wide = withDepths({5}, 200);
  wide.baseQualityHistogram[126] = 3;
  wide.finalize(WgsMetricsParam());
  const std::vector<std::string> w = lines(wide.table(true));
  ASSERT_EQ(w.size(), 4u + 201u);
  EXPECT_EQ(w[4 + 126], "126\t0\t3");
  for (int i = 127; i <= 200; ++i) EXPECT_EQ(w[4 + i], std::to_string(i) + "\t0\t0");
  EXPECT_EQ(w[4 + 5], "5\t1\t0");
}

TEST(FormatGeneral5, FiveSignificantDigits) {
  const std::pair<double, const char*> cases[] = {
      {30.0, "30"},         {0.123456, "0.12346"},  {0.000123, "0.000123"}, {0.0000123, "1.23e-05"},
      {1234567.0, "1.2346e+06"}, {-0.0, "-0"},      {12345.6, "12346"},     {123456.0, "1.2346e+05"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatGeneral5(c.first), c.second) << c.first;
}

TEST(HetSensitivity, ExactOnAOneQualityDistribution) {
  // Every draw is quality 60 (its weight 1 beats every uniform draw): n alternate reads
  // sum to 60 n. At depth 10 the threshold is 30 + 10 log10(2) * 10 = 60.1, so two
  // alternates are needed: 1 - P(0) - P(1) of Binomial(10, 1/2).
  std::vector<double> q(61, 0.0);
  q[60] = 1;
  std::vector<double> d(11, 0.0);
  d[10] = 1;
  EXPECT_DOUBLE_EQ(estimateHetSensitivity(q, d, 50, 3.0), 1 - 11.0 / 1024);
  // Depth 0 and no alternate read never count.
  std::vector<double> d0{1.0};
  EXPECT_EQ(estimateHetSensitivity(q, d0, 50, 3.0), 0);
}

TEST(HetSensitivity, EdgeCases) {
  std::vector<double> q(41, 0.0);
  q[20] = 0.3, q[30] = 0.3, q[40] = 0.4;
  std::vector<double> d(30, 0.0);
  for (int k = 10; k < 30; ++k) d[k] = 0.05;
  EXPECT_EQ(estimateHetSensitivity(q, d, 0, 3.0), 0);
  EXPECT_EQ(estimateHetSensitivity(q, d, -5, 3.0), 0);
  EXPECT_EQ(estimateHetSensitivity(q, {}, 100, 3.0), 0);
  const double a = estimateHetSensitivity(q, d, 300, 3.0);
  EXPECT_GT(a, 0.9);
  EXPECT_LE(a, 1.0);
  EXPECT_EQ(estimateHetSensitivity(q, d, 300, 3.0), a);  // seeded: the same every call
  EXPECT_NE(estimateHetSensitivity(q, d, 301, 3.0), a);  // the draws depend on the count

  // Depths of 1001 and more carry no weight.
  std::vector<double> longD(1001, 0.0), longer(1500, 0.0);
  longD[20] = longer[20] = 0.5;
  longer[1200] = 0.5;
  longD[1000] = longer[1000] = 0.01;
  EXPECT_EQ(estimateHetSensitivity(q, longer, 20, 3.0), estimateHetSensitivity(q, longD, 20, 3.0));

  // Weights that are not numbers (all-zero qualities): every draw gives index 0.
  std::vector<double> zeros(41, 0.0);
  EXPECT_EQ(estimateHetSensitivity(zeros, d, 20, 3.0), 0);
}

// The model step by step, one generator drawing one quality after the other: the
// figures that the parallel model must give bit for bit.
double sequentialHetSensitivity(const std::vector<double>& q, const std::vector<double>& d, int samples, double theta) {
  if (samples <= 0 || d.empty() || q.empty()) return 0;
  const size_t n = std::min<size_t>(d.size(), 1001), s = static_cast<size_t>(samples);
  double m = 0;
  for (double v : q) m = std::max(m, v);
  std::vector<double> w(q);
  for (double& x : w) x /= m;
  Random48 random(51);
  auto draw = [&] {
    for (int attempt = 0; attempt < 600; ++attempt) {
      const size_t i = static_cast<size_t>(random.nextDouble() * static_cast<double>(w.size()));
      if (w[i] > random.nextDouble()) return static_cast<int32_t>(i);
    }
    return 0;
  };
  std::vector<std::vector<int32_t>> lists(n);
  for (size_t t = 0; t < s; ++t) {
    int32_t sum = 0;
    for (size_t k = 0; k < n; ++k) {
      lists[k].push_back(sum);
      sum += draw();
    }
  }
  std::vector<std::vector<double>> p(n, std::vector<double>(n, 0.0));
  for (size_t k = 0; k < n; ++k) {
    std::sort(lists[k].begin(), lists[k].end());
    size_t i = 0, j = 0;
    while (i < n && j < s) {
      const double thr = (static_cast<double>(i) * 0.3010299956639812 + theta) * 10;
      if (thr > lists[k][j]) ++j;
      else p[k][i++] = static_cast<double>(s - j) / static_cast<double>(s);
    }
  }
  std::vector<std::vector<double>> b(n);
  double result = 0;
  for (size_t m2 = 0; m2 < n; ++m2) {
    if (m2 == 0) b[0] = {1.0};
    else if (m2 == 1) b[1] = {0.5, 0.5};
    else {
      b[m2].assign(m2 + 1, 0.0);
      b[m2][0] = std::pow(0.5, static_cast<double>(m2));
      for (size_t j = 1; j < m2; ++j) b[m2][j] = (0.5 * static_cast<double>(m2) / static_cast<double>(j)) * b[m2 - 1][j - 1];
      b[m2][m2] = b[m2][0];
    }
    for (size_t k = 0; k <= m2; ++k) result += b[m2][k] * d[m2] * p[k][m2];
  }
  return result;
}

TEST(HetSensitivity, ParallelDrawsGiveTheSequentialFiguresBitForBit) {
  struct Case {
    const char* what;
    std::vector<double> q, d;
    int samples;
  };
  std::vector<Case> cases;
  {
    // A realistic quality mix (many qualities, one high peak: about 1 attempt in 40
    // accepted) over depths around 30.
    std::vector<double> q(127, 0.0), d(251, 0.0);
    double tq = 0, td = 0;
    for (int i = 2; i < 42; ++i) tq += q[i] = (i == 37 ? 60.0 : 1.0 + (i % 7));
    for (double& x : q) x /= tq;
    for (int k = 0; k < 251; ++k) td += d[k] = std::exp(-0.5 * std::pow((k - 30) / 6.0, 2));
    for (double& x : d) x /= td;
    cases.push_back({"realistic", q, d, 1000});
    cases.push_back({"realistic, one trial", q, d, 1});
    // Few accepted attempts: a rare quality among many that never win, so that draws
    // run into their 600-attempt limit and give 0.
    std::vector<double> rare(127, 0.0);
    rare[126] = 1;
    rare[3] = 1e-4;
    cases.push_back({"rare", rare, std::vector<double>(d.begin(), d.begin() + 40), 300});
    // Every attempt accepted (one weight, one entry).
    cases.push_back({"certain", std::vector<double>{1.0}, std::vector<double>(d.begin(), d.begin() + 60), 200});
    // Weights that are not numbers: every draw 0.
    cases.push_back({"zeros", std::vector<double>(41, 0.0), d, 50});
  }
  thread_coop pools[3];
  pools[1].start_workers(1);
  pools[2].start_workers(6);
  for (const Case& c : cases) {
    const double expected = sequentialHetSensitivity(c.q, c.d, c.samples, 3.0);
    EXPECT_EQ(estimateHetSensitivity(c.q, c.d, c.samples, 3.0), expected) << c.what;
    for (thread_coop& pool : pools) EXPECT_EQ(estimateHetSensitivity(c.q, c.d, c.samples, 3.0, &pool), expected) << c.what;
  }
  for (int k = 1; k < 3; ++k) {
    pools[k].stop();
    pools[k].join_workers();
  }
}

// The vector kernels of this CPU, by width: each must match the scalar one.
struct AttemptWidth {
  const char* name;
  bool present;
  uint32_t (*judge)(const double*, size_t, uint64_t, uint32_t, uint64_t*);
};
std::vector<AttemptWidth> attemptWidths() {
  return {{"avx2", __builtin_cpu_supports("avx2") != 0, judgeAttemptsAvx2},
          {"avx512", __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"), judgeAttemptsAvx512}};
}

// Each vector kernel judges the same attempts as the scalar one: same accepted offsets
// and quality indexes, for lane counts that do not fill the last round (of either
// register), one-entry and long distributions, weights that are not numbers, all
// accepted and none accepted.
TEST(HetSensitivity, VectorAttemptsEqualScalarAttempts) {
  std::vector<double> mixed(127, 0.0);
  for (int i = 2; i < 42; ++i) mixed[i] = i == 37 ? 1.0 : (1.0 + (i % 7)) / 60;
  const std::vector<std::vector<double>> weights{mixed,
                                                 {1.0},
                                                 {0.25, 0.5, 1.0},
                                                 std::vector<double>(41, std::nan("")),
                                                 std::vector<double>(1000, 0.999),
                                                 std::vector<double>(5, 2.0),
                                                 std::vector<double>(7, 0.0)};
  int ran = 0;
  for (const AttemptWidth& width : attemptWidths()) {
    if (!width.present) continue;
    ++ran;
    Random48 random(51);
    for (const std::vector<double>& w : weights) {
      for (uint32_t count : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 4099u}) {
        random.discard(4 * 12345);
        const uint64_t x = random.state();
        std::vector<uint64_t> scalar(count), vector(count + 8);
        const uint32_t n = judgeAttemptsScalar(w.data(), w.size(), x, 0, count, scalar.data());
        const std::string what = std::string(width.name) + " " + std::to_string(w.size()) + " " + std::to_string(count);
        ASSERT_EQ(width.judge(w.data(), w.size(), x, count, vector.data()), n) << what;
        for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(vector[k], scalar[k]) << what << " " << k;
      }
    }
  }
  if (ran == 0) GTEST_SKIP() << "no AVX2 or AVX-512 DQ";
}

// The counting kernels of one width; the scalar ones are the first row.
struct CountWidthKernels {
  const char* name;
  bool present;
  uint32_t (*block)(const uint8_t*, uint32_t, int, int32_t*, int32_t*);
  uint32_t (*real)(const char*, uint32_t, uint8_t*);
  uint32_t (*noCalls)(const uint8_t*, uint32_t, uint32_t*);
  int64_t (*span)(const int32_t*, const uint8_t*, uint32_t, int32_t*);
};

// The counting kernels of WgsMetricsAlgo of every width this CPU has, against their
// definitions: lengths around each vector width (and their tails), qualities 0..2 and
// above a byte's sign, minimums at 3, in the range and above any quality, no-calls in
// either half of a byte and in an odd length's padding, real flags other than 1.
TEST(WgsCoverage, CountKernelsEqualTheirDefinitions) {
  const std::vector<CountWidthKernels> widths{
      {"scalar", true, countWgsBlockScalar, markWgsRealBasesScalar, findWgsNoCallsScalar, addWgsGroupSpanScalar},
      {"avx2", __builtin_cpu_supports("avx2") != 0, countWgsBlockAvx2, markWgsRealBasesAvx2, findWgsNoCallsAvx2,
       addWgsGroupSpanAvx2},
      {"avx512",
       __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"),
       countWgsBlockAvx512, markWgsRealBasesAvx512, findWgsNoCallsAvx512, addWgsGroupSpanAvx512}};
  Random48 random(7);
  auto pick = [&](int n) { return static_cast<int>(random.nextDouble() * n); };
  constexpr int32_t kGuard = -77;  // past the end: must stay
  for (uint32_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 150u, 151u, 300u}) {
    std::vector<uint8_t> q(length + 64);
    for (uint8_t& x : q) x = static_cast<uint8_t>(pick(4) == 0 ? pick(3) : pick(5) == 0 ? 200 + pick(56) : pick(60));
    for (int minQual : {3, 20, 41, 300}) {
      for (bool unfiltered : {false, true}) {
        std::vector<int32_t> start(length + 16, kGuard);
        for (uint32_t i = 0; i < length; ++i) start[i] = pick(50);
        std::vector<int32_t> expectDepth = start, expectUnf = start;
        uint32_t expectBad = 0;
        for (uint32_t i = 0; i < length; ++i) {
          if (q[i] >= minQual) {
            ++expectDepth[i];
          } else {
            ++expectBad;
          }
          if (unfiltered && q[i] > 2) ++expectUnf[i];
        }
        for (const CountWidthKernels& k : widths) {
          if (!k.present) continue;
          const std::string what = std::string(k.name) + " " + std::to_string(length) + " " +
                                   std::to_string(minQual) + " " + std::to_string(unfiltered);
          std::vector<int32_t> depth = start, unf = start;
          EXPECT_EQ(k.block(q.data(), length, minQual, depth.data(), unfiltered ? unf.data() : nullptr), expectBad) << what;
          EXPECT_EQ(depth, expectDepth) << what;
          EXPECT_EQ(unf, expectUnf) << what;
        }
      }
    }
  }
  for (uint32_t n : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 1000u}) {
    const char letters[] = "ACGTNn.acgtX-";
    std::vector<char> ref(n + 64);
    for (char& c : ref) c = letters[pick(13)];
    std::vector<uint8_t> expect(n + 64, 9);
    uint32_t real = 0;
    for (uint32_t p = 0; p < n; ++p) real += expect[p] = ref[p] != 'N' && ref[p] != 'n' && ref[p] != '.';
    for (const CountWidthKernels& k : widths) {
      if (!k.present) continue;
      std::vector<uint8_t> got(n + 64, 9);
      EXPECT_EQ(k.real(ref.data(), n, got.data()), real) << k.name << " " << n;
      EXPECT_EQ(got, expect) << k.name << " " << n;
    }
  }
  for (uint32_t length : {0u, 1u, 2u, 3u, 63u, 64u, 65u, 66u, 127u, 128u, 129u, 130u, 150u, 151u, 300u}) {
    for (int density : {0, 3, 40, 1}) {
      // Every padding half is 15, so that a kernel reading it would show.
      std::vector<uint8_t> packed((length + 1) / 2 + 64, 0xff);
      std::vector<uint32_t> expect;
      for (uint32_t i = 0; i < length; ++i) {
        const uint8_t code = static_cast<uint8_t>(density && pick(density) == 0 ? 15 : 1 + pick(14));
        uint8_t& b = packed[i / 2];
        b = static_cast<uint8_t>(i % 2 ? (b & 0xf0) | code : (code << 4) | 0x0f);
        if (code == 15) expect.push_back(i);
      }
      for (const CountWidthKernels& k : widths) {
        if (!k.present) continue;
        std::vector<uint32_t> got(length + 1, 12345);
        got.resize(k.noCalls(packed.data(), length, got.data()));
        EXPECT_EQ(got, expect) << k.name << " " << length << " " << density;
      }
    }
  }
  for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 100u}) {
    std::vector<int32_t> good(n + 16, kGuard), start(n + 16, kGuard);
    std::vector<uint8_t> real(n + 16, 1);
    for (uint32_t i = 0; i < n; ++i) good[i] = pick(5), real[i] = pick(6) == 0 ? 0 : 1 + pick(3), start[i] = pick(30);
    std::vector<int32_t> expect = start;
    int64_t overlap = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (!real[i]) continue;
      expect[i] += good[i] > 0;
      overlap += std::max(good[i] - 1, 0);
    }
    for (const CountWidthKernels& k : widths) {
      if (!k.present) continue;
      std::vector<int32_t> depth = start;
      EXPECT_EQ(k.span(good.data(), real.data(), n, depth.data()), overlap) << k.name << " " << n;
      EXPECT_EQ(depth, expect) << k.name << " " << n;
    }
  }
}

}  // namespace
}  // namespace galvorin
