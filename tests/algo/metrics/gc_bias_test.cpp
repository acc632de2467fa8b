// GC-bias pieces that do not need a traversal: the unit list, the window value, the
// error count of a read, and finalize with its two tables.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "algo/metrics/gc_bias.h"
#include "algo/metrics/insert_size.h"
#include "readdata/bam/merged_bam_header.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::ReadSpec;

// Checks the GC-bias metric on small hand-made inputs whose expected results can be worked out on
// paper. The early tests call free functions directly: the unit list from read groups, the GC
// value of a window and the error count of a read. The later ones write counts straight into a
// one-unit metric, call finalize to derive the per-bin rows, dropouts and range values, then read
// them back as numbers and as printed text. Counts must be in place before finalize, because later
// changes to them are not picked up.
ReadGroupRecord group(const char* id, const char* sm, const char* lb, const char* pu) {
  ReadGroupRecord rg;
  rg.id = id;
  rg.sample = sm;
  rg.library = lb;
  rg.platformUnit = pu;
  return rg;
}

// Flattens the list into one string, with "+" marking a uniqueOnly twin, so a single comparison
// covers order, duplicates and count.
std::string describe(const std::vector<AccumulationUnit>& units) {
  std::string s;
  for (const auto& u : units) s += u.level + (u.uniqueOnly ? "+" : "") + ":" + u.value + " ";
  return s;
}

// Groups a and b share sample s1, which must give one unit, and c has null names, which become
// "unknown". For READ_GROUP the platform unit wins over the id, so b shows as PU2 while a and c
// fall back to g1 and g3.
TEST(GCBiasUnits, OrderTwinsSharedAndMissingNames) {
  const ReadGroupRecord a = group("g1", "s1", "l1", nullptr), b = group("g2", "s1", "l2", "PU2"),
                        c = group("g3", nullptr, nullptr, nullptr);
  const std::vector<const ReadGroupRecord*> groups{&a, &b, &c};
  struct Case {
    std::set<std::string> levels;
    bool twins;
    std::string units;
  } cases[] = {
      {{"ALL_READS"}, false, "ALL_READS:All Reads "},
      {{"SAMPLE"}, false, "ALL_READS:All Reads SAMPLE:s1 SAMPLE:unknown "},
      {{"READ_GROUP", "LIBRARY"}, false,
       "ALL_READS:All Reads LIBRARY:l1 LIBRARY:l2 LIBRARY:unknown READ_GROUP:g1 READ_GROUP:PU2 READ_GROUP:g3 "},
      {{"SAMPLE"}, true, "ALL_READS:All Reads ALL_READS+:All Reads SAMPLE:s1 SAMPLE+:s1 SAMPLE:unknown SAMPLE+:unknown "},
      {{"sample", ""}, false, "ALL_READS:All Reads "},  // unknown pieces do nothing
  };
  for (const auto& c : cases) EXPECT_EQ(describe(buildUnits(groups, c.levels, c.twins)), c.units);
  EXPECT_EQ(readGroupName(nullptr), "unknown");
}

TEST(GCBiasWindow, PercentAndNLimit) {
  struct Case {
    int gc, n, a;
    int32_t percent;
  } cases[] = {
      {33, 0, 67, 33}, {100, 0, 0, 100}, {0, 0, 100, 0}, {50, 4, 46, 50},  // N count as neither, still / 100
      {50, 5, 45, -1}, {0, 100, 0, -1},
  };
  for (const auto& c : cases) {
    // The four parts must add up to the 100 bases passed below. An odd count splits unevenly: 33
    // gives 16 G and 17 C, so both letters have to be counted.
    std::string w = std::string(c.gc / 2, 'G') + std::string(c.gc - c.gc / 2, 'C') + std::string(c.n, 'N') +
                    std::string(c.a, 'T');
    EXPECT_EQ(windowGcPercent(w.data(), 100), c.percent) << c.gc << " GC, " << c.n << " N";
  }
}

TEST(GCBiasErrors, MismatchesInsertionsDeletionsNotClips) {
  const std::string ref = "ACGTACGTACGTACGTACGTACGTACGTACGT";  // from position 100
  struct Case {
    std::string cigar, bases;
    int errors;
  } cases[] = {
      {"10M", "ACGTACGTAC", 0},
      {"10M", "TCGTACGTAA", 2},
      {"3M3I2M2D2M", "ACGGGGTATA", 5},          // 3 inserted + 2 deleted
      {"2S8M", "TTGTACGTAC", 0},                 // soft clips never count
  };
  for (const auto& c : cases) {
    ReadSpec s;
    s.cigar = c.cigar;
    s.bases = c.bases;
    // The position is that of the first aligned base, so after two clipped bases the read starts
    // at 102, where GTACGTAC matches the reference.
    if (c.cigar[1] == 'S') s.pos = 102;
    auto r = makeRead(s);
    EXPECT_EQ(countMismatchesWithInsDel(r.get(), ref, 100), c.errors) << c.cigar << " " << c.bases;
  }
}

// config.units points into this same object, so a Fixture must stay where it was built.
struct Fixture {
  std::vector<AccumulationUnit> units{{"ALL_READS", false, "All Reads"}};
  GCBiasConfig config;
  std::unique_ptr<GCBiasMetric> m;
  Fixture() {
    config.units = &units;
    m.reset(new GCBiasMetric(&config));
  }
  GCBiasCounts& c() { return m->counts[0]; }
};

