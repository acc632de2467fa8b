// Phase sets of nearby Somarix events: the greedy haplotype choice and the phaser's
// groups, PID and PGT on hand-made haplotype patterns.
#include "algo/somatic/composite/somarix_phase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace galvorin {
namespace {

using namespace somarix;

TEST(SomarixPhase, SelectHaplotypes) {
  const double nan = std::nan("");
  // Three haplotypes. h1 has two reads of its own and is marked first; then h2 (support
  // 4: its own read and three shared with h0) is taken and covers the shared reads, so
  // h0 loses that support and stays out. A NaN row has no say.
  const std::vector<double> m = {
      -9, -1, -9,           // h1
      -9, -1, -9,           // h1
      -9, -9, -1,           // h2
      -1, -9, -1 + 1e-7,    // h0 and h2 within 1e-6
      -1, -9, -1,           // h0 and h2
      -1 + 5e-7, -9, -1,    // h0 and h2
      nan, -1, -1,          // no row
  };
  std::vector<int32_t> marks;
  selectHaplotypes(7, 3, m, marks, 2);
  EXPECT_EQ(marks, (std::vector<int32_t>{0, 1, 1}));
  // At threshold 3 h1 is not unique enough; h2 leads with 4, then h1 has 2: stop.
  selectHaplotypes(7, 3, m, marks, 3);
  EXPECT_EQ(marks, (std::vector<int32_t>{0, 0, 1}));
  // Equal supports: the first haplotype is taken; a haplotype without reads at
  // threshold 0 is marked too.
  const std::vector<double> tie = {-1, -1, -9, -1, -1, -9};
  selectHaplotypes(2, 3, tie, marks, 0);
  EXPECT_EQ(marks, (std::vector<int32_t>{1, 1, 1}));
  selectHaplotypes(2, 3, tie, marks, 1);
  EXPECT_EQ(marks, (std::vector<int32_t>{1, 0, 0}));
}

// A region with H haplotypes, its records and marks.
struct Region {
  std::vector<VCFRecord> records;
  std::vector<int32_t> marks;
  std::vector<std::string> bases;
  explicit Region(std::vector<int32_t> m) : marks(std::move(m)) { bases.reserve(64); }

