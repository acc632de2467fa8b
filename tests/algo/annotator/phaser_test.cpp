#include "algo/annotator/phaser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace galvorin {
namespace {

// One site of a region: its record's position, alleles and the sample's GT, and per
// allele (REF first) the haplotypes that carry it.
struct Site {
  int32_t pos;
  std::string ref;
  std::vector<std::string> alts;
  std::vector<std::vector<int>> haps;
  std::string gt = "0/1";
};

// The caller's side of the protocol: a record buffer that grows site by site, and the
// bytes the records' alleles point at.
class Region {
 public:
  Allele allele(const std::string& text) {
    if (text == "<NON_REF>") return kNonRefAllele;
    bytes_.push_back(text);
    return Allele(bytes_.back().data(), static_cast<int32_t>(text.size()));
  }
  void add(Phaser& phaser, const Site& s) {
    VCFRecord r;
    r.chrom = "chr1";
    r.pos = s.pos;
    r.end = s.pos + static_cast<int32_t>(s.ref.size());
    r.ref = allele(s.ref);
    for (const std::string& a : s.alts) r.alts.push_back(allele(a));
    for (const char* sample : {"S1", "S2"})
      if (!s.gt.empty()) r.addFormat(sample, "GT", "%s", s.gt.c_str());
    records.push_back(r);
    phaser.add(records.back().alts, s.haps);
  }
  void addAll(Phaser& phaser, const std::vector<Site>& sites) {
    for (const Site& s : sites) add(phaser, s);
  }
  // "PID PGT" per record for the sample, "" where a record has neither.
  std::vector<std::string> phased(const std::string& sample = "S1") const {
    std::vector<std::string> out;
    for (const VCFRecord& r : records) {
      const std::vector<std::string>& pid = r.getFormat(sample, "PID");
      const std::vector<std::string>& pgt = r.getFormat(sample, "PGT");
      EXPECT_EQ(pid.size(), pgt.size()) << "record at " << r.pos;
      EXPECT_LE(pid.size(), 1u) << "record at " << r.pos;
      out.push_back(pid.empty() ? "" : pid[0] + " " + pgt[0]);
    }
    return out;
  }

  std::vector<VCFRecord> records;

