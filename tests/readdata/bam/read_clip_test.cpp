#include "readdata/bam/read_clip.h"

#include <gtest/gtest.h>

#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/mate_pair.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::ReadSpec;

ReadSpec spec(int32_t pos, const std::string& cigar, const std::string& name = "r") {
  ReadSpec s;
  s.pos = pos;
  s.cigar = cigar;
  s.name = name;
  return s;
}

struct AlignCase {
  const char* what;
  int32_t pos;
  const char* cigar;
  Locus start, end;
  bool ok;
  int soff, eoff;
};

TEST(GetAlignment, OffsetsOfWindows) {
  const AlignCase cases[] = {
      {"inside one M", 100, "20M", 105, 110, true, 5, 10},
      {"window covers the read", 100, "20M", 50, 500, true, 0, 20},
      {"leading soft clip skipped", 100, "5S20M", 100, 110, true, 5, 15},
      {"insertion at start excluded", 100, "10M5I10M", 110, 115, true, 15, 20},
      {"insertion at end included", 100, "10M5I10M", 105, 110, true, 5, 15},
      {"start inside deletion is next base", 100, "10M5D10M", 112, 118, true, 10, 13},
      {"end inside deletion stops", 100, "10M5D10M", 105, 112, true, 5, 10},
      {"read before window", 100, "20M", 120, 130, false, 0, 0},
      {"read after window", 100, "20M", 10, 100, false, 0, 0},
  };
  for (const AlignCase& c : cases) {
    auto r = makeRead(spec(c.pos, c.cigar));
    int soff = -1, eoff = -1;
    bool ok = getAlignment(*r, c.start, c.end, soff, eoff);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (ok && c.ok) {
      EXPECT_EQ(soff, c.soff) << c.what;
      EXPECT_EQ(eoff, c.eoff) << c.what;
    }
  }
}

TEST(GetAlignment, MalformedCigarYieldsNothing) {
  ReadSpec s = spec(100, "30M");
  s.length = 10;  // the CIGAR walks past the read's bases
  auto r = makeRead(s);
  int soff, eoff;
  EXPECT_FALSE(getAlignment(*r, 100, 130, soff, eoff));
  ReadClip clip;
  EXPECT_FALSE(makeTrimmedClip(*r, 100, 130, 0, clip, 0));
  CigarCursor c;
  beginCigarWalk(*r, c, 100, 130, ~0u);
  EXPECT_FALSE(nextCigarEvent(*r, c));
}

struct Event {
  char op;
  uint32_t refStart, refEnd, readStart, readEnd, prevType, nextType;
};

std::vector<Event> walk(const Read& r, Locus s, Locus e, uint32_t mask) {
  std::vector<Event> out;
  CigarCursor c;
  beginCigarWalk(r, c, s, e, mask);
  while (nextCigarEvent(r, c)) out.push_back({c.op, c.refStart, c.refEnd, c.readStart, c.readEnd, c.prevType, c.nextType});
  return out;
}

TEST(CigarWalk, CutsAtWindowEdges) {
  auto r = makeRead(spec(100, "5S10M2I10M3D10M"));
  auto ev = walk(*r, 105, 125, ~0u);
  ASSERT_EQ(ev.size(), 5u);
  // First M cut at the window start: prevType is its own kind.
  EXPECT_EQ(ev[0].op, 'M');
  EXPECT_EQ(ev[0].refStart, 105u);
  EXPECT_EQ(ev[0].readStart, 10u);
  EXPECT_EQ(ev[0].prevType, cigarkind::SNP);
  EXPECT_EQ(ev[0].nextType, cigarkind::INS);
  EXPECT_EQ(ev[1].op, 'I');
  EXPECT_EQ(ev[1].refStart, 110u);
  EXPECT_EQ(ev[1].refEnd, 110u);
  EXPECT_EQ(ev[1].readEnd - ev[1].readStart, 2u);
  EXPECT_EQ(ev[2].op, 'M');
  EXPECT_EQ(ev[2].refEnd, 120u);
  EXPECT_EQ(ev[3].op, 'D');
  EXPECT_EQ(ev[3].refStart, 120u);
  EXPECT_EQ(ev[3].refEnd, 123u);
  EXPECT_EQ(ev[3].readStart, ev[3].readEnd);
  // Cut at the window end: nextType is its own kind.
  EXPECT_EQ(ev[4].op, 'M');
  EXPECT_EQ(ev[4].refEnd, 125u);
  EXPECT_EQ(ev[4].readEnd - ev[4].readStart, 2u);
  EXPECT_EQ(ev[4].nextType, cigarkind::SNP);
}

