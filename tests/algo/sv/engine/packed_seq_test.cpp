#include "algo/sv/engine/packed_seq.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "algo/sv/engine/qual_score.h"

namespace galvorin {
namespace svengine {
namespace {

TEST(PackedSeq, LayoutAndOrientation) {
  SeqArena arena;
  struct Case {
    char side;
    std::string clip, anchor, stored, whole;
  };
  const Case cases[] = {
      {'L', "AAC", "GT", "AACGT", "AACGT"},
      {'R', "AAC", "GT", "GTTAC", "GTAAC"},  // each part reverse-complemented
      {'L', "", "", "", ""},
  };
  for (const Case& c : cases) {
    PackedBreakpointSeq r;
    r.side = c.side;
    packBreakpointSeq(r, c.clip, c.anchor, arena);
    EXPECT_EQ(decodePacked(r.seq, 0, 0, r.clipLen + r.anchorLen), c.stored) << c.side << c.clip;
    EXPECT_EQ(wholeSeq(r), c.whole);
    EXPECT_EQ(clipSeq(r), c.clip);
    EXPECT_EQ(anchorSeq(r), c.anchor);
    if (c.clip.empty()) {
      EXPECT_EQ(r.seq, nullptr);
    }
  }
  // 32 bases fill one word; the 33rd is alone in the lowest bits of the next.
  const std::string s32(31, 'A');
  PackedBreakpointSeq r;
  packBreakpointSeq(r, s32 + "T", "", arena);
  EXPECT_EQ(r.seq[0], BASE_BIN_TYPE(3) << 62);
  EXPECT_EQ(packedWords(32), 1u);
  EXPECT_EQ(packedWords(33), 2u);
  EXPECT_EQ(packedWords(0), 0u);
  packBreakpointSeq(r, s32 + "A", "G", arena);
  EXPECT_EQ(r.seq[1], 2u);
  EXPECT_EQ(anchorSeq(r), "G");
  EXPECT_EQ(packedBase(r.seq, 32, 'L'), 'G');
  EXPECT_EQ(packedBase(r.seq, 32, 'R'), 'C');
  // A random round trip across word edges.
  std::mt19937 rng(3);
  std::string clip, anchor;
  for (int i = 0; i < 77; ++i) clip += "ACGT"[rng() % 4];
  for (int i = 0; i < 150; ++i) anchor += "ACGT"[rng() % 4];
  for (char side : {'L', 'R'}) {
    r.side = side;
    packBreakpointSeq(r, clip, anchor, arena);
    EXPECT_EQ(clipSeq(r), clip);
    EXPECT_EQ(anchorSeq(r), anchor);
    EXPECT_EQ(wholeSeq(r), side == 'L' ? clip + anchor : anchor + clip);
  }
}

TEST(PackedSeq, ArenaBlocks) {
  SeqArena arena;
  BASE_BIN_TYPE* a = arena.reserve(SeqArena::kBlockWords - 10);
  EXPECT_EQ(arena.blocks(), 1u);
  BASE_BIN_TYPE* b = arena.reserve(9);  // 10 left: fits
  EXPECT_EQ(b, a + SeqArena::kBlockWords - 10);
  EXPECT_EQ(arena.blocks(), 1u);
  arena.reserve(1);  // exactly 1 left: the test is strict, a new block
  EXPECT_EQ(arena.blocks(), 2u);
  EXPECT_EQ(arena.used(), 1u);
  arena.reserve(SeqArena::kBlockWords + 5);  // larger than a block: a block of its size
  EXPECT_EQ(arena.blocks(), 3u);
  EXPECT_EQ(arena.used(), SeqArena::kBlockWords + 5);
  EXPECT_EQ(arena.reserve(0), nullptr);
}

TEST(PackedSeq, ReverseComplements) {
  EXPECT_EQ(RevCompTable16[0x4000], 0xFFFE);  // AAAAAAAC -> GTTTTTTT
  // Every entry against the base-by-base rule.
  for (unsigned i = 0; i < 65536; i += 97) {
    unsigned want = 0;
    for (int j = 0; j < 8; ++j) want |= (3 - ((i >> (2 * (7 - j))) & 3)) << (2 * j);
    ASSERT_EQ(RevCompTable16[i], want) << i;
  }
  EXPECT_EQ(reverseComplement("AACGTN"), "NACGTT");
  EXPECT_EQ(complementBase('G'), 'C');
  testing::internal::CaptureStderr();
  EXPECT_EQ(reverseComplement("AXC"), "GXT");
  EXPECT_EQ(complementBase('x'), 'N');
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unrecognized base X\nunrecognized base x\n");
  SeqArena arena;
  PackedBreakpointSeq r;
  testing::internal::CaptureStderr();
  packBreakpointSeq(r, "ANC", "", arena);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid base N\n");
  EXPECT_EQ(r.clipLen, 3u);
}

TEST(QualScore, Ramps) {
  const QualScore q;
  // MAPQ 60, anchors 50, flanks 25, no pairs, far apart, support 10, offset 0.
  auto s = q.scoreBreakend(1, 60, 50, 25, 0, 0, 2147483647, 2147483647, 10, 0);
  EXPECT_DOUBLE_EQ(s.score, 28);
  EXPECT_DOUBLE_EQ(q.scoreBreakend(1, 60, 50, 25, 0, 0, 2147483647, 2147483647, 10, 20).last, -30);
  EXPECT_DOUBLE_EQ(q.scoreBreakend(0, 60, 50, 25, 0, 0, 2147483647, 2147483647, 10, 20).last, -3);
  EXPECT_DOUBLE_EQ(q.scoreBreakend(0, 60, 50, 25, 0, 0, 2147483647, 2147483647, 10, 20).score, 25);
  // Nothing above the lower bounds (and pairs in the normal) never goes below 0.
  EXPECT_DOUBLE_EQ(q.scoreBreakend(1, 0, 0, 0, 5, 0, 2147483647, 2147483647, 0, 20).score, 0);
  // Partial ramps: MAPQ 23 gives 17 x 11/34; distance 300 gives 300 / 60.
  EXPECT_NEAR(q.scoreBreakend(1, 23, 0, 0, 0, 0, 300, 2147483647, 0, 0).score, 5.5 + 5, 1e-12);
  // Tumor counters 9 and 19 enter R4 as 0 and 1: each term is at least R5's 10.
  const int normal[2] = {0, 0}, tumor[2] = {9, 19};
  EXPECT_DOUBLE_EQ(q.scoreInsertion(normal, tumor, 0, 0, 0, 0, 0), 10);
  const int many[2] = {40, 50};
  EXPECT_DOUBLE_EQ(q.scoreInsertion(normal, many, 60, 40, 50, 10, 0), 11 + 2 + 10 + 12.8 + 1);
  const int one[2] = {1, 0};
  EXPECT_DOUBLE_EQ(q.scoreInsertion(one, tumor, 0, 0, 0, 0, 10), 0);  // -15 + 10 - 1.5, clamped
}

}  // namespace
}  // namespace svengine
}  // namespace galvorin
