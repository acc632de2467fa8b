/*
 * Checks how breakpoint records that read the same junction are merged into groups, and how two
 * records are paired across a deletion. Records are built from random text cut at known places, so
 * the expected sequences, shifts and flanks can be worked out by hand. Merging rewrites the record
 * texts as well as the shared group list, so the order in which pairs are visited matters to the
 * result. The last test therefore compares deduplicate with a plain pair-by-pair pass over an
 * equal copy of the input.
 */
#include "algo/sv/engine/breakpoint_merge.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <string>
#include <vector>
#include "algo/sv/engine/sv_test_support.h"

namespace galvorin {
namespace svengine {
namespace {

PointMtStruct record(char side, const std::string& clip, const std::string& anchor, SeqArena& arena, uint32_t pos = 100,
                     int support = 5) {
  PointMtStruct r;
  // The side must be set before packing, because it decides the stored form: the clip comes first
  // either way, but for 'R' each part is reverse-complemented.
  r.side = side;
  r.pos = pos;
  r.support = support;
  packBreakpointSeq(r, clip, anchor, arena);
  return r;
}

TEST(BreakpointMerge, UnionSplit) {
  // tA = "ACGTTGCA" (junction 3), tB its 2-base-shifted part "GTTGCAAA" (junction 1).
  const UnionSplit u = unionSplit("ACGTTGCA", "GTTGCAAA", 2, 3, 1);
  // The junction is at 3 in A and 1 in B, hence the shift 3 - 1 = 2. The union is ACGTTGCAAA, cut
  // after 3 bases for both records.
  EXPECT_EQ(u.leftA, "ACG");
  EXPECT_EQ(u.rightA, "TTGCAAA");  // B reaches further right
  EXPECT_EQ(u.leftB, "ACG");
  EXPECT_EQ(u.rightB, "TTGCAAA");
  // Mirrored case: A now starts 2 bases inside B, so the shift is 1 - 3 = -2 and A is the one that
  // gains the leading AC.
  const UnionSplit v = unionSplit("GTTGCA", "ACGTTGCA", -2, 1, 3);
  EXPECT_EQ(v.leftA, "ACG");
  EXPECT_EQ(v.leftB, "ACG");
  EXPECT_EQ(v.rightA, "TTGCA");
}

TEST(BreakpointMerge, DuplicateTest) {
  std::mt19937 rng(4);
  SeqArena arena;
  const std::string clip = randomText(rng, 30), anchor = randomText(rng, 60);
  {
    // Two identical 'L' records merge at the expected shift into one new group.
    GroupList groups;
    PointMtStruct a = record('L', clip, anchor, arena), b = record('L', clip, anchor, arena, 101);
    ASSERT_TRUE(duplicateTest(a, b, groups, {"chr1", 0}, {"chr1", 1}, arena));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(a.group, 0);
    EXPECT_EQ(b.group, 0);
    EXPECT_EQ(groups[0].members, (std::vector<RecordName>{{"chr1", 0}, {"chr1", 1}}));
    EXPECT_EQ(clipSeq(a), clip);
    EXPECT_EQ(anchorSeq(b), anchor);
    // Both grouped already: never merged again.
    PointMtStruct c = record('L', clip, anchor, arena);
    // Set by hand so that the refusal comes from the group numbers; the texts themselves still
    // agree.
    c.group = 0;
    EXPECT_FALSE(duplicateTest(a, c, groups, {"chr1", 0}, {"chr1", 2}, arena));
  }
  {
    // B shorter on both sides: both take the union.
    GroupList groups;
    // B lacks the first 10 clip bases and the last 20 anchor bases, so its junction is at 20
    // against A's 30: an expected shift of 10.
    PointMtStruct a = record('L', clip, anchor, arena), b = record('L', clip.substr(10), anchor.substr(0, 40), arena);
    ASSERT_TRUE(duplicateTest(a, b, groups, {"chr1", 0}, {"chr1", 1}, arena));
    EXPECT_EQ(clipSeq(b), clip);
    EXPECT_EQ(anchorSeq(b), anchor);
  }
  {
    // B seen from the other strand ('R' with the reverse complement): the second
    // attempt merges it and B keeps its own orientation.
    GroupList groups;
    PointMtStruct a = record('L', clip, anchor, arena);
    PointMtStruct b = record('R', reverseComplement(clip.substr(5)), reverseComplement(anchor.substr(0, 50)), arena);
    // Must be read before the merge repacks b. These 25 + 50 = 75 bases have to survive unbroken
    // inside the 90-base union.
    const std::string before = wholeSeq(b);
    ASSERT_TRUE(duplicateTest(a, b, groups, {"chr1", 0}, {"chr2", 0}, arena));
    EXPECT_EQ(wholeSeq(b), reverseComplement(clip + anchor));
    EXPECT_NE(wholeSeq(b).find(before), std::string::npos);
  }
  {
    GroupList groups;
    // Unrelated texts agree in neither orientation, and the refusal must leave behind no empty
    // group and no group number.
    PointMtStruct a = record('L', clip, anchor, arena), b = record('L', randomText(rng, 30), randomText(rng, 60), arena);
    EXPECT_FALSE(duplicateTest(a, b, groups, {"chr1", 0}, {"chr1", 1}, arena));
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(a.group, -1);
  }
}

TEST(BreakpointMerge, Services) {
  std::mt19937 rng(5);
  SeqArena arena;
  BreakpointMap map;
  const std::string c20 = randomText(rng, 20), a40 = randomText(rng, 40);
  map["chr1"].push_back(record('L', c20, a40, arena, 100, 6));
  map["chr1"].push_back(record('R', c20, a40, arena, 108, 7));
  map["chr1"].push_back(record('R', c20, a40, arena, 140, 8));
  map["chr2"].push_back(record('L', c20.substr(1), a40, arena, 50, 9));
  GroupList groups(1);
  // Membership is held in both directions, as a number in the record and a name in the group, so a
  // hand-made group has to fill in both.
  map["chr1"][1].group = map["chr1"][2].group = 0;
  groups[0].members = {{"chr1", 1}, {"chr1", 2}};
  auto& v = map["chr1"];
  EXPECT_EQ(totalSupport(groups, map, {&v[0], &v[1], &v[2]}), 6 + 7 + 8);  // the group once
  // Naming one member counts its whole group: 7 + 8 = 15.
  EXPECT_EQ(totalSupport(groups, map, {&v[1]}), 15);
  EXPECT_TRUE(neighbours(v, 0, groups));
  EXPECT_FALSE(neighbours(v, 1, groups));      // same side
  EXPECT_FALSE(neighbours(v, 2, groups));      // the last record
  EXPECT_FALSE(neighbours(v, 0, groups, 7));  // 8 apart
  // Has to follow the four checks above: once v[1] is used, the pair accepted at the default
  // distance is refused.
  markUsed(v[1], groups);
  EXPECT_FALSE(neighbours(v, 0, groups));
  EXPECT_EQ(recordCount(map), 4u);
  const auto texts = junctionTexts(v[1]);
  EXPECT_EQ(texts[0].first, a40 + c20);
  // An 'R' record reads anchor then clip, which puts the junction after 40 of 60 bases. Counted
  // from the other end it is at 60 - 40 = 20.
  EXPECT_EQ(texts[0].second, 40);
  EXPECT_EQ(texts[1].second, 20);
  std::vector<BNDIndex> pairs;
  EXPECT_TRUE(insertionPair(v[1], v[0], 3, 5, pairs));
  ASSERT_EQ(pairs.size(), 1u);
  // The 'R' record was passed first, yet recA is the 'L' record: the pair does not keep the
  // argument order.
  EXPECT_EQ(pairs[0].recA, &v[0]);
  EXPECT_EQ(pairs[0].posA, 99u);
  EXPECT_FALSE(insertionPair(v[0], map["chr2"][0], 3, 5, pairs));  // a 19-base clip
  EXPECT_FALSE(insertionPair(v[0], v[1], 3, 6, pairs));            // support 6 is not above 6
}

TEST(BreakpointMerge, DeduplicationTestsEveryPairOnce) {
  std::mt19937 rng(6);
  SeqArena arena;
  BreakpointMap map;
  const std::string clip = randomText(rng, 30), anchor = randomText(rng, 60);
  map["chr1"].push_back(record('L', clip, anchor, arena));
  map["chr1"].push_back(record('L', randomText(rng, 30), randomText(rng, 60), arena));
  map["chr2"].push_back(record('L', clip.substr(3), anchor, arena));
  GroupList groups;
  deduplicate(map, groups, arena);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].members, (std::vector<RecordName>{{"chr1", 0}, {"chr2", 0}}));
  EXPECT_EQ(map["chr1"][1].group, -1);
  EXPECT_EQ(clipSeq(map["chr2"][0]), clip);
}

// A deletion junction G[..P1) + G[P2..): A is its right-clip side at P1, B its
// left-clip side at P2.
struct Junction {
  std::string g;
  SeqArena arena;
  PointMtStruct a, b;
  ReversedRecord ra;
  Junction() {
    std::mt19937 rng(12);
    g = randomText(rng, 3000);
    const int P1 = 1000, P2 = 2000;
    // A reads g[940, 1000) then g[2000, 2030), and b reads g[970, 1000) then g[2000, 2060). They
    // share 30 bases on each side of the junction, 60 in all, which the matcher tests rely on.
    a = record('R', g.substr(P2, 30), g.substr(P1 - 60, 60), arena, P1 + 1, 8);  // POS 1-based: P1 + 1
    b = record('L', g.substr(P1 - 30, 30), g.substr(P2, 60), arena, P2 + 1, 8);
    // The junction is at base 30 of b, so a 16-base seed at 22 covers 8 bases on either side of
    // it.
    b.seedOff = 22;
    b.kmer0 = kmerAt(b.seq, 0, 22, 16);
    b.kmer1 = kmerAt(b.seq, 0, 90 - 16, 16);
    b.kmer2 = kmerAt(b.seq, 0, 0, 16);
    // Derived from a's packed bases, so a must be complete by now.
    ra = reverseRecord(a);
  }
};

TEST(BreakpointMerge, Matchers) {
  Junction j;
  // A's reverse-complemented sequence reads its anchored bases, then its clip.
  EXPECT_EQ(decodePacked(j.ra.words.data(), 0, j.ra.pad, 90), j.g.substr(940, 60) + j.g.substr(2000, 30));
  const KmerIndex index = buildKmerIndex(j.ra.words.data(), j.ra.pad, 90, 16);
  auto m = seededBreakendMatch(index, j.a, j.ra, j.b, 0, 0, false, 100, 5000, 40, 10, 16);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->recA, &j.a);
  EXPECT_EQ(m->posA, 1000u);  // side 'R': POS - 1
  EXPECT_EQ(m->posB, 2001u);
  EXPECT_EQ(m->offset, 0);
  EXPECT_EQ(m->flankLen1, 30u);
  EXPECT_EQ(m->flankLen2, 30u);
  EXPECT_TRUE(m->insSeqA.empty());
  // Same-contig distances: exactly minDist is too close, exactly maxDist is allowed.
  EXPECT_FALSE(seededBreakendMatch(index, j.a, j.ra, j.b, 0, 0, false, 1000, 5000, 40, 10, 16));
  EXPECT_TRUE(seededBreakendMatch(index, j.a, j.ra, j.b, 0, 0, false, 100, 1000, 40, 10, 16));
  // Different contig numbers, 0 and 1: the minimum distance that refused this pair above no longer
  // applies.
  EXPECT_TRUE(seededBreakendMatch(index, j.a, j.ra, j.b, 0, 1, false, 1000, 5000, 40, 10, 16));
  // Only 60 bases are shared, one short of the 61 asked for.
  EXPECT_FALSE(seededBreakendMatch(index, j.a, j.ra, j.b, 0, 0, false, 100, 5000, 61, 10, 16));

