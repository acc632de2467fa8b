// Insert-size accumulator: which reads count and in which orientation, the median
// and deviation rules, widths, trimming, the reporting threshold and the tables.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "algo/metrics/insert_size.h"
#include "algo/metrics/quality_metrics.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::ReadSpec;
namespace f = bamflag;

constexpr uint16_t kR2 = f::kPaired | f::kRead2;

// The default places fit a forward read whose mate lies to its right; with 10M the read covers
// [pos, pos + 10).
void add(InsertSizeMetric& m, uint16_t flag, int32_t isize, int32_t pos = 100, int32_t mpos = 300,
         const std::string& cigar = "10M") {
  ReadSpec s;
  s.flag = flag;
  s.isize = isize;
  s.pos = pos;
  s.mtid = 0;
  s.mpos = mpos;
  s.cigar = cigar;
  auto r = makeRead(s);
  m.addRead(r.get(), std::string(), 0);
}

// Fills `m` with `count` FR second reads of insert size `size`.
void addPairs(InsertSizeMetric& m, int32_t size, int count, uint16_t strands = f::kMateReverse) {
  // The sizes passed in are positive, so the default strands give FR. Passing 0, or both reverse
  // flags, gives tandem pairs instead.
  for (int k = 0; k < count; ++k) add(m, kR2 | strands, size);
}

// A pair counts once, through the read that is not the first of pair; a read marked as neither
// counts too. For a reverse read the mate's start is compared with the read's end: on [300, 310) a
// mate at 309 still gives FR, though it starts after the read does, and one at 310 gives RF.
TEST(InsertSize, WhichReadsCountAndTheirOrientation) {
  // -1: not counted. The read covers [pos, pos + 10).
  struct Case {
    uint16_t flag;
    int32_t isize, pos, mpos;
    int orientation;
    const char* why;
  } cases[] = {
      {kR2 | f::kMateReverse, 250, 100, 300, kFR, "forward, positive size"},
      {kR2 | f::kMateReverse, -250, 100, 50, kRF, "forward, negative size"},
      {kR2 | f::kReverse, -250, 300, 100, kFR, "reverse, mate starts before its end"},
      {kR2 | f::kReverse, -9, 300, 309, kFR, "reverse, mate at its last base"},
      {kR2 | f::kReverse, 250, 300, 310, kRF, "reverse, mate at its end"},
      {kR2 | f::kReverse, 250, 300, 400, kRF, "reverse, mate after it"},
      {kR2, 250, 100, 300, kTandem, "both forward"},
      {kR2 | f::kReverse | f::kMateReverse, -250, 300, 100, kTandem, "both reverse"},
      {f::kPaired | f::kMateReverse, 250, 100, 300, kFR, "neither first nor second"},
      {kR2 | f::kMateReverse | f::kQcFail, 250, 100, 300, kFR, "QC-failed reads count"},
      {kR2 | f::kMateReverse | f::kProperPair, 250, 100, 300, kFR, "proper pair"},
      {f::kMateReverse | f::kRead2, 250, 100, 300, -1, "not paired"},
      {f::kPaired | f::kRead1 | f::kMateReverse, 250, 100, 300, -1, "first of pair"},
      {kR2 | f::kMateReverse | f::kSecondary, 250, 100, 300, -1, "secondary"},
      {kR2 | f::kMateReverse | f::kSupplementary, 250, 100, 300, -1, "supplementary"},
      {kR2 | f::kMateReverse | f::kDuplicate, 250, 100, 300, -1, "duplicate"},
      {kR2 | f::kMateReverse | f::kMateUnmapped, 250, 100, 300, -1, "mate unmapped"},
      {kR2 | f::kMateReverse | f::kUnmapped, 250, 100, 300, -1, "unmapped"},
      {kR2 | f::kMateReverse, 0, 100, 300, -1, "insert size 0"},
  };
  for (const auto& c : cases) {
    InsertSizeMetric m;
    add(m, c.flag, c.isize, c.pos, c.mpos);
    // All three histograms are checked, so a read filed under a wrong or a second orientation
    // fails too; with -1 all must be empty. The key is the absolute size, -250 being stored as
    // 250.
    for (int o = 0; o < 3; ++o) {
      const std::map<int32_t, int64_t> expected =
          o == c.orientation ? std::map<int32_t, int64_t>{{std::abs(c.isize), 1}} : std::map<int32_t, int64_t>{};
      EXPECT_EQ(m.histograms[o], expected) << c.why << ", orientation " << o;
    }
  }
}