TEST(GCBiasFinalize, QualityCoverageDropoutsAndRanges) {
  Fixture f;
  auto& c = f.c();
  c.windowsByGc[30] = 10;
  c.readsByGc[30] = 10;
  c.basesByGc[30] = 1000;
  c.errorsByGc[30] = 1;  // 1 in 1000: 30
  c.windowsByGc[50] = 10;
  c.readsByGc[50] = 5;
  c.basesByGc[50] = 1500;
  c.errorsByGc[50] = 1;  // 1 in 1500: 31.76 -> 32
  c.windowsByGc[70] = 5;
  c.readsByGc[70] = 10;
  c.basesByGc[70] = 100;  // no errors: 0
  c.readsByGc[90] = 5;    // reads without windows: in M only
  f.m->finalize();
  ASSERT_EQ(c.details.size(), 3u);
  // Mean reads per window over all bins: 10 + 5 + 10 + 5 reads over 10 + 10 + 5 windows gives 1.2.
  // Coverage is measured against this, so the bin at 50 gets 5 / 10 / 1.2 = 0.4167.
  const double m = 30.0 / 25.0;
  EXPECT_EQ(c.details[0].meanBaseQuality, 30);
  EXPECT_EQ(c.details[1].meanBaseQuality, 32);
  EXPECT_EQ(c.details[2].meanBaseQuality, 0);
  EXPECT_DOUBLE_EQ(c.details[1].normalizedCoverage, 5.0 / 10 / m);
  EXPECT_DOUBLE_EQ(c.details[1].errorBarWidth, std::sqrt(5.0) / 10 / m);
  // GC 30: 40 % of windows, 33.3 % of reads; GC 50: 40 % and 16.7 %, into both.
  const double d30 = (10.0 / 25 - 10.0 / 30) * 100, d50 = (10.0 / 25 - 5.0 / 30) * 100;
  // Only bins with a larger share of windows than of reads add to a dropout. GC 70 has 20 % of
  // windows but 33.3 % of reads, so it adds nothing, and the sums are 30 and 23.33.
  EXPECT_DOUBLE_EQ(c.atDropout, d30 + d50);
  EXPECT_DOUBLE_EQ(c.gcDropout, d50);
  EXPECT_DOUBLE_EQ(c.gcNc[1], 10.0 / (10 * m));
  EXPECT_DOUBLE_EQ(c.gcNc[2], 5.0 / (10 * m));
  EXPECT_DOUBLE_EQ(c.gcNc[3], 10.0 / (5 * m));
  // The reads at GC 90 have no windows to divide by, so the range value stays 0.
  EXPECT_EQ(c.gcNc[4], 0.0);
  EXPECT_EQ(f.m->hasData[0], 1);

  // A second finalize changes nothing, even after new counts.
  c.readsByGc[30] = 1000;
  f.m->finalize();
  EXPECT_EQ(c.details.size(), 3u);
  // Recomputing with the 1000 reads would give about 2.45 here instead of 0.8333.
  EXPECT_DOUBLE_EQ(c.details[0].normalizedCoverage, 10.0 / 10 / m);

  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> lines;
  f.m->titles(titles);
  f.m->lines(lines);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 3u);
  EXPECT_EQ(titles[0].back(), '\t');
  EXPECT_EQ(lines[0][2], "All Reads\tALL\t70\t5\t10\t0\t1.666667\t0.527046\t\t\t\t");
  std::vector<std::string> summary;
  f.m->summaryLines(summary);
  ASSERT_EQ(summary.size(), 1u);
  // The two dropouts are followed by the five range values, of which the first and last are 0 for
  // lack of windows.
  EXPECT_EQ(summary[0],
            "All Reads\tALL\t100\t0\t0\t30.000000\t23.333333\t0.000000\t0.833333\t0.416667\t1.666667\t0.000000\t\t\t\t");
}

// Reads in the GC bins decide hasData; windows and cluster totals alone do not. An empty unit
// still keeps its slot in lines, but gets no entry in the summary.
TEST(GCBiasFinalize, UnitWithoutReadsIsNotPrinted) {
  Fixture f;
  f.c().windowsByGc[40] = 3;
  f.c().totalClusters = 4;
  f.c().alignedReads = 4;
  f.m->finalize();
  EXPECT_EQ(f.m->hasData[0], 0);
  std::vector<std::vector<std::string>> lines;
  f.m->lines(lines);
  EXPECT_TRUE(lines[0].empty());
  std::vector<std::string> summary;
  f.m->summaryLines(summary);
  EXPECT_TRUE(summary.empty());
}

TEST(GCBiasMetricOps, MergeResetAndNoSingleReads) {
  Fixture a, b;
  b.c().windowsByGc[10] = 2;
  b.c().readsByGc[10] = 3;
  b.c().totalClusters = 5;
  a.c().windowsByGc[10] = 1;
  a.m->merge(*b.m);
  EXPECT_EQ(a.c().windowsByGc[10], 3);
  EXPECT_EQ(a.c().readsByGc[10], 3);
  EXPECT_EQ(a.c().totalClusters, 5);
  InsertSizeMetric other;
  // merge accepts another metric type at compile time, so a mismatch shows up only at run time as
  // an exception.
  EXPECT_THROW(a.m->merge(other), std::bad_cast);
  a.m->reset();
  EXPECT_EQ(a.c().windowsByGc[10], 0);
  EXPECT_EQ(a.c().totalClusters, 0);
  auto r = makeRead(ReadSpec());
  EXPECT_THROW(a.m->addRead(r.get(), "", 0), std::runtime_error);
}

}  // namespace
}  // namespace galvorin