  std::unordered_set<uint64_t> kmers;
  for (const auto& kv : index) kmers.insert(kv.first);
  std::vector<PMUGroup> groups;
  auto s = junctionShiftMatch(j.a, j.b, kmers, j.ra, 0, 0, groups, 100, 5000, 40, 10, 3, 16, 0xffffffffu);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->offset, 0);
  EXPECT_EQ(s->posA, 1000u);
  EXPECT_EQ(s->flankLen1, 30u);
  EXPECT_EQ(s->flankLen2, 30u);
  markUsed(j.b, groups);
  EXPECT_FALSE(junctionShiftMatch(j.a, j.b, kmers, j.ra, 0, 0, groups, 100, 5000, 40, 10, 3, 16, 0xffffffffu));
  // Undoes the mark, so that the next two refusals come from their own arguments: a minimum of 91
  // bases, then an empty k-mer set.
  j.b.active = 1;
  EXPECT_FALSE(junctionShiftMatch(j.a, j.b, kmers, j.ra, 0, 0, groups, 100, 5000, 91, 10, 3, 16, 0xffffffffu));
  EXPECT_FALSE(junctionShiftMatch(j.a, j.b, {}, j.ra, 0, 0, groups, 100, 5000, 40, 10, 3, 16, 0xffffffffu));
}

