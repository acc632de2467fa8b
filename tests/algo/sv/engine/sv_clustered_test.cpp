/*
 * Checks the pass that uses accepted calls nearby to write pairs their reads alone do not carry.
 * Calls come in as CallCounts, index 0 for 'L' and 1 for 'R'; the distance lookup finds the
 * nearest call of the other side, and the two writers use such distances to choose and to score
 * pairs. Expected text is built through writeBndPair and writeInsRecord themselves, so the tests
 * check which values reach the output, not its format.
 */
#include "algo/sv/engine/sv_clustered.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/sv/engine/sv_sweeps.h"
#include "algo/sv/engine/sv_test_support.h"

namespace galvorin {
namespace svengine {
namespace {


PointMtStruct record(char side, uint32_t pos, SeqArena& arena) {
  PointMtStruct r;
  r.side = side;
  r.pos = pos;
  r.support = 8;
  // Eight reads with a mean mapping quality of 50; the expected scores below repeat these values.
  r.mapqSum = 8 * 50;
  r.depth = 30;
  // The anchored base next to the breakpoint: 'G' for 'L' (its first), 'C' for 'R' (its last).
  packBreakpointSeq(r, "TTTTT", side == 'L' ? "GAAAA" : "AAAAC", arena);
  return r;
}

// An 'L' position looks ahead for 'R' calls and an 'R' position looks back for 'L' calls. From
// 1000 the call at 1005 is 5 away; back to 990 it is 10, and 1003 is ignored because it lies
// ahead. A call at the position itself gives 0.
TEST(SvClustered, OppositeSideCallDistances) {
  CallCounts calls(2);
  calls[0]["chr1"] = {{990, 1}, {1003, 2}};
  calls[1]["chr1"] = {{1005, 1}};
  EXPECT_EQ(oppositeCallDistance(calls, 'L', "chr1", 1000), 5);   // 'R' calls after
  EXPECT_EQ(oppositeCallDistance(calls, 'R', "chr1", 1000), 10);  // 'L' calls before
  EXPECT_EQ(oppositeCallDistance(calls, 'R', "chr1", 1003), 0);
  EXPECT_EQ(oppositeCallDistance(calls, 'L', "chr1", 1006), kNoDistance);
  EXPECT_EQ(oppositeCallDistance(calls, 'L', "chr2", 1000), kNoDistance);
}

TEST(SvClustered, BreakendPairsNearAcceptedCalls) {
  const std::vector<Contig> contigs = {{"chr1", 0, 5000}, {"chr2", 0, 5000}};
  struct Case {
    const char* what;
    char callSide;  // side of the accepted call 5 bases after A
    uint32_t tumorPairs;
    bool activeB;
    bool written;
  } cases[] = {
      {"opposite side 5 after A", 'R', 0, true, true},
      {"same side: no distance", 'L', 0, true, false},
      {"read pairs support it", 'R', 3, true, false},
      {"B used already", 'R', 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeqArena arena;
    std::vector<PointMtStruct> recs = {record('L', 1000, arena), record('R', 3000, arena)};
    recs[1].active = c.activeB;
    BNDIndex pair;
    pair.recA = &recs[0];
    pair.recB = &recs[1];
    pair.contigA = 0;
    pair.contigB = 1;
    pair.posA = 1000;
    pair.posB = 3000;
    pair.flankLen1 = 40;
    pair.flankLen2 = 60;
    pair.tumorPairs = c.tumorPairs;
    BreakendPairMap pairs;
    pairs["chr1"][0].push_back(&pair);
    CallCounts calls(2);
    // The call is on chr1, so A is 5 bases from it while B, on chr2, has no call near it.
    calls[c.callSide == 'L' ? 0 : 1]["chr1"][1005] = 1;
    std::vector<PMUGroup> groups;
    Output out;
    const QualScore score;
    writeClusteredBreakends(pairs, calls, SvOutput{out.f, false}, 100, groups, score, 30, 0, nullptr, contigs);
    if (!c.written) {
      EXPECT_EQ(out.text(), "");
      // A pair that is passed over must leave A active, even when B was used before.
      EXPECT_TRUE(recs[0].active);
      continue;
    }
    EXPECT_FALSE(recs[0].active || recs[1].active);
    // The score as the pair's values with the distance found give it.
    const double s = score.scoreBreakend(0, 50, 5, 40, 0, 0, 5, kNoDistance, 8, 0).score;
    Output want;
    writeBndPair(SvOutput{want.f, false}, true, true, "", "", "chr1", s, 30, "chr2", 1000, 3000, 'G', 'C', 8, 30, 8,
                 30);
    const std::string lines = out.text();
    EXPECT_EQ(lines, want.text());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
  }
}

// A left-clip call close by makes up for a low first count but not for a low second one: 2 and 5
// are written only with the call at 1997, 3 before 2000, while 5 and 2 are refused even with it.
TEST(SvClustered, InsertionsByReadsOrNearbyCalls) {
  const std::vector<Contig> contigs = {{"chr1", 0, 5000}};
  struct Case {
    uint32_t tumor1, tumor2;
    bool leftCallBefore;  // a left-clip call 3 bases before the insertion
    bool written;
  } cases[] = {{5, 5, false, true}, {2, 5, false, false}, {2, 5, true, true}, {5, 2, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tumor1) + "," + std::to_string(c.tumor2) + (c.leftCallBefore ? " call" : ""));
    SeqArena arena;
    std::vector<PointMtStruct> recs = {record('L', 2001, arena), record('R', 2000, arena)};
    InsertionPairMap pairs;
    BNDIndex p;
    p.recA = &recs[0];
    p.recB = &recs[1];
    p.contigA = 0;
    p.posA = 2000;
    // For insertions these two fields carry tumor read counts, not flank lengths.
    p.flankLen1 = c.tumor1;
    p.flankLen2 = c.tumor2;
    pairs["chr1"][0].push_back(p);
    CallCounts calls(2);
    if (c.leftCallBefore) calls[0]["chr1"][1997] = 1;
    std::vector<PMUGroup> groups;
    Output out;
    uint32_t counter = 0;
    const QualScore score;
    writeClusteredInsertions(pairs, calls, SvOutput{out.f, true}, 10, groups, score, 30, 0, counter, 3, nullptr,
                             contigs);
    EXPECT_EQ(counter, c.written ? 1u : 0u);
    EXPECT_EQ(recs[0].active == 0, c.written);
    if (!c.written) {
      EXPECT_EQ(out.text(), "");
      continue;
    }
    const int normal[2] = {0, 0}, tumor[2] = {static_cast<int>(c.tumor1), static_cast<int>(c.tumor2)};
    const double s = score.scoreInsertion(normal, tumor, 50, 5, 5, 8, 1);
    Output want;
    // The expected record needs a counter of its own, starting at 0 like the tested one.
    uint32_t n = 0;
    writeInsRecord(SvOutput{want.f, true}, "chr1", 2000, 'G', 8, 30, s, 30, 8, 30, n);
    EXPECT_EQ(out.text(), want.text());
  }
}

}  // namespace
}  // namespace svengine
}  // namespace galvorin
