// CoverageMetrics pieces that need no traversal: the depth bins and their refusals,
// the derived table values, the statistics addition, partitions and key names, the
// per-step counting of reads and mate pairs, and the option errors of the constructor.
#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/coverage_metrics.h"
#include "algo/metrics/coverage_metrics_count.h"
#include "algo/metrics/coverage_metrics_stats.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/merged_bam_header.h"
#include "support/error_text.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::ReadSpec;
using testing_support::errorOf;

DepthBins makeBins(int low, int high, int count, bool log) {
  DepthBins b;
  b.low = low;
  b.high = high;
  b.binCount = count;
  b.logScale = log;
  b.build("CoverageMetrics");
  return b;
}

std::vector<int32_t> range(int from, int to) {
  std::vector<int32_t> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(CoverageBins, EdgesOfBothScales) {
  struct Case {
    int low, high, count;
    bool log;
    std::vector<int32_t> edges;
  } cases[] = {
      {1, 500, 499, true, range(0, 500)},  // the forced step of one wins everywhere
      {1, 10000, 20, true, {0, 1, 2, 3, 4, 5, 7, 10, 16, 26, 40, 64, 100, 159, 252, 399, 631, 1000, 1585, 2512, 3981,
                            10000}},
      {0, 500, 499, true, range(0, 500)},  // a low of 0 becomes 1 on the log scale
      {0, 100, 4, false, {0, 25, 50, 75, 100}},
      {10, 20, 4, false, {0, 10, 12, 15, 18, 20}},  // rint takes 12.5 to 12 and 17.5 to 18
      {0, 10, 499, false, range(0, 10)},            // step below one: one bin per depth
  };
  for (const Case& c : cases) {
    const DepthBins b = makeBins(c.low, c.high, c.count, c.log);
    EXPECT_EQ(b.edges, c.edges) << c.low << " " << c.high << " " << c.count << (c.log ? " log" : " linear");
    // Every depth below high maps to the bin whose edges hold it.
    for (int d = 0; d < c.high; ++d) {
      const int32_t j = b.binOf(d);
      ASSERT_LE(b.edges[j], d);
      ASSERT_GT(b.edges[j + 1], d);
    }
  }
}

TEST(CoverageBins, BinOfAndTheLastOpenBin) {
  const DepthBins b = makeBins(1, 500, 499, true);
  const std::pair<int64_t, int32_t> cases[] = {{0, 0}, {1, 1}, {499, 499}, {500, 500}, {100000, 500}, {-3, 0}};
  for (const auto& [depth, bin] : cases) EXPECT_EQ(b.binOf(depth), bin) << depth;
  // A histogram_high past the lookup table still bins exactly.
  const DepthBins big = makeBins(1, 5000000, 30, true);
  for (int64_t d : {int64_t{1} << 20, int64_t{3000000}, int64_t{4999999}}) {
    const int32_t j = big.binOf(d);
    EXPECT_LE(big.edges[j], d);
    EXPECT_GT(big.edges[j + 1], d);
  }
  EXPECT_EQ(big.binOf(5000000), static_cast<int32_t>(big.edges.size()) - 1);
}

TEST(CoverageBins, SettingsWithoutBinsAreRefused) {
  struct Case {
    int low, high, count;
    bool log;
    const char* message;
  } cases[] = {
      {-1, 500, 499, true, "CoverageMetrics: histogram_low must be 0 or more, not -1"},
      {-5, 10, 4, false, "CoverageMetrics: histogram_low must be 0 or more, not -5"},
      {10, 10, 4, false, "CoverageMetrics: histogram_high (10) must be above histogram_low (10)"},
      {20, 10, 4, true, "CoverageMetrics: histogram_high (10) must be above histogram_low (20) on the log scale"},
      {0, 1, 4, true, "CoverageMetrics: histogram_high (1) must be above histogram_low (1) on the log scale"},
      {1, 500, 0, true, "CoverageMetrics: histogram_bin_count must be 1 or more, not 0"},
      {0, 100, -2, false, "CoverageMetrics: histogram_bin_count must be 1 or more, not -2"},
      {0, 100000, 40000, false, "CoverageMetrics: histogram_bin_count must be at most 32765, not 40000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorOf([&] { makeBins(c.low, c.high, c.count, c.log); }), c.message);
}

DepthStats histogramOf(const DepthBins& bins, const std::vector<int>& depths) {
  DepthStats s;
  s.prepare(&bins);
  for (int d : depths) s.add(d);
  return s;
}

TEST(CoverageDerivedValues, QuantilesPercentsAndMedians) {
  const DepthBins bins = makeBins(1, 500, 499, true);
  const DepthStats h = histogramOf(bins, {10, 10, 20, 40});
  EXPECT_EQ(h.depthSum, 80);
  EXPECT_EQ(granularQuantile(h, 0.25), "11");  // the exclusive upper edge of the bin
  EXPECT_EQ(granularQuantile(h, 0.5), "11");
  EXPECT_EQ(granularQuantile(h, 0.75), "21");
  EXPECT_EQ(medianLowerEdge(h), 10);
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", percentAtOrAbove(h, 15));
  EXPECT_STREQ(text, "50.0");
  std::snprintf(text, sizeof text, "%.1f", percentAtOrAbove(histogramOf(bins, {10, 20, 30, 40}), 15));
  EXPECT_STREQ(text, "75.0");

  const DepthStats zeros = histogramOf(bins, {0, 0, 0});
  for (double q : {0.25, 0.5, 0.75}) EXPECT_EQ(granularQuantile(zeros, q), "1");
  EXPECT_EQ(medianLowerEdge(zeros), 0);
  const DepthStats deep = histogramOf(bins, {3, 600, 700});
  EXPECT_EQ(granularQuantile(deep, 0.5), ">500");
  EXPECT_EQ(granularQuantile(deep, 0.25), "4");
  EXPECT_EQ(medianLowerEdge(deep), 500);
  EXPECT_DOUBLE_EQ(percentAtOrAbove(deep, 100000), 100.0 * 2 / 3 + 1e-12);  // the last bin
  EXPECT_DOUBLE_EQ(percentAtOrAbove(deep, -4), 100.0 + 1e-12);

  const DepthStats never;  // a key that never received a position
  EXPECT_EQ(granularQuantile(never, 0.5), "1");
  EXPECT_EQ(percentAtOrAbove(never, 15), 1e-12);

  // Off the edges, the whole bin holding the threshold counts.
  const DepthBins coarse = makeBins(0, 100, 4, false);
  const DepthStats c = histogramOf(coarse, {10, 30, 60, 99});
  EXPECT_DOUBLE_EQ(percentAtOrAbove(c, 40), 75.0 + 1e-12);
  EXPECT_EQ(granularQuantile(c, 0.5), "50");
  EXPECT_EQ(medianLowerEdge(c), 25);
}

// Shard histograms are kept up to their deepest filled bin until the end of the run:
// every derived value of a trimmed histogram, and every sum with one, must be that
// of the whole histogram.
TEST(CoverageDerivedValues, TrimmedHistogramsReadAsWidened) {
  const DepthBins log = makeBins(1, 500, 499, true), coarse = makeBins(0, 100, 4, false);
  const struct {
    const DepthBins* bins;
    std::vector<int> depths;
  } cases[] = {
      {&log, {0}},                // one bin filled: the first
      {&log, {0, 0, 0, 1}},       // the deepest filled bin holds the last quarter
      {&log, {10, 10, 20, 40}},   // many
      {&log, {3, 498, 499}},      // up to the bin before the last
      {&log, {3, 600, 700}},      // the last, open bin
      {&coarse, {10, 30, 60, 99}},
      {&coarse, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.depths));
    const DepthStats wide = histogramOf(*c.bins, c.depths);
    DepthStats trimmed = wide;
    trimmed.trim();
    for (double q : {0.25, 0.5, 0.75, 1.0}) EXPECT_EQ(granularQuantile(trimmed, q), granularQuantile(wide, q)) << q;
    EXPECT_EQ(medianLowerEdge(trimmed), medianLowerEdge(wide));
    for (int32_t t : {-1, 0, 1, 2, 15, 40, 499, 500, 100000})
      EXPECT_DOUBLE_EQ(percentAtOrAbove(trimmed, t), percentAtOrAbove(wide, t)) << t;
    // Added into a wide one, a copy of an empty one, or a shorter trimmed one, then
    // widened: the whole histogram's bins.
    const DepthStats other = histogramOf(*c.bins, {1, 2, 3});
    DepthHistogram intoWide = other, intoEmpty, intoShort = other;
    intoWide.addHistogram(trimmed);
    intoEmpty.addHistogram(trimmed);
    intoShort.trim();
    intoShort.addHistogram(trimmed);
    DepthHistogram expected = other;
    expected.addHistogram(wide);
    for (DepthHistogram* h : {&intoWide, &intoEmpty, &intoShort}) h->widen();
    EXPECT_EQ(intoEmpty.counts, wide.counts);
    EXPECT_EQ(intoEmpty.loci, wide.loci);
    EXPECT_EQ(intoWide.counts, expected.counts);
    EXPECT_EQ(intoShort.counts, expected.counts);
    EXPECT_EQ(intoShort.loci, expected.loci);
  }
}

PartitionKey keyOf(const ReadGroupAttrs& a, uint32_t mask) { return PartitionKey{&a, mask}; }

TEST(CoverageStatsAdd, CopiesMissingKeysAndAddsBinByBin) {
  const DepthBins bins = makeBins(1, 500, 499, true);
  ReadGroupAttrs a, b;
  a.index[0] = 0;
  b.index[0] = 1;
  CoverageStats target, source;
  target.loci = 2;
  target.depthSum = 7;
  target.byKey[1][keyOf(a, 1)] = histogramOf(bins, {3, 4});
  source.loci = 3;
  source.depthSum = 9;
  source.byKey[1][keyOf(a, 1)] = histogramOf(bins, {3, 3, 3});
  source.byKey[1][keyOf(b, 1)] = histogramOf(bins, {5});
  source.byKey[4][keyOf(a, 4)] = histogramOf(bins, {1});
  source.byRank[1].resize(2);
  source.byRank[1][1] = histogramOf(bins, {2});

  target.add(source);
  EXPECT_EQ(target.loci, 5);
  EXPECT_EQ(target.depthSum, 16);
  const DepthStats& sa = target.byKey[1][keyOf(a, 1)];
  EXPECT_EQ(sa.loci, 5);
  EXPECT_EQ(sa.depthSum, 16);
  EXPECT_EQ(sa.counts[3], 4);
  EXPECT_EQ(sa.counts[4], 1);
  const DepthStats& sb = target.byKey[1][keyOf(b, 1)];
  EXPECT_EQ(sb.bins, &bins);
  EXPECT_EQ(sb.loci, 1);
  EXPECT_EQ(sb.counts[5], 1);
  EXPECT_EQ(target.byKey[4].size(), 1u);
  ASSERT_EQ(target.byRank[1].size(), 2u);
  EXPECT_TRUE(target.byRank[1][0].counts.empty());
  EXPECT_EQ(target.byRank[1][1].counts[2], 1);
  // A shorter target histogram is lengthened.
  DepthStats shorter;
  shorter.bins = &bins;
  shorter.counts.assign(3, 1);
  shorter.loci = 3;
  shorter.addHistogram(histogramOf(bins, {7}));
  EXPECT_EQ(shorter.counts.size(), bins.size());
  EXPECT_EQ(shorter.counts[7], 1);
  EXPECT_EQ(shorter.loci, 4);
}

TEST(CoveragePartitions, GrammarAndMessages) {
  struct Case {
    const char* value;
    uint32_t mask;
    const char* error;
  } cases[] = {
      {"sample", 1, nullptr},
      {"readgroup", 2, nullptr},
      {"sample,library", 5, nullptr},
      {"library,sample", 5, nullptr},
      {"sample,", 1, nullptr},  // an empty last piece does not count
      {"", 0, nullptr},
      {"center,platform,sample", 25, nullptr},
      {",sample", 0, "CoverageMetrics: unknown partition ,sample"},
      {"sample,,library", 0, "CoverageMetrics: unknown partition sample,,library"},
      {"Sample", 0, "CoverageMetrics: unknown partition Sample"},
      {"readgroup,sample", 0, "CoverageMetrics: unsupported partition readgroup,sample, readgroup cannot combine with the others"},
  };
  for (const Case& c : cases) {
    if (c.error) {
      EXPECT_EQ(errorOf([&] { parsePartition("CoverageMetrics", c.value); }), c.error);
    } else {
      EXPECT_EQ(parsePartition("CoverageMetrics", c.value), c.mask) << c.value;
    }
  }
  EXPECT_EQ(partitionName(1), "sample");
  EXPECT_EQ(partitionName(5), "sample_library");
  EXPECT_EQ(partitionName(2), "readgroup");
  EXPECT_EQ(partitionName(0), "");
  EXPECT_EQ(partitionName(31), "sample_readgroup_library_platform_center");
}

ReadGroupRecord group(const char* id, const char* sm, const char* lb, int index) {
  ReadGroupRecord rg;
  rg.id = id;
  rg.sample = sm;
  rg.library = lb;
  rg.index = index;
  return rg;
}

TEST(CoveragePartitions, KeysByFirstAppearanceAndTheirNames) {
  // S2 appears first; g3 shares S2's sample; g4 has no SM.
  const ReadGroupRecord g1 = group("g1", "S2", "L1", 0), g2 = group("g2", "S1", "L2", 1),
                        g3 = group("g3", "S2", "L3", 2), g4 = group("g4", nullptr, "L1", 3);
  const ReadGroupNames names = buildReadGroupNames({&g1, &g2, &g3, &g4});
  EXPECT_EQ(names.names[0], (std::vector<std::string>{"S2", "S1"}));
  EXPECT_EQ(names.names[2], (std::vector<std::string>{"L1", "L2", "L3"}));
  EXPECT_EQ(names.attrs[3].index[0], -1);

  struct Case {
    uint32_t mask;
    std::vector<std::string> keys;
    std::vector<int32_t> keyOfGroup;
  } cases[] = {
      {1, {"null", "S2", "S1"}, {1, 2, 1, 0}},  // -1 sorts first
      {2, {"S2_rg_g1", "S1_rg_g2", "S2_rg_g3", "null_rg_g4"}, {0, 1, 2, 3}},
      {4, {"S2_lb_L1", "S1_lb_L2", "S2_lb_L3"}, {0, 1, 2, 0}},  // the library key keeps g1's sample
      {5, {"null_lb_L1", "S2_lb_L1", "S2_lb_L3", "S1_lb_L2"}, {1, 3, 2, 0}},
      {0, {"S2"}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const PartitionLayout l = buildPartitionLayout(c.mask, names);
    EXPECT_EQ(l.keyNames, c.keys) << c.mask;
    EXPECT_EQ(l.keyOfGroup, c.keyOfGroup) << c.mask;
  }
  const ReadGroupRecord r = group("rg1", "S1", "L1", 0);
  const ReadGroupNames one = buildReadGroupNames({&r});
  EXPECT_EQ(keyName(PartitionKey{&one.attrs[0], 1}, one), "S1");
  EXPECT_EQ(keyName(PartitionKey{&one.attrs[0], 2}, one), "S1_rg_rg1");
  EXPECT_EQ(keyName(PartitionKey{&one.attrs[0], 5}, one), "S1_lb_L1");
  EXPECT_EQ(keyName(PartitionKey{&one.attrs[0], 4}, one), "S1_lb_L1");
}

// ------------------------------------------------------------------ counting

struct Counted {
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::vector<Read*> singles;
  std::list<Read*> pairs;
};

// Depth per position of [from, to) for group 0 as text "d d d ...".
std::string depths(const StepCounts& c, size_t g = 0) {
  std::string s;
  for (Locus p = c.from(); p < c.to(); ++p) s += std::to_string(c.at(g, p).depth) + (p + 1 < c.to() ? " " : "");
  return s;
}

std::string letters(const LocusCounts& c) {
  std::string s;
  for (int x = 0; x < kLetterColumns; ++x) s += std::string(1, "ACGTND"[x]) + std::to_string(c.letters[x]);
  return s;
}

TEST(CoverageCounting, LetterTable) {
  const std::pair<char, int> cases[] = {{'A', kColA}, {'a', kColA}, {'C', kColC}, {'g', kColG}, {'T', kColT},
                                        {'n', kColN}, {'N', kColN}, {'D', kColD}, {'d', kColD}, {'R', kColN},
                                        {'=', kColN}, {'\0', kColN}, {'\xff', kColN}};
  for (const auto& [b, col] : cases) EXPECT_EQ(baseColumn(static_cast<unsigned char>(b)), col) << int(b);
}

TEST(CoverageCounting, QualityBoundsAreInclusive) {
  ReadSpec s;
  s.pos = 10;
  s.cigar = "6M";
  s.bases = "ACGTRA";
  s.quals = {0, 20, 127, 128, 255, 30};
  s.mapq = 20;
  auto read = makeRead(s);
  struct Case {
    CountParams params;
    std::string depth;
  } cases[] = {
      {{}, "1 1 1 0 0 1"},                          // defaults: 128 and 255 dropped
      {{-1, 2147483647, 20, 127}, "0 1 1 0 0 1"},  // min_base_qual 20 keeps 20
      {{-1, 2147483647, -1, 255}, "1 1 1 1 1 1"},
      {{20, 2147483647, -1, 127}, "1 1 1 0 0 1"},  // min_map_qual 20 keeps mapq 20
      {{21, 2147483647, -1, 127}, "0 0 0 0 0 0"},
      {{-1, 19, -1, 127}, "0 0 0 0 0 0"},          // max_map_qual 19 drops mapq 20
  };
  for (const Case& c : cases)
    for (bool letterColumns : {true, false}) {  // depth alone counts the same
      StepCounts counts(c.params);
      counts.setCountLetters(letterColumns);
      counts.reset(1, 10, 16);
      counts.countReads(std::vector<Read*>{read.get()});
      EXPECT_EQ(depths(counts), c.depth) << "letters " << letterColumns;
    }
  StepCounts counts({-1, 2147483647, -1, 255});
  counts.reset(1, 10, 16);
  counts.countReads(std::vector<Read*>{read.get()});
  EXPECT_EQ(letters(counts.at(0, 14)), "A0C0G0T0N1D0");  // R goes to N
}

TEST(CoverageCounting, DeletionsAndTheStepWindow) {
  ReadSpec s;
  s.pos = 100;
  s.cigar = "2S3M2D2M1I2M";
  s.bases = "TTACGTAGCT";
  auto read = makeRead(s);
  struct Case {
    bool includeDel, ignoreDel;
    std::string depth;
    int d;
  } cases[] = {
      {false, false, "1 1 1 0 0 1 1 1 1", 1},
      {true, false, "1 1 1 1 1 1 1 1 1", 1},
      {false, true, "1 1 1 0 0 1 1 1 1", 0},
      {true, true, "1 1 1 0 0 1 1 1 1", 0},
  };
  for (const Case& c : cases) {
    CountParams p;
    p.includeDel = c.includeDel;
    p.ignoreDelSites = c.ignoreDel;
    StepCounts depthOnly(p);
    depthOnly.setCountLetters(false);
    depthOnly.reset(1, 100, 109);
    depthOnly.countReads(std::vector<Read*>{read.get()});
    EXPECT_EQ(depths(depthOnly), c.depth);
    StepCounts counts(p);
    counts.reset(1, 100, 109);
    counts.countReads(std::vector<Read*>{read.get()});
    EXPECT_EQ(depths(counts), c.depth);
    EXPECT_EQ(counts.at(0, 103).letters[kColD], c.d);
    EXPECT_EQ(letters(counts.at(0, 100)), "A1C0G0T0N0D0");  // after the soft clip
    EXPECT_EQ(letters(counts.at(0, 105)), "A0C0G0T1N0D0");  // T A, then the insertion (G) left out
    EXPECT_EQ(letters(counts.at(0, 107)), "A0C1G0T0N0D0");
  }
  // A step inside the read counts only the step's positions.
  StepCounts part({});
  part.reset(1, 104, 107);
  part.countReads(std::vector<Read*>{read.get()});
  EXPECT_EQ(depths(part), "0 1 1");
}

// The 80-base fragment read from both ends by 100-base reads.
TEST(CoverageCounting, ShortFragmentsAreTrimmedToTheFragment) {
  struct Case {
    int32_t isize;
    std::string forward, reverse;  // counted span of each read as "first-last"
  } cases[] = {
      {80, "1000-1079", "1000-1079"},
      {100, "1000-1099", "1000-1079"},  // at most 100: the forward end is |isize|
      {101, "1000-1099", "1000-1079"},  // the forward read is no longer trimmed
  };
  for (const Case& c : cases) {
    ReadSpec f, r;
    f.name = r.name = "frag";
    f.flag = 0x1 | 0x2 | 0x20 | 0x40;
    f.pos = 1000;
    f.cigar = "100M";
    f.mtid = 0;
    f.mpos = 980;
    f.isize = c.isize;
    r.flag = 0x1 | 0x2 | 0x10 | 0x80;
    r.pos = 980;
    r.cigar = "100M";
    r.mtid = 0;
    r.mpos = 1000;
    r.isize = -c.isize;
    auto fr = makeRead(f), rr = makeRead(r);
    for (Read* read : {static_cast<Read*>(fr.get()), static_cast<Read*>(rr.get())}) {
      StepCounts counts({});
      counts.reset(1, 900, 1200);
      counts.countReads(std::vector<Read*>{read});
      Locus first = 0, last = 0;
      bool any = false;
      for (Locus p = 900; p < 1200; ++p)
        if (counts.at(0, p).depth) {
          if (!any) first = p;
          any = true;
          last = p;
        }
      const std::string span = std::to_string(first) + "-" + std::to_string(last);
      EXPECT_EQ(span, read == fr.get() ? c.forward : c.reverse) << c.isize << (read == fr.get() ? " forward" : " reverse");
    }
  }
  // Not both mapped, or both on one strand: no trimming.
  ReadSpec f;
  f.flag = 0x1 | 0x8;
  f.pos = 1000;
  f.cigar = "100M";
  f.mpos = 980;
  f.isize = 80;
  auto lone = makeRead(f);
  StepCounts counts({});
  counts.reset(1, 1000, 1100);
  counts.countReads(std::vector<Read*>{lone.get()});
  EXPECT_EQ(counts.at(0, 1099).depth, 1);
}

// Two overlapping mates: A at 100 (10M), B at 105 (10M); they share 105..109.
struct PairCase {
  int countType;
  std::string bBases;
  std::vector<uint8_t> aQuals;
  uint8_t aMapq;
  int32_t bPos;
  std::string depthA, depthB;
};

TEST(CoverageCounting, OverlappingMatesByCountType) {
  const std::string aBases = "ACGTACGTAC";  // 105..109 read TACGT... offsets 5..9: CGTAC
  const std::vector<uint8_t> q30(10, 30);
  std::vector<uint8_t> lowAt7 = q30;
  lowAt7[7] = 200;  // position 107 of A fails the base-quality bound
  const PairCase cases[] = {
      {0, "CGTACAAAAA", q30, 60, 105, "1 1 1 1 1 1 1 1 1 1 0 0 0 0 0", "0 0 0 0 0 1 1 1 1 1 1 1 1 1 1"},
      {1, "CGTACAAAAA", q30, 60, 105, "1 1 1 1 1 1 1 1 1 1 0 0 0 0 0", "0 0 0 0 0 0 0 0 0 0 1 1 1 1 1"},
      // countType 1: B counts nothing in the overlap, also where A's base fails
      {1, "CGTACAAAAA", lowAt7, 60, 105, "1 1 1 1 1 1 1 0 1 1 0 0 0 0 0", "0 0 0 0 0 0 0 0 0 0 1 1 1 1 1"},
      // agreeing bases: one count where they agree, none where they differ (106, 108)
      {2, "CTTGCAAAAA", q30, 60, 105, "1 1 1 1 1 1 0 1 0 1 0 0 0 0 0", "0 0 0 0 0 0 0 0 0 0 1 1 1 1 1"},
      // A's base fails: B's agreeing base counts for B
      {2, "CGTACAAAAA", lowAt7, 60, 105, "1 1 1 1 1 1 1 0 1 1 0 0 0 0 0", "0 0 0 0 0 0 0 1 0 0 1 1 1 1 1"},
      // A fails the mapping quality: B's bases count where they agree
      {7, "CGTACAAAAA", q30, 5, 105, "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", "0 0 0 0 0 1 1 1 1 1 1 1 1 1 1"},
      // mates with one start count like countType 1 whatever the type
      {2, "ACGTACGTAA", q30, 60, 100, "1 1 1 1 1 1 1 1 1 1 0 0 0 0 0", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
  };
  for (const PairCase& c : cases) {
    CountParams p;
    p.countType = c.countType;
    p.minMapQual = 10;
    ReadGroupRecord g0 = group("a", "S", nullptr, 0), g1 = group("b", "S", nullptr, 1);
    ReadSpec a, b;
    a.name = b.name = "pair";
    a.flag = 0x1 | 0x20 | 0x40;
    a.pos = 100;
    a.bases = aBases;
    a.quals = c.aQuals;
    a.mapq = c.aMapq;
    a.mtid = 0;
    a.mpos = c.bPos;
    a.isize = 500;  // not a short fragment
    b.flag = 0x1 | 0x10 | 0x80;
    b.pos = c.bPos;
    b.bases = c.bBases;
    b.mtid = 0;
    b.mpos = 100;
    b.isize = -500;
    auto ra = makeRead(a, &g0), rb = makeRead(b, &g1);  // each mate its own group
    for (bool letterColumns : {true, false}) {
      StepCounts counts(p);
      counts.setCountLetters(letterColumns);
      counts.reset(2, 100, 115);
      std::list<Read*> reads{ra.get(), rb.get()}, pairs;
      if (c.countType != 0) extractOverlappingMates(reads, pairs);
      counts.countReads(reads);
      counts.countOverlappingPairs(pairs);
      EXPECT_EQ(depths(counts, 0), c.depthA) << "count type " << c.countType << " B " << c.bBases << " letters " << letterColumns;
      EXPECT_EQ(depths(counts, 1), c.depthB) << "count type " << c.countType << " B " << c.bBases << " letters " << letterColumns;
    }
  }
}

TEST(CoverageCounting, DeletionsOfMatesCountAsForSingleReads) {
  CountParams p;
  p.countType = 1;
  p.includeDel = true;
  ReadSpec a, b;
  a.name = b.name = "pair";
  a.flag = 0x1 | 0x20 | 0x40;
  a.pos = 100;
  a.cigar = "4M2D4M";
  a.mtid = 0;
  a.mpos = 102;
  a.isize = 500;
  b.flag = 0x1 | 0x10 | 0x80;
  b.pos = 102;
  b.cigar = "10M";
  b.mtid = 0;
  b.mpos = 100;
  b.isize = -500;
  auto ra = makeRead(a), rb = makeRead(b);
  StepCounts counts(p);
  counts.reset(1, 100, 112);
  std::list<Read*> reads{ra.get(), rb.get()}, pairs;
  extractOverlappingMates(reads, pairs);
  ASSERT_EQ(pairs.size(), 2u);
  counts.countOverlappingPairs(pairs);
  // 104, 105: A's deletion and B's base both count.
  EXPECT_EQ(depths(counts), "1 1 1 1 2 2 1 1 1 1 1 1");
  EXPECT_EQ(letters(counts.at(0, 104)).substr(10), "D1");
}

TEST(CoverageRows, AveragesPrintAsPrintfDoes) {
  // Ties such as 1/8 = 0.125 go to even, 2.675 (just below in binary) down.
  std::string got, want;
  char b[64];
  for (int k = 1; k <= 40; ++k)
    for (int total = 0; total <= 2000; ++total) {
      const double v = static_cast<double>(total) / k;
      got.clear();
      appendFixed2(got, v);
      std::snprintf(b, sizeof b, "%.2f", v);
      ASSERT_EQ(got, b) << total << "/" << k;
    }
  for (double v : {0.125, 0.375, 2.675, 1e9 + 0.005, 0.0}) {
    got.clear();
    appendFixed2(got, v);
    std::snprintf(b, sizeof b, "%.2f", v);
    EXPECT_EQ(got, b);
  }
}

TEST(CoverageRows, IntegerAveragesPrintAsTheDoubleQuotientDoes) {
  // Exact ties: 1/8 and 3/8 representable (to even), 1/40 = 0.025 and 1/200 not (the
  // double's side); then large totals near the integer path's limit and past it.
  std::string got;
  char b[64];
  auto check = [&](int64_t total, int64_t keys) {
    got.clear();
    appendMean2(got, total, keys);
    std::snprintf(b, sizeof b, "%.2f", static_cast<double>(total) / static_cast<double>(keys));
    ASSERT_EQ(got, b) << total << "/" << keys;
  };
  for (int64_t k = 1; k <= 250; ++k)
    for (int64_t total = 0; total <= 3000; ++total) check(total, k);
  for (int64_t total : {int64_t(1), int64_t(3), int64_t(5), int64_t(7), int64_t(123457)})
    for (int64_t k : {8, 40, 200, 400, 1000, 1600}) check(total, k);
  // Every digit count, at its edges (one key prints the total itself).
  for (int64_t p = 10; p < (int64_t(1) << 45); p *= 10)
    for (int64_t total : {p - 1, p, p + 1})
      for (int64_t k : {1, 3}) check(total, k);
  for (int64_t base : {(int64_t(1) << 45) - 3, int64_t(1) << 45, int64_t(1) << 50})
    for (int64_t d = 0; d < 6; ++d)
      for (int64_t k : {1, 3, 7, 8, 40, 999}) check(base + d, k);
  got.clear();
  appendMean2(got, 12, 0);
  EXPECT_EQ(got, "0.00");  // no keys
}

// ------------------------------------------------------------------ options

std::string constructionError(std::vector<std::string> args) {
  args.insert(args.begin(), "CoverageMetrics");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  RunContext ctx;
  return errorOf([&] { CoverageMetrics m(&ctx, static_cast<int>(args.size()), argv.data()); });
}

TEST(CoverageOptions, ErrorsOfTheConstructor) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--partition", "readgroup,sample", "o"},
       "CoverageMetrics: unsupported partition readgroup,sample, readgroup cannot combine with the others"},
      {{"--partition", ",sample", "o"}, "CoverageMetrics: unknown partition ,sample"},
      {{"--histogram_scale", "LOG", "o"}, "CoverageMetrics: unknown histogram_scale LOG"},
      {{"--histogram_scale", "linear", "--histogram_low", "-1", "o"},
       "CoverageMetrics: histogram_low must be 0 or more, not -1"},
      {{"--histogram_bin_count", "0", "o"}, "CoverageMetrics: histogram_bin_count must be 1 or more, not 0"},
      {{"--no_such_option", "o"}, "CoverageMetrics: unknown option"},
      // The long-option rules: a unique prefix names its option (so the run goes on to
      // the input checks), a prefix of several is refused.
      {{"--cov", "10", "o"}, "Error: CoverageMetrics: Missing reference and bam input"},
      {{"--min_map", "20", "o"}, "Error: CoverageMetrics: Missing reference and bam input"},
      {{"--min", "20", "o"}, "CoverageMetrics: unknown option"},
      {{"--omit", "o"}, "CoverageMetrics: unknown option"},
      {{"--co", "1", "o"}, "CoverageMetrics: unknown option"},
      {{"--partition=sample", "--cov_thresh=3", "--include_del", "o"},
       "Error: CoverageMetrics: Missing reference and bam input"},
      {{"--gene_list", "--omit", "o"}, "CoverageMetrics: failed to load --omit"},  // a value, not an option
      {{"-x", "o"}, "CoverageMetrics: unknown option"},
      {{"--read_flag_mask", "drop=bogus", "o"}, "Error: read_flag_mask: Invalid value \"drop=bogus\"\n"},
      {{}, "CoverageMetrics: missing output file"},
      {{"a", "b"}, "CoverageMetrics: extra argument after output"},
      {{"o"}, "Error: CoverageMetrics: Missing reference and bam input"},
  };
  for (const Case& c : cases) EXPECT_EQ(constructionError(c.args), c.message);
}

}  // namespace
}  // namespace galvorin