// The pass written out plainly, pair by pair, from the public pieces: what the
// de-duplication must give however it skips the work on pairs that cannot agree.
void plainDeduplicate(BreakpointMap& map, GroupList& groups, SeqArena& arena) {
  // The union comes as left and right of the junction, while packing wants clip and anchor. The
  // clip is the left part for 'L' and the right part for 'R'.
  auto repack = [&](PointMtStruct& r, const std::string& left, const std::string& right) {
    if (r.side == 'L')
      packBreakpointSeq(r, left, right, arena);
    else
      packBreakpointSeq(r, right, left, arena);
  };
  // Starting b at a, and j at i + 1 within the same contig, visits each pair once and never a
  // record with itself.
  for (auto a = map.begin(); a != map.end(); ++a)
    for (size_t i = 0; i < a->second.size(); ++i)
      for (auto b = a; b != map.end(); ++b)
        for (size_t j = b == a ? i + 1 : 0; j < b->second.size(); ++j) {
          PointMtStruct &x = a->second[i], &y = b->second[j];
          // Two grouped records are skipped even if their groups differ, so existing groups are
          // never joined.
          if (x.group >= 0 && y.group >= 0) continue;
          // Read afresh for each pair, since an earlier merge may have lengthened x or y.
          auto [tA, jA] = junctionText(x);
          auto [tB, jB] = junctionText(y);
          int s = 0;
          UnionSplit u;
          if (agreeNearShift(tA, jA, tB, jB, &s)) {
            u = unionSplit(tA, tB, s, jA, jB);
          } else {
            const std::string rB = reverseComplement(tB);
            // Turning the text round moves the junction: 30 of 90 bases becomes 60.
            const int rjB = static_cast<int>(tB.size()) - jB;
            if (!agreeNearShift(tA, jA, rB, rjB, &s)) continue;
            u = unionSplit(tA, rB, s, jA, rjB);
            // B's union is still in the turned reading, so its right part, turned back, becomes
            // the left. Both are computed before either is overwritten.
            std::string left = reverseComplement(u.rightB), right = reverseComplement(u.leftB);
            u.leftB = left;
            u.rightB = right;
          }
          // An existing group is reused, so a free record joins its partner's group; a new one is
          // made only when neither has any.
          int16_t g = x.group >= 0 ? x.group : y.group;
          if (g < 0) {
            g = static_cast<int16_t>(groups.size());
            groups.push_back(PMUGroup());
          }
          repack(x, u.leftA, u.rightA);
          repack(y, u.leftB, u.rightB);
          // The number is set only on a free record, which keeps it from being listed twice. x is
          // added before y, and the member lists are later compared in that order.
          if (x.group < 0) x.group = g, groups[static_cast<size_t>(g)].members.emplace_back(a->first, i);
          if (y.group < 0) y.group = g, groups[static_cast<size_t>(g)].members.emplace_back(b->first, j);
        }
}