  // Appends a record at pos with one called ALT carried by `haps`, and offers it.
  void event(BuggyTNPhaser& phaser, int32_t pos, const char* ref, const char* alt, std::vector<int> haps,
             bool germline = false) {
    VCFRecord r;
    r.pos = pos;
    bases.emplace_back(ref);
    r.ref = Allele(bases.back().c_str(), static_cast<int32_t>(std::strlen(ref)));
    bases.emplace_back(alt);
    r.alts.push_back(Allele(bases.back().c_str(), static_cast<int32_t>(std::strlen(alt))));
    records.push_back(r);
    std::vector<std::vector<int>> lists{{}, std::move(haps)};
    phaser.add(records.back().alts, lists, germline);
  }
  std::string format(size_t i, const char* sample, const char* key) const {
    const std::vector<std::string>& v = records[i].getFormat(sample, key);
    return v.empty() ? "-" : v[0];
  }
};

TEST(SomarixPhase, GroupsPidAndPgt) {
  {
    // Two SNVs carried by haplotype 2, not the anchor (1): one group, PID of the first
    // record, both "0|1"; a third event alone in its pattern gets nothing; an event
    // carried by every selected haplotype has the empty pattern.
    Region g({1, 1, 1, 1});
    BuggyTNPhaser p(4, g.records, g.marks);
    g.event(p, 100, "A", "T", {2});
    g.event(p, 120, "C", "G", {2});
    g.event(p, 130, "G", "A", {3});
    g.event(p, 140, "T", "C", {0, 1, 2, 3});
    p.phase("TUMOR");
    EXPECT_EQ(g.format(0, "TUMOR", "PID"), "101_A_T");
    EXPECT_EQ(g.format(1, "TUMOR", "PID"), "101_A_T");
    EXPECT_EQ(g.format(0, "TUMOR", "PGT"), "0|1");
    EXPECT_EQ(g.format(1, "TUMOR", "PGT"), "0|1");
    EXPECT_EQ(g.format(2, "TUMOR", "PID"), "-");
    EXPECT_EQ(g.format(3, "TUMOR", "PID"), "-");
    EXPECT_EQ(p.spanTotal(), 20);
    // The normal column gets the same values and the span counts again.
    p.phase("NORMAL");
    EXPECT_EQ(g.format(1, "NORMAL", "PID"), "101_A_T");
    EXPECT_EQ(g.format(1, "NORMAL", "PGT"), "0|1");
    EXPECT_EQ(p.spanTotal(), 40);
  }
  {
    // Complementary haplotypes: one event with the anchor, one without; same pattern,
    // opposite sides.
    Region g({1, 1, 1, 1});
    BuggyTNPhaser p(4, g.records, g.marks);
    g.event(p, 200, "AC", "A", {1});
    g.event(p, 230, "G", "GTT", {0, 2, 3});
    p.phase("TUMOR");
    EXPECT_EQ(g.format(0, "TUMOR", "PID"), "201_AC_A");
    EXPECT_EQ(g.format(1, "TUMOR", "PID"), "201_AC_A");
    EXPECT_EQ(g.format(0, "TUMOR", "PGT"), "0|1");
    EXPECT_EQ(g.format(1, "TUMOR", "PGT"), "1|0");
  }
  {
    // A germline event on {3} and a somatic one on {0, 3}: subsets at distance 1, so
    // the somatic entry joins the germline group (PID from the germline record). A
    // somatic pattern that is no subset ({2}) stays apart.
    Region g({1, 1, 1, 1});
    BuggyTNPhaser p(4, g.records, g.marks);
    g.event(p, 300, "A", "G", {0, 3});
    g.event(p, 310, "C", "T", {3}, true);
    g.event(p, 320, "G", "C", {2});
    p.phase("TUMOR");
    EXPECT_EQ(g.format(0, "TUMOR", "PID"), "311_C_T");
    EXPECT_EQ(g.format(1, "TUMOR", "PID"), "311_C_T");
    EXPECT_EQ(g.format(2, "TUMOR", "PID"), "-");
    EXPECT_EQ(p.spanTotal(), -10);  // last entry (the somatic record) minus the first
  }
  {
    // Only haplotype 0 selected: no anchor, patterns are the selected carriers.
    Region g({1, 0, 0});
    BuggyTNPhaser p(3, g.records, g.marks);
    g.event(p, 10, "A", "G", {0, 1});
    g.event(p, 15, "A", "G", {0});
    g.event(p, 20, "A", "G", {1, 2});  // unselected carriers only: empty pattern
    p.phase("TUMOR");
    EXPECT_EQ(g.format(0, "TUMOR", "PID"), "11_A_G");
    EXPECT_EQ(g.format(1, "TUMOR", "PGT"), "0|1");  // both negative: same sign as the first
    EXPECT_EQ(g.format(1, "TUMOR", "PID"), "11_A_G");
    EXPECT_EQ(g.format(2, "TUMOR", "PID"), "-");
  }
}

TEST(SomarixPhase, SitesWithTwoCalledAlleles) {
  // A site with two called ALTs: with germline_risk the event is not added; without, it
  // is added on the first called allele's haplotypes (list 1 here, ALT 0).
  for (bool germline : {true, false}) {
    SCOPED_TRACE(germline);
    Region g({1, 1, 1, 1});
    BuggyTNPhaser p(4, g.records, g.marks);
    g.event(p, 100, "A", "T", {2});
    VCFRecord r;
    r.pos = 150;
    r.ref = Allele("A", 1);
    r.alts = {Allele("C", 1)};
    g.records.push_back(r);
    const std::vector<Allele> site = {Allele("C", 1), Allele("G", 1)};
    p.add(site, {{}, {2}, {3}}, germline);
    p.phase("TUMOR");
    EXPECT_EQ(g.format(1, "TUMOR", "PID"), germline ? "-" : "101_A_T");
    // A failed first allele (length 0) moves the choice to the next one; one called
    // allele left, so a germline flag no longer keeps it out: the flagged record then
    // heads the group it forms with the somatic one.
    Region h({1, 1, 1, 1});
    BuggyTNPhaser q(4, h.records, h.marks);
    h.event(q, 100, "A", "T", {3});
    h.records.push_back(r);
    q.add({Allele("C", 0), Allele("G", 1)}, {{}, {2}, {3}}, germline);
    q.phase("TUMOR");
    const char* pid = germline ? "151_A_C" : "101_A_T";
    EXPECT_EQ(h.format(0, "TUMOR", "PID"), pid);
    EXPECT_EQ(h.format(1, "TUMOR", "PID"), pid);
  }
}

}  // namespace
}  // namespace galvorin
