/*
 * Drives breakpoint pairing bottom-up on small synthetic records, from seeding through the
 * second-stage search to the steps that report pairs. Seeding picks the candidate records and
 * sizes the work, and the search takes that plan through a context of pointers and fills a map of
 * raw pair pointers. The breakend and insertion steps then consume such pairs in two modes: with
 * pairEnd set they file search windows in a range index, without it they write text lines and mark
 * the records used. Records are shared by pointer throughout, so the vectors holding them must not
 * grow once a plan or pair refers to them.
 */
#include "algo/sv/engine/sv_pairing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/coop.h"
#include "algo/sv/engine/sv_test_support.h"

namespace galvorin {
namespace svengine {
namespace {



// The search resumes one character after each hit, so overlapping occurrences count separately. An
// empty `what` would match at each position of the text.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SvPairing, KmerSizeAndSeeds) {
  // Lengths 13 and 16 both give 16, and everything tested from 20 upwards gives 20, so a longer
  // match length does not lengthen the k-mer.
  for (auto [len, k] : std::vector<std::pair<int, uint32_t>>{{13, 16}, {16, 16}, {20, 20}, {21, 20}, {25, 20}, {40, 20}})
    EXPECT_EQ(stage2KmerSize(len), k) << len;

  // minMatchLen 20 (K 20, half 10): a 10-base clip is seeded at 0, a 9-base one is not;
  // support at the threshold keeps the seed but is not scheduled.
  std::mt19937 rng(3);
  SeqArena arena;
  BreakpointMap map;
  auto& v = map["chr1"];
  v.push_back(breakpointRecord('L', randomText(rng, 10), randomText(rng, 10), arena, 100));
  v.push_back(breakpointRecord('L', randomText(rng, 9), randomText(rng, 30), arena, 200));
  v.push_back(breakpointRecord('R', randomText(rng, 30), randomText(rng, 9), arena, 300));       // anchor below 10
  v.push_back(breakpointRecord('R', randomText(rng, 40), randomText(rng, 30), arena, 400, 3));  // support 3, not above
  map["chr2"].push_back(breakpointRecord('R', randomText(rng, 40), randomText(rng, 30), arena, 50));
  // Runs after the last push_back because the plan keeps pointers to the records; a later growth
  // of either vector could leave them dangling.
  const Stage2Plan plan = seedBreakpoints(map, 20, 3);
  EXPECT_EQ(plan.k, 20u);
  EXPECT_EQ(v[0].seedOff, 0);
  EXPECT_EQ(v[0].kmer0, kmerAt(v[0].seq, 0, 0, 20));
  EXPECT_EQ(v[1].seedOff, -1);
  EXPECT_EQ(v[2].seedOff, -1);
  // The offset is the clip length less the half K-mer: 40 - 10 = 30 here, 10 - 10 = 0 for the
  // first record. Being unscheduled, this record keeps a zero kmer0.
  EXPECT_EQ(v[3].seedOff, 30);
  EXPECT_EQ(v[3].kmer0, 0u);
  ASSERT_EQ(plan.candidates.size(), 2u);
  EXPECT_EQ(plan.candidates.at("chr1"), (std::vector<PointMtStruct*>{&v[0]}));
  EXPECT_EQ(plan.candidates.at("chr2"), (std::vector<PointMtStruct*>{&map["chr2"][0]}));
  // Pairs are counted across contigs: one candidate on chr1 and one on chr2 give 2 * 1 / 2 = 1.
  EXPECT_EQ(plan.totalPairs, 1u);
  EXPECT_EQ(plan.bufferWords, 3u);  // 70 bases
}

TEST(SvPairing, Windows) {
  struct Case {
    bool insertion;
    char side;
    uint32_t p, lo, hi;
  };
  // Left windows run from p - 21 to p + 499, so 1000 gives 979 to 1499. Right breakend windows run
  // from p - 601 to p + 19, right insertion windows from p - 600 to p + 20, one base further on.
  // The rows sit around the point where the lower bound would drop below zero: it must stop at 0,
  // since an unsigned value would wrap to a huge one.
  for (const Case& c : std::vector<Case>{{false, 'L', 20, 0, 519},
                                         {false, 'L', 21, 0, 520},
                                         {false, 'L', 1000, 979, 1499},
                                         {false, 'R', 600, 0, 619},
                                         {false, 'R', 601, 0, 620},
                                         {false, 'R', 602, 1, 621},
                                         {true, 'L', 21, 0, 520},
                                         {true, 'R', 599, 0, 619},
                                         {true, 'R', 600, 0, 620},
                                         {true, 'R', 601, 1, 621}}) {
    const Window w = c.insertion ? insertionWindow(c.side, c.p) : breakendWindow(c.side, c.p);
    EXPECT_EQ(w.lo, c.lo) << c.insertion << c.side << c.p;
    EXPECT_EQ(w.hi, c.hi) << c.insertion << c.side << c.p;
  }
}

// A deletion junction G[..1000) + G[2000..): A is its right-clip side, B its left-clip
// side; C is unrelated and comes last.
struct Stage2Fixture {
  std::string g;
  SeqArena arena;
  BreakpointMap map;
  std::vector<PMUGroup> groups;
  std::map<std::string, int> ids{{"chr1", 0}};
  // The lists hold raw pointers to pairs that runStage2 creates; this fixture owns them and frees
  // them in its destructor.
  BreakendPairMap out;
  uint64_t done = 0;
  Stage2Plan plan;
  Stage2Context ctx;
  Stage2Fixture() {
    std::mt19937 rng(12);
    g = randomText(rng, 3000);
    auto& v = map["chr1"];
    // A spans 940-999 then 2000-2029, and B spans 970-999 then 2000-2059. They share the 60 bases
    // around the junction, more than the 40 that minMatchLen asks for, and each is 90 bases long.
    v.push_back(breakpointRecord('R', g.substr(2000, 30), g.substr(940, 60), arena, 1001));
    v.push_back(breakpointRecord('L', g.substr(970, 30), g.substr(2000, 60), arena, 2001));
    v.push_back(breakpointRecord('L', randomText(rng, 30), randomText(rng, 60), arena, 2500));
    plan = seedBreakpoints(map, 40, 3);
    // The context points at members of this same object, so a copied fixture would still work on
    // the original's map, output and counter.
    ctx.candidates = &plan.candidates;
    ctx.groups = &groups;
    ctx.contigIds = &ids;
    ctx.out = &out;
    ctx.minSupport = 3;
    ctx.minMatchLen = 40;
    ctx.k = plan.k;
    ctx.minDistance = 100;
    ctx.totalPairs = plan.totalPairs;
    ctx.donePairs = &done;
    ctx.bufferWords = plan.bufferWords;
  }
  ~Stage2Fixture() {
    for (auto& [c, byRecord] : out)
      for (auto& [i, list] : byRecord)
        for (BNDIndex* p : list) delete p;
  }
  PointMtStruct& rec(size_t i) { return map["chr1"][i]; }
};

TEST(SvPairing, Stage2FindsTheFirstPartnerAndCountsEveryPair) {
  struct Case {
    const char* name;
    std::function<void(Stage2Fixture&)> change;
    bool paired;
    uint64_t done;
  };
  const std::vector<Case> cases{
      {"pair", [](Stage2Fixture&) {}, true, 3},  // A stops at B and still counts C
      {"support at the threshold", [](Stage2Fixture& f) { f.rec(0).support = 3; }, false, 1},
      {"inactive", [](Stage2Fixture& f) { f.rec(0).active = 0; }, false, 1},
      {"inactive group",
       [](Stage2Fixture& f) {
         // The record itself stays active here. Its group number 0 selects the entry just pushed,
         // whose inactive state is what rules the record out.
         f.groups.push_back({0, {}});
         f.rec(0).group = 0;
       },
       false, 1},
      {"too close", [](Stage2Fixture& f) { f.ctx.minDistance = 1000; }, false, 3},
      {"contig without ordinal", [](Stage2Fixture& f) { f.ids.clear(); }, false, 0},
      {"shorter than minMatchLen", [](Stage2Fixture& f) { f.ctx.minMatchLen = 91; }, false, 0},
  };
  for (const Case& c : cases) {
    Stage2Fixture f;
    ASSERT_EQ(f.plan.totalPairs, 3u);
    // The change comes after the constructor has built the plan, so A is still a listed candidate
    // and totalPairs stays 3. Rejection therefore has to come from the checks runStage2 makes
    // itself. When only A drops out, the single pair B-C is left to count; when all records are
    // skipped, the count is 0.
    c.change(f);
    testing::internal::CaptureStderr();
    runStage2(f.ctx, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.done, c.done) << c.name;
    if (!c.paired) {
      EXPECT_TRUE(f.out.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(f.out.size(), 1u) << c.name;
    const auto& byRecord = f.out.at("chr1");
    ASSERT_EQ(byRecord.size(), 1u);
    ASSERT_EQ(byRecord.at(0).size(), 1u);
    const BNDIndex& p = *byRecord.at(0)[0];
    EXPECT_EQ(p.recA, &f.rec(0));
    EXPECT_EQ(p.recB, &f.rec(1));
    // A right-clip record at 1001 is reported one base lower, at the last base before the
    // junction, while the left-clip record keeps its 2001.
    EXPECT_EQ(p.posA, 1000u);
    EXPECT_EQ(p.posB, 2001u);
    // 2 of 3 pairs (66 %), then 3 of 3: one line per 5-percent step crossed.
    EXPECT_EQ(count(err, "VAva 2nd stage: progress "), 2u) << err;
    EXPECT_NE(err.find("VAva 2nd stage: progress 66%, elapsed "), std::string::npos) << err;
    EXPECT_NE(err.find("VAva 2nd stage: progress 100%, elapsed "), std::string::npos) << err;
  }
  // Without a total nothing is printed, the count still adds up.
  Stage2Fixture f;
  f.ctx.totalPairs = 0;
  testing::internal::CaptureStderr();
  runStage2(f.ctx, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(f.done, 3u);
}

TEST(SvPairing, Stage2OnAPoolMatchesInline) {
  thread_coop pool;
  pool.start_workers(4);
  // Both fixtures draw from the same fixed seed and so hold identical records, which makes their
  // results comparable.
  Stage2Fixture inlined, pooled;
  testing::internal::CaptureStderr();
  runStage2(inlined.ctx, nullptr);
  runStage2(pooled.ctx, &pool);
  testing::internal::GetCapturedStderr();
  pool.stop();
  pool.join_workers();
  ASSERT_EQ(pooled.out.size(), 1u);
  EXPECT_EQ(pooled.done, inlined.done);
  // Positions are compared rather than record pointers, because each run points into its own
  // fixture's map.
  EXPECT_EQ(pooled.out.at("chr1").at(0).at(0)->posB, inlined.out.at("chr1").at(0).at(0)->posB);
}

// Wires a PairingOutput to members of the same object, so it must stay in place while `po` is in
// use. The slot in `contigs` is the ordinal that a pair's contigA and contigB refer to.
struct StepFixture {
  SeqArena arena;
  std::vector<PMUGroup> groups;
  QualScore score;
  CallCounts calls = CallCounts(2);
  std::vector<Contig> contigs;
  RPRangeIndex index = emptyRangeIndex();
  uint32_t maxWindow = 0;
  Output text;
  SvOutput out;
  PairingOutput po;
  StepFixture() {
    contigs.resize(2);
    contigs[0].name = "chr1";
    contigs[1].name = "chr2";
    out.stream = text.f;
    po.out = &out;
    po.groups = &groups;
    po.score = &score;
    po.calls = &calls;
    po.contigs = &contigs;
    po.index = &index;
    po.maxWindow = &maxWindow;
  }
};

TEST(SvPairing, BreakendStepWritesEachPairOnceOrFilesItsWindow) {
  std::mt19937 rng(5);
  StepFixture f;
  PointMtStruct a = breakpointRecord('R', randomText(rng, 40), randomText(rng, 60), f.arena, 5001, 12);
  PointMtStruct b = breakpointRecord('L', randomText(rng, 40), randomText(rng, 60), f.arena, 7001, 12);
  // Lives on the stack and is only lent to the map below, so unlike the pairs of the second stage
  // nothing may delete it.
  BNDIndex pair;
  pair.recA = &a;
  pair.recB = &b;
  pair.contigA = 0;
  pair.contigB = 1;
  pair.posA = 5000;
  pair.posB = 7001;
  pair.flankLen1 = pair.flankLen2 = 40;
  BreakendPairMap pairs;
  pairs["chr1"][0] = {&pair};

  f.po.pairEnd = true;
  connectedBreakendStep(pairs, f.po);
  EXPECT_EQ(f.text.text(), "");
  EXPECT_TRUE(isActive(a, f.groups));
  // A 'R' and B 'L': opposite sides, row 0, A's side map 1, under contig 0.
  ASSERT_EQ(f.index[0][1].at(0).size(), 1u);
  // Entries are keyed by the lower bound of A's window: 5000 - 601 = 4399, up to 5000 + 19 = 5019.
  // B's left window is 7001 - 21 = 6980 to 7001 + 499 = 7500. The largest width is A's, 5019 -
  // 4399 = 620, against 520 for B.
  const RPRangeStruct& w = f.index[0][1].at(0).at(4399).at(0);
  EXPECT_EQ(w.UpBound1, 5019u);
  EXPECT_EQ(w.LoBound2, 6980u);
  EXPECT_EQ(w.UpBound2, 7500u);
  EXPECT_EQ(w.bnd, &pair);
  EXPECT_EQ(f.maxWindow, 620u);
  EXPECT_TRUE(f.index[1][0].empty() && f.index[1][1].empty() && f.index[2][0].empty());

  f.po.pairEnd = false;
  // The same pair can be written now because filing its window left both records active. Writing
  // it uses them up, which is what stops the third call below.
  connectedBreakendStep(pairs, f.po);
  const std::string lines = f.text.text();
  EXPECT_EQ(count(lines, "SVTYPE=BND"), 2u) << lines;
  EXPECT_EQ(lines.find("chr1\t5000\t"), 0u) << lines;
  EXPECT_NE(lines.find("chr2\t7001\t"), std::string::npos) << lines;
  EXPECT_FALSE(isActive(a, f.groups));
  EXPECT_FALSE(isActive(b, f.groups));
  int q = 0;
  // The expectation is computed with the same scorer instead of being fixed: the pair is counted
  // under both contigs if its quality reaches 30, and under neither otherwise.
  qualityFilter(f.score.scoreBreakend(0, 50, 60, 40, 0, kNoDistance, kNoDistance, kNoDistance, 12, 0).score, 30, &q);
  EXPECT_EQ(f.calls[1].count("chr1") + f.calls[0].count("chr2"), q >= 30 ? 2u : 0u);
  // Used records are not written again.
  connectedBreakendStep(pairs, f.po);
  EXPECT_EQ(f.text.text(), lines);
}

TEST(SvPairing, InsertionPairsAndTheirStep) {
  std::mt19937 rng(8);
  SeqArena arena;
  BreakpointMap map;
  auto& v = map["chr1"];
  v.push_back(breakpointRecord('L', randomText(rng, 30), randomText(rng, 60), arena, 1000));
  v.push_back(breakpointRecord('R', randomText(rng, 30), randomText(rng, 60), arena, 1010));  // 10 apart: a pair
  v.push_back(breakpointRecord('L', randomText(rng, 30), randomText(rng, 60), arena, 3000));
  v.push_back(breakpointRecord('R', randomText(rng, 30), randomText(rng, 60), arena, 3011));  // 11 apart: none
  v.push_back(breakpointRecord('R', randomText(rng, 30), randomText(rng, 60), arena, 3015));  // same side: none
  map["chrX"].push_back(breakpointRecord('L', randomText(rng, 30), randomText(rng, 60), arena, 1000));
  map["chrX"].push_back(breakpointRecord('R', randomText(rng, 30), randomText(rng, 60), arena, 1005));  // no ordinal
  std::vector<PMUGroup> groups;
  // Only chr1 gets an ordinal, so the chrX records are passed over although they lie just 5 apart.
  InsertionPairMap pairs = pairInsertions(map, {{"chr1", 0}}, groups, 3);
  ASSERT_EQ(pairs.size(), 1u);
  ASSERT_EQ(pairs.at("chr1").size(), 1u);
  const BNDIndex& p = pairs.at("chr1").at(0).at(0);
  EXPECT_EQ(p.recA, &v[0]);
  EXPECT_EQ(p.recB, &v[1]);
  // One base before the left-clip record at 1000; this value becomes the POS column of the written
  // line.
  EXPECT_EQ(p.posA, 999u);

  StepFixture f;
  f.po.pairEnd = true;
  uint32_t counter = 0;
  insertionStep(pairs, f.po, counter);
  // Two windows around P = 999, one in each side map of row 2.
  EXPECT_EQ(f.index[2][0].at(0).at(978).at(0).UpBound1, 1498u);
  EXPECT_EQ(f.index[2][1].at(0).at(399).at(0).UpBound1, 1019u);
  EXPECT_EQ(f.index[2][1].at(0).at(399).at(0).LoBound2, 978u);
  EXPECT_EQ(f.maxWindow, 620u);
  EXPECT_EQ(counter, 0u);

  f.po.pairEnd = false;
  // Assigning into the member keeps `po.groups` valid, and gives the step the group list that the
  // records were paired with.
  f.groups = groups;
  insertionStep(pairs, f.po, counter);
  insertionStep(pairs, f.po, counter);  // the records are used: nothing more
  const std::string lines = f.text.text();
  EXPECT_EQ(counter, 1u);
  EXPECT_EQ(count(lines, "\n"), 1u) << lines;
  EXPECT_EQ(lines.find("chr1\t999\t.\t"), 0u) << lines;
  EXPECT_NE(lines.find("\t<INS>\t"), std::string::npos) << lines;
  EXPECT_NE(lines.find("SVTYPE=INS;SOMATIC\tGT:AD\t./.:44,16\n"), std::string::npos) << lines;
  EXPECT_FALSE(isActive(v[0], f.groups));
  EXPECT_FALSE(isActive(v[1], f.groups));
}

}  // namespace
}  // namespace svengine
}  // namespace galvorin