 private:
  std::deque<std::string> bytes_;
};

using Texts = std::vector<std::string>;

// ---------------------------------------------------------------- BuggyPhaser

TEST(BuggyPhaserTest, PatternsAreTakenAgainstTheAnchorHaplotype) {
  struct Case {
    int refHap;
    std::vector<int> carriers;
    int anchor;
    std::vector<int> bits;
    bool positive;
  } cases[] = {
      {0, {1, 3}, 1, {2}, true},        // anchor 1 carries: the others that lack the ALT differ
      {2, {1, 3}, 0, {1, 3}, false},    // anchor 0 lacks it; the reference bit stays clear
      {-1, {0, 2}, 0, {1, 3}, true},    // no reference haplotype
      {0, {1, 2, 3}, 1, {}, true},      // every non-reference haplotype as the anchor: zero
      {0, {0}, 1, {}, false},           // only the reference carries it: zero as well
      {3, {0, 1, 2}, 0, {}, true},
  };
  for (const Case& c : cases) {
    Region region;
    BuggyPhaser p(4, c.refHap, &region.records, 2);
    EXPECT_EQ(p.anchor(), c.anchor) << c.refHap;
    std::vector<int> all = {0, 1, 2, 3}, refs;
    for (int h : all)
      if (std::find(c.carriers.begin(), c.carriers.end(), h) == c.carriers.end()) refs.push_back(h);
    region.add(p, {10, "A", {"C"}, {refs, c.carriers}});
    ASSERT_EQ(p.patterns().size(), 1u);
    std::vector<int> bits;
    for (int h = 0; h < 4; ++h)
      if (p.patterns()[0].test(h)) bits.push_back(h);
    EXPECT_EQ(bits, c.bits) << c.refHap;
    EXPECT_EQ(p.vars()[0], c.positive ? 1 : -1) << c.refHap;
  }
}

TEST(BuggyPhaserTest, PatternsWiderThanOneWord) {
  const int n = 70;
  std::vector<int> everyone;
  for (int h = 1; h < n; ++h) everyone.push_back(h);
  Region region;
  BuggyPhaser p(n, 0, &region.records, 2);
  region.add(p, {10, "A", {"G"}, {{0}, {1, 65}}});
  region.add(p, {20, "C", {"T"}, {{0}, {1, 65}}});
  region.add(p, {30, "G", {"A"}, {{0}, {1, 66}}});  // differs only beyond the first 64 bits
  region.add(p, {40, "T", {"C"}, {{0}, everyone}});  // every non-reference haplotype: zero
  ASSERT_EQ(p.patterns().size(), 4u);
  EXPECT_TRUE(p.patterns()[0] == p.patterns()[1]);
  EXPECT_FALSE(p.patterns()[0] == p.patterns()[2]);
  EXPECT_NE(p.patterns()[0] < p.patterns()[2], p.patterns()[2] < p.patterns()[0]);
  EXPECT_TRUE(p.patterns()[3].none());
  p.phase("S1");
  // The first pair groups, (0, 3) adds the zero site, then (2, 3) reaches the grouped
  // zero site from the ungrouped third one: nothing at all.
  EXPECT_EQ(region.phased(), Texts(4, ""));

  // Without the zero site the equal pair is one group and the third site none.
  Region three;
  BuggyPhaser q(n, 0, &three.records, 2);
  three.add(q, {10, "A", {"G"}, {{0}, {1, 65}}});
  three.add(q, {20, "C", {"T"}, {{0}, {1, 65}}});
  three.add(q, {30, "G", {"A"}, {{0}, {1, 66}}});
  q.phase("S1");
  EXPECT_EQ(three.phased(), (Texts{"11_A_G 0|1", "11_A_G 0|1", ""}));
}

TEST(BuggyPhaserTest, OnlySitesWithOneRealAltAreRecorded) {
  struct Case {
    std::vector<std::string> alts;
    std::vector<std::vector<int>> haps;
    bool kept;
  } cases[] = {
      {{"T"}, {{0}, {1}}, true},
      {{"T", "<NON_REF>"}, {{0}, {1}}, true},      // <NON_REF> without an entry
      {{"T", "<NON_REF>"}, {{0}, {1}, {}}, true},  // and with one
      {{"", "T"}, {{0}, {}, {1}}, true},           // an empty ALT is dropped
      {{"T", "G"}, {{0}, {1}, {2}}, false},
      {{"<NON_REF>"}, {{0}}, false},
      {{}, {{0}}, false},
  };
  for (const Case& c : cases) {
    Region region;
    BuggyPhaser p(3, 0, &region.records, 2);
    region.add(p, {10, "A", c.alts, c.haps});
    EXPECT_EQ(p.patterns().size(), c.kept ? 1u : 0u) << c.alts.size();
  }
  // The pattern comes from the kept ALT's own carriers.
  Region region;
  BuggyPhaser p(3, 0, &region.records, 2);
  region.add(p, {10, "A", {"", "T"}, {{0}, {1}, {2}}});  // anchor 1 lacks T, haplotype 2 has it
  ASSERT_EQ(p.patterns().size(), 1u);
  EXPECT_TRUE(p.patterns()[0].test(2));
  EXPECT_FALSE(p.patterns()[0].test(1));
  EXPECT_EQ(p.vars()[0], -1);
}

// Four haplotypes, 0 the reference: the sites of the tables below by carrier set.
Site carried(int32_t pos, std::vector<int> carriers, const char* ref = "A", const char* alt = "G") {
  std::vector<int> rest;
  for (int h = 0; h < 4; ++h)
    if (std::find(carriers.begin(), carriers.end(), h) == carriers.end()) rest.push_back(h);
  return {pos, ref, {alt}, {rest, carriers}};
}
// Patterns against anchor 1: A = {3} (carried by 1 and 2, or by 3 alone: the
// complement), B = {2} (by 1 and 3), zero (by 1, 2 and 3).
Site siteA(int32_t pos) { return carried(pos, {1, 2}); }
Site siteAComplement(int32_t pos) { return carried(pos, {3}); }
Site siteB(int32_t pos) { return carried(pos, {1, 3}, "C", "T"); }
Site siteZero(int32_t pos) { return carried(pos, {1, 2, 3}, "G", "A"); }

TEST(BuggyPhaserTest, GroupingTables) {
  struct Case {
    const char* what;
    int mode;
    std::vector<Site> sites;
    Texts want;
    int span;
  };
  const std::vector<Case> cases = {
      {"same carriers: one group in phase", 2, {carried(99, {1, 2}), carried(150, {1, 2}, "C", "T")},
       {"100_A_G 0|1", "100_A_G 0|1"}, 51},
      {"the complement is the other haplotype", 2, {siteA(99), siteAComplement(120)},
       {"100_A_G 0|1", "100_A_G 1|0"}, 21},
      {"no site", 2, {}, {}, 0},
      {"a single site", 2, {siteA(10)}, {""}, 0},
      {"different patterns do not link", 2, {siteA(10), siteB(20)}, {"", ""}, 0},
      {"a zero pattern links with everything", 2, {siteZero(10), siteA(20), siteB(30)},
       {"11_G_A 0|1", "11_G_A 0|1", "11_G_A 0|1"}, 20},
      {"a link reaching a grouped site from an ungrouped one gives up", 2, {siteA(10), siteB(20), siteZero(30)},
       {"", "", ""}, 0},
      {"groups are never merged", 2, {siteA(10), siteB(20), siteA(30), siteB(40), siteZero(50)},
       {"11_A_G 0|1", "21_C_T 0|1", "11_A_G 0|1", "21_C_T 0|1", "11_A_G 0|1"}, 40 + 20},
      {"unusable sites stay out", 2,
       {siteA(10), {15, "A", {"C", "T"}, {{0}, {1, 2}, {3}}}, siteAComplement(20)},
       {"11_A_G 0|1", "", "11_A_G 1|0"}, 10},
      {"mode 1: the zero pattern is 1|1 and the earlier record names the group", 1, {siteZero(10), siteA(20)},
       {"11_G_A 1|1", "11_G_A 0|1"}, 0},
      {"mode 1: zero and two other patterns write nothing", 1, {siteZero(10), siteA(20), siteB(30)},
       {"", "", ""}, 0},
      {"mode 1: without zero, each pattern of two or more is a group", 1,
       {siteA(10), siteB(20), siteAComplement(30), siteB(40), carried(50, {2, 3})},
       {"11_A_G 0|1", "21_C_T 0|1", "11_A_G 1|0", "21_C_T 0|1", ""}, 0},
      {"mode 1: a lone zero site names nothing", 1, {siteZero(10)}, {""}, 0},
      {"any other mode does nothing", 0, {siteA(10), siteA(20)}, {"", ""}, 0},
  };
  for (const Case& c : cases) {
    Region region;
    BuggyPhaser p(4, 0, &region.records, c.mode);
    region.addAll(p, c.sites);
    p.phase("S1");
    EXPECT_EQ(region.phased(), c.want) << c.what;
    EXPECT_EQ(p.phaseSpan(), c.span) << c.what;
    EXPECT_EQ(region.phased("S2"), Texts(c.sites.size(), "")) << c.what;
  }
}

TEST(BuggyPhaserTest, SecondSampleGetsTheSameGroupsAndSpansAddUp) {
  Region region;
  BuggyPhaser p(4, 0, &region.records, 2);
  region.addAll(p, {siteA(10), siteB(20), siteAComplement(35), siteB(60)});
  p.phase("S1");
  EXPECT_EQ(p.phaseSpan(), 25 + 40);
  region.records.emplace_back();  // the buffer may grow between calls
  region.records.pop_back();
  p.phase("S2");
  EXPECT_EQ(p.phaseSpan(), 2 * (25 + 40));
  const Texts want = {"11_A_G 0|1", "21_C_T 0|1", "11_A_G 1|0", "21_C_T 0|1"};
  EXPECT_EQ(region.phased("S1"), want);
  EXPECT_EQ(region.phased("S2"), want);
}

TEST(BuggyPhaserTest, PidShowsSymbolicAllelesByName) {
  Region region;
  BuggyPhaser p(3, 0, &region.records, 2);
  region.add(p, {7, "AT", {"<NON_REF>", "A"}, {{0}, {}, {1}}});
  region.add(p, {9, "C", {"CAA"}, {{0}, {1}}});
  p.phase("S1");
  EXPECT_EQ(region.phased(), (Texts{"8_AT_<NON_REF> 0|1", "8_AT_<NON_REF> 0|1"}));
}

// ---------------------------------------------------------------- GraphPhaser

TEST(GraphPhaserTest, AddRecordsEveryHaplotypesSlot) {
  Region region;
  GraphPhaser p(4, 0, &region.records, 0);
  // Slots: REF 0, T 1; <NON_REF> takes none. Haplotype 3 is listed nowhere.
  region.add(p, {10, "A", {"T", "<NON_REF>"}, {{0, 1}, {2}}});
  // Slots: REF 0, G 1, C 2, AT 3 (the empty ALT takes none, its list is not read).
  // Haplotype 1 is listed for REF and C and keeps REF; an empty list still uses a slot.
  region.add(p, {20, "A", {"", "G", "C", "AT"}, {{0, 1}, {9}, {}, {2, 1}, {3}}});
  EXPECT_EQ(p.vars(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(p.numAlts(), (std::vector<int>{2, 4}));
  EXPECT_EQ(p.numSlots(), (std::vector<int>{2, 4}));
  EXPECT_EQ(p.hapVarAllele(), (std::vector<std::vector<int>>{{0, 0}, {0, 0}, {1, 2}, {3, 3}}));
}

TEST(GraphPhaserDeathTest, BrokenPreconditionsStopWithTheirCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Region region;
  region.records.emplace_back();
  const std::vector<Allele> one = {region.allele("T")};
  EXPECT_DEATH(
      {
        GraphPhaser p(2, 0, &region.records, 0);
        p.add(one, {{0}, {1}, {}});
      },
      "phaser.*\\(alts.size\\(\\) \\+ 1\\) >= allelehaps.size\\(\\)");
  EXPECT_DEATH(
      {
        GraphPhaser p(2, 0, &region.records, 0);
        p.add(one, {{0}, {2}});
      },
      "hidx < \\(int\\)hap_var_allele.size\\(\\)");
  EXPECT_DEATH(
      {
        Region r2;
        GraphPhaser p(2, 0, &r2.records, 1);
        r2.add(p, {10, "A", {"T"}, {{0}, {1}}, ""});
        r2.add(p, {20, "A", {"T"}, {{0}, {1}}, ""});
        p.phase("S1");
      },
      "gts.size\\(\\) == 1");
}

// Three haplotypes, 0 the reference, over biallelic sites.
Site paths3(int32_t pos, int h1, int h2, std::string gt = "0/1") {
  std::vector<std::vector<int>> haps(2);
  haps[0].push_back(0);
  haps[h1].push_back(1);
  haps[h2].push_back(2);
  return {pos, "A", {"G"}, haps, gt};
}

TEST(GraphPhaserTest, ModeZeroTables) {
  struct Case {
    const char* what;
    int numHaps;
    std::vector<Site> sites;
    Texts want;
    int span;
  };
  const std::vector<Case> cases = {
      {"one usable path: the reference path joins it", 3, {paths3(99, 1, 0), paths3(120, 0, 0), paths3(130, 1, 0)},
       {"100_A_G 0|1", "100_A_G 0|0", "100_A_G 0|1"}, 31},
      {"two paths, named at their first difference", 3, {paths3(10, 1, 1), paths3(20, 1, 0), paths3(30, 0, 1)},
       {"21_A_G 1|1", "21_A_G 0|1", "21_A_G 1|0"}, 20},
      {"a third path ends the window; a lone site stays out", 4,
       {{10, "A", {"G"}, {{0, 2}, {1, 3}}}, {20, "C", {"T"}, {{0, 2}, {1, 3}}}, {30, "G", {"A"}, {{0}, {1, 2, 3}}},
        {40, "T", {"C"}, {{0, 1}, {2, 3}}}},
       {"11_A_G 0|1", "11_A_G 0|1", "11_A_G 1|1", ""}, 20},
      {"three paths at once leave the first site out", 4,
       {{10, "A", {"G"}, {{0, 2}, {1, 3}}}, {20, "C", {"T"}, {{0, 1}, {2, 3}}}, {30, "A", {"G"}, {{0, 1}, {2, 3}}}},
       {"", "21_C_T 0|1", "21_C_T 0|1"}, 10},
      {"a haplotype without an allele makes its paths unusable", 3,
       {{10, "A", {"G"}, {{0}, {1, 2}}}, {20, "A", {"G"}, {{0, 2}, {}}}, {30, "A", {"G"}, {{0}, {1, 2}}}},
       {"11_A_G 0|1", "11_A_G 0|0", "11_A_G 0|1"}, 20},
      {"no usable path at all", 3, {paths3(10, 0, 0), paths3(20, 0, 0)}, {"", ""}, 0},
      {"a single site", 3, {paths3(10, 1, 1)}, {""}, 0},
      {"a multi-allelic site shows its slots", 3,
       {{10, "A", {"G", "T"}, {{0}, {1}, {2}}}, {20, "C", {"<NON_REF>", "CA"}, {{0}, {}, {1, 2}}}},
       {"11_G_T 1|2", "11_G_T 1|1"}, 10},
  };
  for (const Case& c : cases) {
    Region region;
    GraphPhaser p(c.numHaps, 0, &region.records, 0);
    region.addAll(p, c.sites);
    p.phase("S1");
    EXPECT_EQ(region.phased(), c.want) << c.what;
    EXPECT_EQ(p.phaseSpan(), c.span) << c.what;
  }
}

TEST(GraphPhaserTest, GenotypeModesTables) {
  struct Case {
    const char* what;
    int mode;
    std::vector<Site> sites;
    Texts want;
    int span;
  };
  // Haplotype 0 the reference, 1 all ALT, 2 ALT at the first site only, unless stated.
  const std::vector<Case> cases = {
      {"the sample is one reference and one ALT copy", 1,
       {paths3(10, 1, 1, "0/1"), paths3(20, 1, 0, "0/1")}, {"11_21 0|1", "11_21 0|1"}, 10},
      {"a phased GT counts alike", 1, {paths3(10, 1, 1, "1|0"), paths3(20, 1, 0, "0|1")},
       {"11_21 0|1", "11_21 0|1"}, 10},
      {"the copies of haplotype 2 and the reference", 1, {paths3(10, 1, 1, "0/1"), paths3(20, 1, 0, "0/0")},
       {"11_21 0|1", "11_21 0|0"}, 10},
      {"./. counts two reference copies", 1, {paths3(10, 1, 1, "./."), paths3(20, 1, 0, "0/0")},
       {"11_21 0|0", "11_21 0|0"}, 10},
      {"an allele outside the site's slots is ignored", 1, {paths3(10, 1, 1, "0/5"), paths3(20, 1, 0, "0")},
       {"11_21 0", "11_21 0"}, 10},
      {"a failing first window leaves its first site out", 1,
       {paths3(10, 1, 1, "1/1"), paths3(20, 1, 1, "0/0"), paths3(30, 1, 1, "0/0")},
       {"", "21_31 0|0", "21_31 0|0"}, 10},
      {"growth stops before the failing site", 1,
       {paths3(10, 1, 1, "0/1"), paths3(20, 1, 1, "0/1"), paths3(30, 1, 1, "1/1")},
       {"11_21 0|1", "11_21 0|1", ""}, 10},
      {"mode 2: one window that fails writes nothing", 2,
       {paths3(10, 1, 1, "0/1"), paths3(20, 1, 1, "0/1"), paths3(30, 1, 1, "1/1")}, {"", "", ""}, 0},
      {"mode 2: one window over all sites", 2,
       {paths3(10, 1, 1, "0/1"), paths3(20, 1, 1, "0/1"), paths3(30, 1, 1, "0/1")},
       {"11_31 0|1", "11_31 0|1", "11_31 0|1"}, 20},
      {"mode 2: a single site writes nothing", 2, {paths3(10, 1, 1, "0/1")}, {""}, 0},
      {"mode 1: a single site writes nothing", 1, {paths3(10, 1, 1, "0/1")}, {""}, 0},
      {"any other mode phases as mode 2", 7, {paths3(10, 1, 1, "0/1"), paths3(20, 1, 1, "0/1")},
       {"11_21 0|1", "11_21 0|1"}, 10},
  };
  for (const Case& c : cases) {
    Region region;
    GraphPhaser p(3, 0, &region.records, c.mode);
    region.addAll(p, c.sites);
    p.phase("S1");
    EXPECT_EQ(region.phased(), c.want) << c.what;
    EXPECT_EQ(p.phaseSpan(), c.span) << c.what;
  }
}

TEST(GraphPhaserTest, SecondSampleAddsItsOwnWindows) {
  Region region;
  GraphPhaser p(3, 0, &region.records, 0);
  region.addAll(p, {paths3(10, 1, 1), paths3(20, 1, 0), paths3(30, 0, 1)});
  p.phase("S1");
  p.phase("S2");
  EXPECT_EQ(region.phased("S2"), region.phased("S1"));
  EXPECT_EQ(p.phaseSpan(), 40);
}

// ---------------------------------------------------------------- solve

std::vector<std::vector<char>> columnsOf(const std::vector<std::vector<int>>& cols) {
  std::vector<std::vector<char>> out;
  for (const auto& c : cols) out.emplace_back(c.begin(), c.end());
  return out;
}

TEST(GraphPhaserSolveTest, ResultsOfSmallSystems) {
  struct Case {
    const char* what;
    std::vector<std::vector<int>> columns;
    std::vector<int> counts;
    int want;
    std::vector<int> x;  // when the answer is not 0
  } cases[] = {
      {"an all-zero column is singular", {{1, 0}, {0, 0}}, {1, 0}, 0, {}},
      {"dependent columns are singular", {{1, 0, 1}, {0, 1, 0}, {1, 1, 1}}, {2, 1, 2}, 0, {}},
      {"a negative solution fails", {{1, 1}, {0, 1}}, {2, 1}, 2, {2, -1}},
      {"an inexact solution fails", {{1, 1}}, {1, 2}, 2, {2}},
      {"an exact solution", {{1, 0, 1, 0}, {0, 1, 0, 1}, {0, 1, 1, 0}}, {1, 1, 1, 1}, 1, {1, 1, 0}},
      {"exact with several copies", {{1, 0}, {0, 1}}, {3, 0}, 1, {3, 0}},
      {"nothing to solve is exact", {}, {}, 1, {}},
      {"counts without columns fail", {}, {1}, 2, {}},
      {"columns without counts are singular", {{}, {}}, {}, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> x = {42};
    EXPECT_EQ(solve(columnsOf(c.columns), c.counts, x), c.want) << c.what;
    if (c.want == 0)
      EXPECT_EQ(x, std::vector<int>{42}) << c.what;
    else
      EXPECT_EQ(x, c.x) << c.what;
  }
}

// More haplotypes than slots: the columns are dependent, yet rounding leaves every
// pivot of the normal matrix slightly off zero, so the factorization goes through and
// the rounded solution misses the counts. The answer is the same 2 in every build, and
// uBLAS's own result checks (active in builds without NDEBUG) must stay off: they
// would print to standard error and throw from the substitution instead.
TEST(GraphPhaserSolveTest, DependentSystemsThatFactorizeFailQuietly) {
  const std::vector<std::vector<int>> columns = {
      {0, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 0, 1}, {1, 0, 1, 0, 0, 1},
      {0, 0, 1, 1, 0, 0}, {1, 1, 0, 1, 1, 1}, {0, 0, 0, 0, 1, 1}, {1, 1, 0, 1, 0, 1},
  };
  std::vector<int> x;
  fflush(stderr);
  testing::internal::CaptureStderr();
  const int result = solve(columnsOf(columns), {1, 3, 1, 1, 0, 0}, x);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 2);
  EXPECT_EQ(x.size(), columns.size()) << "the solution was rounded and tested, not cut short by an exception";
  EXPECT_EQ(printed, "");
}

TEST(GraphPhaserSolveTest, RandomFullRankSystemsGiveBackTheirSolution) {
  std::mt19937 rng(1219);
  for (int trial = 0; trial < 300; ++trial) {
    const int cols = std::uniform_int_distribution<int>(1, 12)(rng);
    const int extra = std::uniform_int_distribution<int>(0, 10)(rng);
    // Unit rows make the columns independent; random rows on top, rows shuffled.
    std::vector<std::vector<int>> rows;
    std::vector<size_t> order;
    for (int j = 0; j < cols; ++j) {
      rows.emplace_back(cols, 0);
      rows.back()[j] = 1;
    }
    for (int i = 0; i < extra; ++i) {
      rows.emplace_back(cols, 0);
      for (int& v : rows.back()) v = std::uniform_int_distribution<int>(0, 1)(rng);
    }
    for (size_t i = 0; i < rows.size(); ++i) order.push_back(i);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<int> want(cols);
    for (int& v : want) v = std::uniform_int_distribution<int>(0, 4)(rng);
    std::vector<std::vector<char>> columns(cols, std::vector<char>(rows.size()));
    std::vector<int> counts(rows.size(), 0);
    for (size_t i = 0; i < rows.size(); ++i)
      for (int j = 0; j < cols; ++j) {
        columns[j][i] = static_cast<char>(rows[order[i]][j]);
        counts[i] += rows[order[i]][j] * want[j];
      }
    std::vector<int> x;
    ASSERT_EQ(solve(columns, counts, x), 1) << "trial " << trial;
    EXPECT_EQ(x, want) << "trial " << trial;
    // One more copy on a row beyond the unit rows contradicts them: no exact solution.
    if (extra == 0) continue;
    const size_t pick = static_cast<size_t>(cols + std::uniform_int_distribution<int>(0, extra - 1)(rng));
    const size_t i = static_cast<size_t>(std::find(order.begin(), order.end(), pick) - order.begin());
    counts[i] += 1;
    EXPECT_EQ(solve(columns, counts, x), 2) << "trial " << trial;
  }
}

}  // namespace
}  // namespace galvorin