TEST(CigarWalk, InsertionsAtBothWindowEdgesAreReported) {
  auto r = makeRead(spec(100, "10M2I10M3I10M"));
  auto ev = walk(*r, 110, 120, cigarkind::INS);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].refStart, 110u);
  EXPECT_EQ(ev[1].refStart, 120u);
  EXPECT_EQ(ev[1].readEnd - ev[1].readStart, 3u);
  // getAlignment leaves the first out and keeps the second.
  int soff, eoff;
  ASSERT_TRUE(getAlignment(*r, 110, 120, soff, eoff));
  EXPECT_EQ(soff, 12);
  EXPECT_EQ(eoff, 25);
}

TEST(CigarWalk, MaskSelectsKinds) {
  auto r = makeRead(spec(100, "3S10M2D10M4S"));
  auto clips = walk(*r, 0, 1000, cigarkind::SOFTCLIP);
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].readEnd - clips[0].readStart, 3u);
  EXPECT_EQ(clips[1].readEnd - clips[1].readStart, 4u);
  auto dels = walk(*r, 0, 1000, cigarkind::DEL);
  ASSERT_EQ(dels.size(), 1u);
  EXPECT_EQ(dels[0].refStart, 110u);
  EXPECT_EQ(dels[0].refEnd, 112u);
}

TEST(TrimmedClip, LeadingSoftClipLongerThanPosStartsAtZero) {
  auto r = makeRead(spec(3, "10S20M"));
  ReadClip c;
  ASSERT_TRUE(makeTrimmedClip(*r, 0, 1000, 0, c, 0));
  EXPECT_EQ(c.sloc, 0u);
  EXPECT_EQ(c.soff, 7);  // the 7 bases that would lie before 0 are dropped
  EXPECT_EQ(c.eoff, 30);
  EXPECT_EQ(c.eloc, 23u);
}

TEST(TrimmedClip, AdaptorCutForInwardPairs) {
  ReadSpec s = spec(1000, "10S200M");
  s.flag = bamflag::kPaired | bamflag::kMateReverse;
  s.mtid = 0;
  s.mpos = 1050;
  s.isize = 150;
  auto fwd = makeRead(s);
  ReadClip c;
  ASSERT_TRUE(makeTrimmedClip(*fwd, 0, 5000, 0, c, kClipTrimAdaptor));
  EXPECT_LE(c.eloc, 1150u);
  EXPECT_EQ(c.eoff - c.soff, static_cast<int>(c.eloc - c.sloc));
  // Same-strand pair: clipped to the aligned span, soft clip dropped.
  s.flag = bamflag::kPaired;
  auto same = makeRead(s);
  ASSERT_TRUE(makeTrimmedClip(*same, 0, 5000, 0, c, kClipTrimAdaptor));
  EXPECT_EQ(c.sloc, 1000u);
  EXPECT_EQ(c.eloc, 1200u);
  EXPECT_EQ(c.soff, 10);
  // Without any mode the soft clip is kept.
  ASSERT_TRUE(makeTrimmedClip(*same, 0, 5000, 0, c, 0));
  EXPECT_EQ(c.sloc, 990u);
  EXPECT_EQ(c.soff, 0);
}