TEST(BreakpointMerge, DeduplicationEqualsThePlainPass) {
  // Near copies of a few junctions: cut shorter at either end, turned around, with
  // junctions close to the text's ends (shorter than any k-mer), on two contigs.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<std::pair<std::string, std::string>> junctions;
    for (int k = 0; k < 4; ++k) junctions.emplace_back(randomText(rng, 40), randomText(rng, 80));
    SeqArena arenaA, arenaB;
    BreakpointMap a, b;
    for (int n = 0; n < 40; ++n) {
      const auto& [clip, anchor] = junctions[rng() % junctions.size()];
      // Leaves 3 to 40 clip bases and 2 to 79 anchor bases.
      const std::string c = clip.substr(rng() % 38), an = anchor.substr(0, 2 + rng() % 78);
      const std::string contig = rng() % 3 ? "chr1" : "chr2";
      const bool turned = rng() % 3 == 0;
      // Every seventh record gets an unrelated clip, so some pairs share an anchor but disagree
      // across the junction.
      const std::string cc = n % 7 == 0 ? randomText(rng, 30) : c;
      // All random draws are done before this loop, so both maps receive the same record, each in
      // its own arena.
      for (auto* m : {&a, &b}) {
        SeqArena& arena = m == &a ? arenaA : arenaB;
        (*m)[contig].push_back(turned ? record('R', reverseComplement(cc), reverseComplement(an), arena)
                                      : record('L', cc, an, arena));
      }
    }
    GroupList ga, gb;
    deduplicate(a, ga, arenaA);
    plainDeduplicate(b, gb, arenaB);
    // Fatal on a mismatch, because the next loop indexes gb by ga's size.
    ASSERT_EQ(ga.size(), gb.size());
    for (size_t g = 0; g < ga.size(); ++g) EXPECT_EQ(ga[g].members, gb[g].members);
    for (const auto& [contig, recs] : a)
      for (size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(recs[i].group, b[contig][i].group);
        EXPECT_EQ(wholeSeq(recs[i]), wholeSeq(b[contig][i]));
      }
    // Guards against both passes agreeing merely because nothing merged.
    if (seed == 1) { EXPECT_GT(ga.size(), 0u); }
  }
}

}  // namespace
}  // namespace svengine
}  // namespace galvorin
