/*
 * Checks sequencing-artifact error metrics, from the packing of a base change and its flanking
 * bases into a table index up to the tab-separated report lines. Small helpers turn a context name
 * into a table entry and split a report line into fields. The library tests write counts straight
 * into the table, call finalize, and then read the names, summaries and oxoG entries. The table
 * test passes two finalized libraries on to the report builder. Expected values are worked out by
 * hand, so a change in index order, rounding or column layout shows up as a literal mismatch.
 */
#include "algo/metrics/sequence_artifact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace galvorin {
namespace {

// Starts with one empty field and opens another at each tab, so an empty line gives one field and
// a trailing tab adds an empty last one. Field numbers therefore match column positions even when
// a column is blank.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// The position in the string is the base code: A 0, C 1, G 2, T 3. Callers must pass one of these
// four letters, as the result goes into index arithmetic.
int code(char b) { return std::string("ACGT").find(b); }

// Entry index of a context name (2c + 1 letters) and an alternate.
uint32_t indexOf(const std::string& context, char alt) {
  const int c = static_cast<int>(context.size() / 2);
  std::vector<int8_t> w;
  for (char b : context) w.push_back(static_cast<int8_t>(code(b)));
  uint32_t fwd, rev;
  flankContexts(w.data(), c, fwd, rev);
  // The middle letter is the reference and is left out of the packed flanks, so 2c flanking bases
  // give 4^(2c) = 1 << 4c contexts per base change.
  return artifactIndex(code(context[c]), code(alt), fwd, 1u << (4 * c));
}

// The index is (change block) * contexts + flanks. For C>T in ACG, the block is 1 * 3 + 2 = 5, as
// T moves down one past the skipped C, and flanks A and G pack to 0 * 4 + 2 = 2, giving 5 * 16 + 2
// = 82. For G>A in CGT, it is 6 * 16 + 7 = 103.
TEST(ArtifactTable, IndexOfAForwardAndReverseEntry) {
  // Window A C G, read base T: forward entry C>T in ACG; its reverse complement C G T
  // with the complement A: G>A in CGT.
  const int8_t window[3] = {0, 1, 2};
  uint32_t fwd, rev;
  flankContexts(window, 1, fwd, rev);
  EXPECT_EQ(fwd, 2u);
  EXPECT_EQ(rev, 7u);
  EXPECT_EQ(artifactIndex(1, 3, fwd, 16), 82u);
  EXPECT_EQ(artifactIndex(2, 0, rev, 16), 103u);
  // Alternates in base order skipping the reference; c = 0 has one context.
  EXPECT_EQ(artifactIndex(0, 1, 0, 1), 0u);
  EXPECT_EQ(artifactIndex(3, 2, 0, 1), 11u);
  LibraryArtifactMetrics lib(1);
  lib.finalize();
  EXPECT_EQ(lib.contextNames[82], "ACG");
  EXPECT_EQ(lib.contextNames[103], "CGT");
}

TEST(ArtifactContextMetric, RatesAndQscores) {
  ArtifactContextMetric m;
  m.proRefBases = 4990, m.conRefBases = 4970, m.proAltBases = 30, m.conAltBases = 10;
  m.fwdCxtRefBases = 990, m.fwdCxtAltBases = 10, m.revCxtRefBases = 995, m.revCxtAltBases = 5;
  // Pre-adapter: (30 - 10) / 10000 = 0.002, whose -10 log10 is 26.99 and rounds to 27. Bait bias:
  // 10 / 1000 - 5 / 1000 = 0.005, which is 23.01 and rounds to 23.
  m.computeQscores();
  EXPECT_DOUBLE_EQ(m.preAdapterErrorRate, 0.002);
  EXPECT_EQ(m.preAdapterQscore, 27);
  EXPECT_EQ(formatArtifactRate(m.preAdapterErrorRate), "0.002000");
  EXPECT_DOUBLE_EQ(m.fwdErrorRate, 0.01);
  EXPECT_DOUBLE_EQ(m.revErrorRate, 0.005);
  EXPECT_DOUBLE_EQ(m.baitBiasErrorRate, 0.005);
  EXPECT_EQ(m.baitBiasQscore, 23);

  // Equal (or more con) alternates, and no bases at all: the floor, Q 100.
  ArtifactContextMetric even;
  even.proRefBases = 100, even.proAltBases = 5, even.conAltBases = 7;
  even.fwdCxtAltBases = 1, even.fwdCxtRefBases = 99, even.revCxtAltBases = 2, even.revCxtRefBases = 98;
  // Both differences are negative here, 5 - 7 alternates and 0.01 - 0.02 between the forward and
  // reverse rates. The floor of 1e-10 keeps the logarithm finite and caps the score at 100.
  even.computeQscores();
  EXPECT_EQ(even.preAdapterErrorRate, 1e-10);
  EXPECT_EQ(even.preAdapterQscore, 100);
  EXPECT_EQ(even.baitBiasQscore, 100);
  EXPECT_EQ(formatArtifactRate(even.preAdapterErrorRate), "0.000000");
  ArtifactContextMetric empty;
  empty.computeQscores();
  EXPECT_EQ(empty.fwdErrorRate, 1e-10);
  EXPECT_EQ(empty.preAdapterQscore, 100);

  // Six decimals of the rate rounded in single precision: 0.0029254999... is 2925.5
  // as a float and prints one unit above its decimal rounding.
  EXPECT_EQ(formatArtifactRate(0.0029254999398869875), "0.002926");
  EXPECT_EQ(formatArtifactRate(0.0000004), "0.000000");
}

TEST(ArtifactContextMetric, CountsBeyond32Bits) {
  ArtifactContextMetric a, b;
  a.proRefBases = 3000000000LL;
  b.proRefBases = 2000000000LL;
  a.add(b);
  EXPECT_EQ(a.proRefBases, 5000000000LL);
  a.proAltBases = 3000000000LL;  // a rate above 2^31 / total must not wrap
  a.computeQscores();
  EXPECT_NEAR(a.preAdapterErrorRate, 3.0 / 8, 1e-12);
}

TEST(ArtifactShardResult, ReportsTheMemoryOfItsTables) {
  ArtifactShardResult r;
  EXPECT_EQ(r.memoryEstimate(), 1024u);  // no library: the framework's minimum
  r.counts.assign(2, std::vector<ArtifactCounts>(12u << (4 * 3)));  // two libraries, context 3
  // Context 3 has 4^6 = 4096 flank combinations, so two libraries take 2 * 49152 entries of 64
  // bytes, 6291456 bytes in total.
  EXPECT_EQ(r.memoryEstimate(), 2u * 12 * 4096 * sizeof(ArtifactCounts));
  EXPECT_EQ(sizeof(ArtifactCounts), 64u);
}

TEST(ArtifactNames, Table) {
  const struct {
    char ref, alt;
    bool pre;
    const char* name;
  } cases[] = {{'G', 'T', true, "OxoG"},  {'C', 'T', true, "Deamination"}, {'G', 'T', false, "Gref"},
               {'C', 'A', false, "Cref"}, {'C', 'A', true, "NA"},          {'C', 'T', false, "NA"},
               {'A', 'G', true, "NA"}};
  // The flag selects between two sets of names: G>T is OxoG with it and Gref without it. A change
  // with no name in the chosen set gives NA rather than an empty string.
  for (const auto& c : cases) EXPECT_EQ(artifactName(c.ref, c.alt, c.pre), c.name) << c.ref << c.alt << c.pre;
}

TEST(ArtifactWorstContext, StrictlySmallerWinsTiesKeepTheEarlier) {
  std::vector<ArtifactContextMetric> list(4);
  const double pre[] = {40, 30, 30, 35}, bait[] = {20, 20, 50, 10};
  for (int i = 0; i < 4; ++i) list[i].preAdapterQscore = pre[i], list[i].baitBiasQscore = bait[i];
  // The lowest score is the worst. Entries 1 and 2 tie at 30 and the earlier is kept, while the
  // bait-bias scores reach their minimum of 10 at entry 3.
  EXPECT_EQ(worstContext(list, true), 1u);
  EXPECT_EQ(worstContext(list, false), 3u);
  for (auto& m : list) m.preAdapterQscore = 100;
  EXPECT_EQ(worstContext(list, true), 0u);
}

TEST(LibraryArtifactMetrics, ContextSizeZero) {
  LibraryArtifactMetrics lib(0);
  ASSERT_EQ(lib.table.size(), 12u);
  // G>T is block 2 * 3 + 2 = 8, and with a single context the block number is also the table
  // index, hence summaries[8] below.
  lib.table[artifactIndex(2, 3, 0, 1)].proAltBases = 50;  // G>T
  lib.table[artifactIndex(2, 3, 0, 1)].proRefBases = 950;
  lib.finalize();
  ASSERT_EQ(lib.summaries.size(), 12u);
  const ArtifactSummaryMetric& gt = lib.summaries[8];
  EXPECT_EQ(gt.refBase + gt.altBase, "GT");
  EXPECT_EQ(gt.preAdapter.worstContext, "G");
  EXPECT_EQ(gt.preAdapter.worstPreContext, "G");
  EXPECT_EQ(gt.preAdapter.worstPostContext, "G");
  EXPECT_EQ(gt.preAdapter.totalQscore, 13);  // 0.05
  EXPECT_EQ(gt.preAdapter.artifactName, "OxoG");
  EXPECT_EQ(gt.baitBias.artifactName, "Gref");
  ASSERT_EQ(lib.oxoG.size(), 1u);
  // The G>T counts appear under the reverse-complement context C: 950 + 50 = 1000 bases, and 50 /
  // 1000 = 0.05 gives 13.01, rounded to 13.
  const OxoGMetric& o = lib.oxoG.at("C");
  EXPECT_EQ(o.totalSites, 0);
  EXPECT_EQ(o.totalBases, 1000);
  EXPECT_EQ(o.altOxoBases, 50);
  EXPECT_EQ(o.refOxoBases, 950);
  EXPECT_EQ(o.oxidationQ, 13);
}

TEST(LibraryArtifactMetrics, ContextSizeTwoNamesAndWorstFlanks) {
  LibraryArtifactMetrics lib(2);
  ASSERT_EQ(lib.table.size(), 12u * 256);
  // T>G: the worst context AGTCA, so its pre-context AGTNN, its post-context NNTCA.
  ArtifactContextMetric& t = lib.table[indexOf("AGTCA", 'G')];
  t.proRefBases = 1000, t.proAltBases = 100;
  // G>A: the worst context TTGCA.
  ArtifactContextMetric& g = lib.table[indexOf("TTGCA", 'A')];
  g.proRefBases = 1000, g.proAltBases = 10;
  // The two filled entries have rates 100 / 1100 and 10 / 1010, about Q 10 and Q 20, against 100
  // for the empty contexts. Each is therefore the worst of its block, and the half contexts
  // containing it are the worst halves.
  lib.finalize();
  EXPECT_EQ(lib.contextNames[indexOf("AGTCA", 'G')], "AGTCA");
  const ArtifactSummaryMetric& tg = lib.summaries[11];
  EXPECT_EQ(tg.refBase + ">" + tg.altBase, "T>G");
  EXPECT_EQ(tg.preAdapter.worstContext, "AGTCA");
  EXPECT_EQ(tg.preAdapter.worstPreContext, "AGTNN");
  EXPECT_EQ(tg.preAdapter.worstPostContext, "NNTCA");
  const ArtifactSummaryMetric& ga = lib.summaries[6];
  EXPECT_EQ(ga.refBase + ">" + ga.altBase, "G>A");
  EXPECT_EQ(ga.preAdapter.worstPostContext, "NNGCA");
  EXPECT_EQ(ga.preAdapter.worstPreContext, "TTGNN");
  // A block of equal Q-scores names its first context everywhere.
  const ArtifactSummaryMetric& ac = lib.summaries[0];
  EXPECT_EQ(ac.preAdapter.worstContext, "AAAAA");
  EXPECT_EQ(ac.preAdapter.worstPreContext, "AAANN");
  EXPECT_EQ(ac.baitBias.worstPostContext, "NNAAA");
  EXPECT_EQ(ac.preAdapter.worstContextQscore, 100);
  EXPECT_EQ(lib.oxoG.size(), 256u);
}

TEST(ArtifactTables, LayoutFoldingAndLibraries) {
  std::vector<LibraryArtifactMetrics> libs;
  libs.emplace_back(1);
  libs.emplace_back(1);
  libs[0].table[indexOf("AAC", 'C')].proRefBases = 70;  // A>C
  libs[0].table[indexOf("ATC", 'G')].conAltBases = 5;   // T>G, folded into A>C
  libs[0].table[indexOf("ATC", 'G')].conRefBases = 25;
  for (auto& l : libs) l.finalize();
  const ArtifactTables t = artifactTables(libs, "s1,s2", {"l1", "l2"});
  // One header plus 12 changes * 16 contexts = 192 rows per library, so row 193 is the first of
  // the second library.
  EXPECT_EQ(t.preAdapterDetail.size(), 1u + 2 * 192);
  EXPECT_EQ(t.preAdapterDetail[0].back(), 'E');  // "...QSCORE", no tab
  EXPECT_EQ(t.preAdapterSummary[0].back(), '\t');
  EXPECT_EQ(t.errorSummary[0].back(), '\t');
  EXPECT_EQ(t.oxoG[0].back(), 'Q');
  EXPECT_EQ(t.preAdapterDetail[1].back(), '\t');
  const std::vector<std::string> first = fieldsOf(t.preAdapterDetail[1]);
  EXPECT_EQ(first[0], "s1,s2");
  EXPECT_EQ(first[1], "l1");
  EXPECT_EQ(first[4], "AAA");
  EXPECT_EQ(first[9], "0.000000");
  EXPECT_EQ(first[10], "100");
  EXPECT_EQ(fieldsOf(t.preAdapterDetail[193])[1], "l2");
  ASSERT_EQ(t.errorSummary.size(), 1u + 2 * 6);
  // Complementary changes are summed over both pro and con counts: 70 + 25 = 95 reference and 5
  // alternate bases, so 5 / 100 = 0.05. The row carries no library name, so its position alone
  // tells which library it belongs to.
  EXPECT_EQ(t.errorSummary[1], "A\tC\tA>C\t95\t5\t0.050000\t");
  EXPECT_EQ(fieldsOf(t.errorSummary[6])[2], "C>T");
  ASSERT_EQ(t.preAdapterSummary.size(), 1u + 2 * 12);
  EXPECT_EQ(fieldsOf(t.preAdapterSummary[1])[4], "100");  // a whole Q-score, no decimals
  ASSERT_EQ(t.oxoG.size(), 1u + 2 * 16);
  const std::vector<std::string> ox = fieldsOf(t.oxoG[1]);
  // The oxoG contexts are centred on C, so ACA comes first of the 16 per library.
  EXPECT_EQ(ox[2], "ACA");  // sorted by context
  EXPECT_EQ(ox[3], "0");
  EXPECT_EQ(ox[11], "100");

  std::vector<LibraryArtifactMetrics> none;
  // Without libraries, the detail and oxoG tables still hold their header line.
  const ArtifactTables empty = artifactTables(none, "", {});
  EXPECT_EQ(empty.preAdapterDetail.size(), 1u);
  EXPECT_EQ(empty.oxoG.size(), 1u);
}

}  // namespace
}  // namespace galvorin