// With an even count the median is the mean of the two middle values. The first case is 100, 101,
// 101, 102, 102, 102: median 101.5, and the middle deviations of 0.5 both truncate to 0. The cut
// is then 101.5 + 10 x 0, truncated to 101, so the mean covers three values only while the maximum
// remains 102.
TEST(InsertSize, MedianAndDeviation) {
  struct Case {
    std::map<int32_t, int64_t> h;
    double median, mad, mean;
    int32_t min, max;
  } cases[] = {
      {{{100, 1}, {101, 2}, {102, 3}}, 101.5, 0.0, 302.0 / 3, 100, 102},  // cut at 101 drops 102
      {{{100, 1}, {101, 3}, {102, 2}}, 101.0, 0.5, 607.0 / 6, 100, 102},
      // Two middle deviations 0.5 and 1.5 are truncated to 0 and 1 before the mean.
      {{{99, 1}, {100, 1}, {101, 1}, {102, 1}}, 100.5, 0.5, 100.5, 99, 102},
      {{{100, 1}, {300, 1}}, 200.0, 100.0, 200.0, 100, 300},
      {{{250, 1}}, 250.0, 0.0, 250.0, 250, 250},
  };
  for (const auto& c : cases) {
    // insertSizeStats() trims the map it is given, so it works on a copy and the label still shows
    // the original.
    auto h = c.h;
    const InsertSizeStats s = insertSizeStats(h, 10.0);
    const std::string label = ::testing::PrintToString(c.h);
    EXPECT_EQ(s.median, c.median) << label;
    EXPECT_EQ(s.medianAbsoluteDeviation, c.mad) << label;
    EXPECT_EQ(s.minInsertSize, c.min) << label;
    EXPECT_EQ(s.maxInsertSize, c.max) << label;
    EXPECT_DOUBLE_EQ(s.mean, c.mean) << label;
  }
}

TEST(InsertSize, TrimmingKeepsExtremesButCutsMeanAndHistogram) {
  // Median 101, deviation 1: cut at 111; 5000 leaves the histogram but stays the maximum.
  std::map<int32_t, int64_t> h{{100, 5}, {101, 5}, {111, 1}, {5000, 1}};
  const InsertSizeStats s = insertSizeStats(h, 10.0);
  EXPECT_EQ(s.median, 101.0);
  EXPECT_EQ(s.medianAbsoluteDeviation, 1.0);
  EXPECT_EQ(s.maxInsertSize, 5000);
  // Pairs are counted before trimming, so the one at 5000 is included, while the mean below is
  // taken over the 11 that remain.
  EXPECT_EQ(s.readPairs, 12);
  EXPECT_EQ(h, (std::map<int32_t, int64_t>{{100, 5}, {101, 5}, {111, 1}}));
  const double mean = (500.0 + 505.0 + 111.0) / 11;
  EXPECT_DOUBLE_EQ(s.mean, mean);
  const double ss = 5 * (100 - mean) * (100 - mean) + 5 * (101 - mean) * (101 - mean) + (111 - mean) * (111 - mean);
  // Sample deviation: the squares are divided by 11 - 1.
  EXPECT_DOUBLE_EQ(s.standardDeviation, std::sqrt(ss / 10));

  // Sizes 100 and 300: cut 200 + 10 x 100 = 1200; 1200 stays, 1201 would not.
  std::map<int32_t, int64_t> wide{{100, 2}, {300, 2}, {1200, 0}, {1201, 0}};
  insertSizeStats(wide, 10.0);
  EXPECT_EQ(wide.count(1200), 1u);
  EXPECT_EQ(wide.count(1201), 0u);
}

// The range grows by one on both sides of the median until it holds the wanted share, so widths
// are odd. The entries stand for 10 % to 90 % in tens, then 99 %. In the last case 100 holds 90 %,
// and reaching 110 takes 2 x 10 + 1 = 21. The deviation there is 0, so trimming would remove 110:
// widths must come from the untrimmed histogram.
TEST(InsertSize, Widths) {
  struct Case {
    std::map<int32_t, int64_t> h;
    std::array<int64_t, 10> widths;
  } cases[] = {
      {{{300, 7}}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      // Median 100; [100] holds 40 %, [99, 101] 80 %, [98, 102] 100 %.
      {{{98, 1}, {99, 2}, {100, 4}, {101, 2}, {102, 1}}, {1, 1, 1, 1, 3, 3, 3, 3, 5, 5}},
      // Median 100.5 is centred on 100: [100] 25 %, [99, 101] 75 %, [98, 102] 100 %.
      {{{99, 1}, {100, 1}, {101, 1}, {102, 1}}, {1, 1, 3, 3, 3, 3, 3, 5, 5, 5}},
      // One side only: the range still grows on both.
      {{{100, 9}, {110, 1}}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 21}},
  };
  for (const auto& c : cases) {
    auto h = c.h;
    EXPECT_EQ(insertSizeStats(h, 10.0).widthOf, c.widths) << ::testing::PrintToString(c.h);
  }
}