TEST(TrimmedClip, QualityTrimAndDeletionEdges) {
  ReadSpec s = spec(100, "10M5D10M");
  s.quals.assign(20, 30);
  s.quals[0] = s.quals[1] = 2;
  s.quals[19] = 2;
  auto r = makeRead(s);
  ReadClip c;
  ASSERT_TRUE(makeTrimmedClip(*r, 0, 1000, 10, c, 0));
  EXPECT_EQ(c.soff, 2);
  EXPECT_EQ(c.sloc, 102u);
  EXPECT_EQ(c.eoff, 19);
  EXPECT_EQ(c.eloc, 124u);
  // A window starting inside the deletion starts at its end.
  ASSERT_TRUE(makeTrimmedClip(*r, 112, 1000, 0, c, 0));
  EXPECT_EQ(c.sloc, 115u);
  EXPECT_EQ(c.soff, 10);
  // One ending just after the deletion ends at its start.
  ASSERT_TRUE(makeTrimmedClip(*r, 0, 115, 0, c, 0));
  EXPECT_EQ(c.eloc, 110u);
  EXPECT_EQ(c.eoff, 10);
}

TEST(SortedReadClips, MatesFoundByName) {
  auto a = makeRead(spec(100, "20M", "p"));
  auto b = makeRead(spec(110, "5M3D15M", "p"));
  auto c = makeRead(spec(105, "20M", "q"));
  std::list<Read*> reads{a.get(), b.get(), c.get()};
  std::vector<ReadClip> clips;
  std::vector<int> mates;
  makeSortedReadClips(108, 118, reads, clips, mates);
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].read, a.get());
  EXPECT_EQ(clips[1].read, c.get());
  EXPECT_EQ(clips[2].read, b.get());
  EXPECT_EQ(mates, (std::vector<int>{2, -1, 0}));
  // The window [108, 118) ends inside b's deletion [115, 118): eloc at its start.
  EXPECT_EQ(clips[2].eloc, 115u);
  EXPECT_EQ(clips[2].eoff, 5);
}

// A name seen more than twice (supplementary pieces, duplicated records) pairs its
// clips in order: first with second, third with fourth; a clip whose mate starts past
// its end takes no part, and a name left with one clip stays unlinked.
TEST(MateClips, RepeatedNamesPairInClipOrder) {
  struct Row {
    const char* name;
    int32_t pos, mpos;
  };
  const Row rows[] = {{"t", 100, 105}, {"u", 101, 100}, {"t", 102, 100}, {"t", 103, 100},
                      {"u", 104, 100}, {"t", 106, 100}, {"v", 107, 500}, {"v", 108, 100}};
  std::vector<std::unique_ptr<Read>> owned;
  std::list<Read*> reads;
  for (const Row& r : rows) {
    ReadSpec s = spec(r.pos, "20M", r.name);
    s.mtid = 0;
    s.mpos = r.mpos;
    owned.push_back(makeRead(s));
    reads.push_back(owned.back().get());
  }
  std::vector<ReadClip> clips;
  makeReadClips(0, 1000, 0, reads, clips, 0);
  ASSERT_EQ(clips.size(), 8u);
  linkMateClips(clips);
  const int want[] = {2, 4, 0, 5, 1, 3, -1, -1};
  for (size_t i = 0; i < clips.size(); ++i) {
    ASSERT_EQ(clips[i].read, owned[i].get());
    const int got = clips[i].mate ? static_cast<int>(clips[i].mate - clips.data()) : -1;
    EXPECT_EQ(got, want[i]) << "clip " << i;
  }
}

TEST(MateClips, OverlapAdjustsQualities) {
  ReadSpec s1 = spec(100, "20M", "t");
  s1.mtid = 0;
  s1.mpos = 110;
  s1.bases = "AAAAAAAAAAAAAAAAAAAA";
  ReadSpec s2 = spec(110, "20M", "t");
  s2.mtid = 0;
  s2.mpos = 100;
  s2.bases = "AAAAACAAAAAAAAAAAAAA";  // disagrees at reference 115
  auto r1 = makeRead(s1), r2 = makeRead(s2);
  std::list<Read*> reads{r1.get(), r2.get()};
  std::vector<ReadClip> clips;
  makeReadClips(0, 1000, 0, reads, clips, 0);
  ASSERT_EQ(clips.size(), 2u);
  linkMateClips(clips);
  ASSERT_EQ(clips[0].mate, &clips[1]);
  EXPECT_EQ(clips[0].mateOffset, 10);
  EXPECT_EQ(clips[0].mateLength, 10);
  EXPECT_EQ(clips[1].mateOffset, 0);
  uint8_t buf[64];
  const uint8_t* q = clips[0].mateAdjustedQuals(buf);
  EXPECT_EQ(q[0], 30);   // outside the overlap
  EXPECT_EQ(q[10], 20);  // agreeing: min(30, 20)
  EXPECT_EQ(q[15], 0);   // disagreeing
  // A clip without mate hands back the read's own qualities.
  ReadClip lone = clips[0];
  lone.mate = nullptr;
  EXPECT_EQ(lone.mateAdjustedQuals(buf), r1->quals);
}

TEST(ReadPairs, Extraction) {
  ReadSpec p = spec(100, "50M", "a");
  p.flag = bamflag::kPaired;
  p.mpos = 140;
  auto a1 = makeRead(p);
  p.pos = 140;
  p.mpos = 100;
  auto a2 = makeRead(p);
  p.name = "b";
  p.pos = 120;
  p.mpos = 200;
  auto b1 = makeRead(p);
  p.pos = 200;  // starts at b1's end: not overlapping
  p.mpos = 120;
  auto b2 = makeRead(p);
  p.name = "c";
  p.flag = bamflag::kPaired | bamflag::kDuplicate;
  auto c1 = makeRead(p);
  auto c2 = makeRead(p);

  std::list<Read*> in{a1.get(), b1.get(), a2.get(), b2.get()};
  std::list<Read*> out;
  extractPairedReads(in, out);
  EXPECT_EQ(out, (std::list<Read*>{a1.get(), a2.get()}));
  EXPECT_EQ(in, (std::list<Read*>{b1.get(), b2.get()}));

  std::list<Read*> in2{a1.get(), c1.get(), a2.get(), c2.get()};
  out.clear();
  extractMatePairs(in2, out, bamflag::kDuplicate);
  EXPECT_EQ(out, (std::list<Read*>{a1.get(), a2.get()}));
  EXPECT_EQ(in2.size(), 2u);

  std::list<Read*> in3{a1.get(), a2.get(), b1.get()};
  out.clear();
  extractOverlappingMates(in3, out);  // a2's mate starts after its own start but before its end
  EXPECT_EQ(out, (std::list<Read*>{a1.get(), a2.get()}));
}

TEST(ClippedQuals, CountsBothEndsAfterHardClips) {
  ReadSpec s = spec(100, "2H4S10M3S1H");
  s.quals = {5, 30, 30, 5, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 5, 30};
  auto r = makeRead(s);
  int lead = -1, trail = -1;
  countClippedQuals(*r, lead, trail, 10);
  EXPECT_EQ(lead, 2);
  EXPECT_EQ(trail, 2);
  countClippedQuals(*r, lead, trail, 0);
  EXPECT_EQ(lead, 4);
  EXPECT_EQ(trail, 3);
  auto noCigar = makeRead(spec(100, ""));
  countClippedQuals(*noCigar, lead, trail, 0);
  EXPECT_EQ(lead + trail, 0);
}

TEST(PileupClip, KeepsSoftClipsOnlyNearTheSite) {
  auto r = makeRead(spec(1000, "5S50M5S"));
  ReadClip c;
  // Site far from both ends: the soft clips are cut away.
  ASSERT_TRUE(makeClip(*r, 900, 1200, 1025, 5, 20, c));
  EXPECT_EQ(c.soff, 5);
  EXPECT_EQ(c.eoff, 55);
  EXPECT_EQ(c.sloc, 995u);
  EXPECT_EQ(c.eloc, 1055u);
  // Site next to the aligned start: the leading soft clip is kept.
  ASSERT_TRUE(makeClip(*r, 900, 1200, 1001, 5, 20, c));
  EXPECT_EQ(c.soff, 0);
  EXPECT_EQ(c.eoff, 60);
  // Bases at exactly minQual are dropped.
  ReadSpec s = spec(1000, "20M");
  s.quals.assign(20, 30);
  s.quals[0] = 20;
  auto q = makeRead(s);
  ASSERT_TRUE(makeClip(*q, 900, 1200, 1010, 0, 20, c));
  EXPECT_EQ(c.soff, 1);
}

}  // namespace
}  // namespace galvorin