TEST(InsertSize, OrientationIsReportedAboveFivePercent) {
  // Of 100 reads, 5 are exactly 5 % and not enough; 6 are.
  for (int tandem : {5, 6}) {
    InsertSizeMetric m;
    addPairs(m, 200, 100 - tandem);
    addPairs(m, 150, tandem, 0);
    m.finalize();
    // The total includes orientations too rare to be reported.
    EXPECT_EQ(m.readCount(), 100);
    EXPECT_TRUE(m.reported(kFR));
    EXPECT_EQ(m.reported(kTandem), tandem == 6) << tandem;
    EXPECT_FALSE(m.reported(kRF));
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> lines;
    m.titles(titles);
    m.lines(lines);
    ASSERT_EQ(titles.size(), 2u);
    ASSERT_EQ(lines.size(), 2u);
    if (tandem == 5) {
      EXPECT_EQ(titles[1], "insert_size\tAll_Reads.fr_count");
      EXPECT_EQ(lines[0].size(), 1u);
      // An orientation that is not reported loses its sizes as well: there is no row for 150.
      EXPECT_EQ(lines[1], (std::vector<std::string>{"200\t95"}));
    } else {
      EXPECT_EQ(titles[1], "insert_size\tAll_Reads.fr_count\tAll_Reads.tandem_count");
      ASSERT_EQ(lines[0].size(), 2u);
      EXPECT_EQ(lines[0][1],
                "150.000000\t0.000000\t150\t150\t150.000000\t0.000000\t6\tTANDEM\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1");
      // Rows are the union of the sizes of both orientations in ascending order, with 0 where one
      // lacks that size.
      EXPECT_EQ(lines[1], (std::vector<std::string>{"150\t0\t6", "200\t94\t0"}));
    }
  }
}

TEST(InsertSize, TablesOfOnePairAndOfNone) {
  InsertSizeMetric none;
  none.finalize();
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> lines;
  none.titles(titles);
  none.lines(lines);
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0].substr(0, 19), "MEDIAN_INSERT_SIZE\t");
  EXPECT_EQ(titles[0].substr(titles[0].size() - 20), "\tWIDTH_OF_99_PERCENT");
  EXPECT_EQ(titles[1], "insert_size");
  // Without pairs there are still two tables, both without rows, and the second title has no count
  // column.
  EXPECT_EQ(lines, (std::vector<std::vector<std::string>>{{}, {}}));
  EXPECT_EQ(none.readCount(), 0);

  // One pair: the sample variance is 0 / 0 and printed as a NaN.
  InsertSizeMetric one;
  add(one, kR2 | f::kReverse, -310, 300, 100);
  one.finalize();
  // The vector still holds the two empty tables of `none`, so lines() has to fill these rather
  // than append two more.
  one.lines(lines);
  ASSERT_EQ(lines[0].size(), 1u);
  std::vector<std::string> fields;
  for (size_t from = 0, k;; from = k + 1) {
    k = lines[0][0].find('\t', from);
    // After the last tab find() returns npos; substr() then cuts the huge length to the end of the
    // string, so the last field is kept before the loop stops.
    fields.push_back(lines[0][0].substr(from, k - from));
    if (k == std::string::npos) break;
  }
  ASSERT_EQ(fields.size(), 18u);
  EXPECT_EQ(fields[0], "310.000000");
  EXPECT_EQ(fields[4], "310.000000");
  // The sign printed for a NaN depends on the platform, so both spellings pass.
  EXPECT_TRUE(fields[5] == "nan" || fields[5] == "-nan") << fields[5];
  EXPECT_EQ(fields[6], "1");
  EXPECT_EQ(fields[7], "FR");
  EXPECT_EQ(lines[1], (std::vector<std::string>{"310\t1"}));
}

TEST(InsertSize, MergeAddsKeyByKeyAndRejectsOtherMetrics) {
  InsertSizeMetric a, b;
  addPairs(a, 200, 2);
  addPairs(b, 200, 3);
  // Positive size, but both strands reverse, so this pair is tandem and its key exists only in
  // `b`.
  addPairs(b, 210, 1, f::kReverse | f::kMateReverse);
  a.merge(b);
  // A shared key is summed, 2 + 3, and a key found only in the other metric is taken over.
  EXPECT_EQ(a.histograms[kFR], (std::map<int32_t, int64_t>{{200, 5}}));
  EXPECT_EQ(a.histograms[kTandem], (std::map<int32_t, int64_t>{{210, 1}}));
  ReadSelection selection;
  MeanQualityByCycleMetric other(&selection);
  EXPECT_THROW(a.merge(other), std::bad_cast);
  a.reset();
  for (const auto& h : a.histograms) EXPECT_TRUE(h.empty());
}

}  // namespace
}  // namespace galvorin
