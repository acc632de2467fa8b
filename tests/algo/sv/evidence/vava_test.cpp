/*
 * Checks how clipped and oddly paired reads become text lines of structural-variant evidence, and
 * how the algorithm object validates its options and samples. The step tests queue synthetic reads
 * in a fixture, hand the whole queue to collectStepEvidence with the fixture's parameters, and
 * compare the breakpoint and pair lines that come back. Queue and parameters persist between runs
 * inside one test, so later expectations build on earlier reads unless the test clears them.
 * Window arithmetic, clip extraction and pair classes are also called directly, and the option
 * tests construct the algorithm over a tiny BAM written for each test.
 */
#include "algo/sv/evidence/vava.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/sv/evidence/vava_evidence.h"
#include "base/coop.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/locus.h"
#include "support/bam_test_util.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace vava {
namespace {

using testing_reads::ReadSpec;

// A seeded random genome, junction sequences cut from far away in it, and reads of
// the tumor (sample 0) and the normal (sample 1) built over it.
class VAvaStep : public ::testing::Test {
 protected:
  // The fixed seed gives the same genome on each run, because the standard defines the output of
  // mt19937. Only the first 10000 bases serve as reference, matching the contig lengths below, so
  // reads must stay under that position.
  VAvaStep() {
    std::mt19937 rng(5);
    for (int i = 0; i < 20000; ++i) genome_ += "ACGT"[rng() % 4];
    tumor_.sampleIndex = 0;
    normal_.sampleIndex = 1;
    contigs_.push_back({"chr1", 0, 10000});
    contigs_.push_back({"chr2", 0, 10000});
  }
  // Foreign bases joined at a breakpoint (from the second half of the genome).
  std::string foreign(int at, int n) const { return genome_.substr(10000 + at, n); }
  std::string ref(int at, int n) const { return genome_.substr(at, n); }

  // Queues one read and returns a pointer that stays owned by the fixture. The name is taken from
  // the queue length, so the first read is r0, and numbering restarts after reads_.clear(). The
  // default MAPQ of 60 is what the tmapq sums in the expected lines are made of.
  Read* add(const std::string& cigar, int pos, const std::string& bases, bool tumor = true, uint8_t mapq = 60,
            uint16_t flag = 0, int mpos = -1, int isize = 0, int mtid = -1) {
    ReadSpec s;
    s.name = "r" + std::to_string(reads_.size());
    s.flag = flag;
    s.pos = pos;
    s.cigar = cigar;
    s.mapq = mapq;
    s.bases = bases;
    s.mpos = mpos;
    s.mtid = mtid;
    s.isize = isize;
    // owned_ keeps each read alive for the whole test, while reads_ is only the queue for the next
    // run. Clearing reads_ therefore leaves earlier pointers valid.
    owned_.push_back(testing_reads::makeRead(s, tumor ? &tumor_ : &normal_));
    reads_.push_back(owned_.back().get());
    return reads_.back();
  }
  // A tumor read with a leading clip of `clip` foreign bases at P and `anchored` bases of
  // the genome from P on.
  Read* leading(int P, int clip, int anchored, bool tumor = true) {
    // A soft clip consumes no reference, so the alignment position is P itself. The clip ends at
    // foreign base P whatever its length, so clips of 20 and 15 bases at one P agree in the 15
    // bases next to the breakpoint.
    return add(std::to_string(clip) + "S" + std::to_string(anchored) + "M", P,
               foreign(P - clip, clip) + ref(P, anchored), tumor);
  }
  Read* trailing(int P, int clip, int anchored, bool tumor = true) {
    // Mirror image of leading(): the alignment ends just before P, and the clip starts at foreign
    // base P, so a shorter clip is a prefix of a longer one at the same P.
    return add(std::to_string(anchored) + "M" + std::to_string(clip) + "S", P - anchored,
               ref(P - anchored, anchored) + foreign(P, clip), tumor);
  }
  StepOutput run(const StepWindow& w, thread_coop* pool = nullptr) {
    StepOutput out;
    // The whole queue is passed whatever the window is, so which breakpoints appear depends on the
    // window alone and not on a preselection of reads.
    collectStepEvidence(param_, 0, "chr1", &contigs_, w, reads_, pool, out);
    return out;
  }
  StepOutput run() { return run(stepWindow(0, 10000, 0, 10000, 10000)); }
  static std::vector<std::string> lines(const std::string& text) { return bamtest::lines(text); }
  // Returns the text after the first "key=" up to the next semicolon or line end, or an empty
  // string if the key is absent. Given several lines, it reads from the first one that has the
  // key.
  static std::string info(const std::string& line, const std::string& key) {
    const size_t at = line.find(key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 1;
    return line.substr(from, line.find_first_of(";\n", from) - from);
  }

  std::string genome_;
  ReadGroupRecord tumor_, normal_;
  std::vector<Contig> contigs_;
  std::vector<std::unique_ptr<BAMRead>> owned_;
  std::vector<Read*> reads_;
  // Starts with the defaults for each test, since gtest builds a new fixture every time; a change
  // made in a test holds for its later runs.
  VAva::OncoSVAlgoParam param_;
};

TEST_F(VAvaStep, StepWindowsLagBehindTheTraversalExceptAtShardEnds) {
  struct Case {
    // The step is [from, to), the shard [S, E) and C the contig length; the second row holds the
    // expected evidence and fetch ranges.
    Locus from, to, S, E, C;
    Locus es, ee, fs, fe;
  };
  // Evidence lags the step by 150 bases and the fetch reaches 150 further on both sides. Step
  // [1000, 2000) thus reports [850, 1850) and fetches [700, 2000). At a shard start the evidence
  // begins at S without lag, though the fetch may still reach below S, and at a shard end it runs
  // up to E so that no bases are left out.
  const Case cases[] = {
      {0, 1000, 0, 5000, 8000, 0, 850, 0, 1000},             // shard start: no lag
      {1000, 2000, 0, 5000, 8000, 850, 1850, 700, 2000},     // inside
      {4000, 5000, 0, 5000, 8000, 3850, 5000, 3700, 5150},   // shard end: up to E, fetch past it
      {7000, 8000, 5000, 8000, 8000, 6850, 8000, 6700, 8000},  // contig end clamps the fetch
      {5000, 5100, 5000, 9000, 9000, 5000, 4950, 4850, 5100},  // a short first step: nothing to do
  };
  for (const Case& c : cases) {
    const StepWindow w = stepWindow(c.from, c.to, c.S, c.E, c.C);
    EXPECT_EQ(w.evidenceStart, c.es) << c.from;
    EXPECT_EQ(w.evidenceEnd, c.ee) << c.from;
    EXPECT_EQ(w.fetchStart, c.fs) << c.from;
    EXPECT_EQ(w.fetchEnd, c.fe) << c.from;
  }
}

TEST_F(VAvaStep, ClipRecordsOfOneRead) {
  const StepWindow w = stepWindow(0, 10000, 0, 10000, 10000);
  struct Case {
    std::string cigar;
    int nAt;  // offset of an 'N' in the bases, -1 none
    // Clipped ends are counted even when no record results: 60S40M has one end and no record.
    int ends;
    int records;
    // Side 0 is a leading clip and side 1 a trailing one. The position is the reference coordinate
    // of the breakpoint, and the starts are offsets into the read's bases.
    uint32_t side, position, clipStart, clipLen, anchoredStart, anchoredLen;
  };
  // An N cuts the part it lies in, keeping the stretch that touches the breakpoint. With 20S80M
  // and an N at 5, the clip starts at 6 and keeps 14 bases; with the N at 50, the anchored part
  // keeps 50 - 20 = 30. For 10S80M10S the anchored part of the first record runs to the end of the
  // read, 80 + 10 = 90, so it includes the other clip.
  const Case cases[] = {
      {"20S80M", -1, 1, 1, 0, 1000, 0, 20, 20, 80},   // 80 x 1.5 > 20
      {"60S40M", -1, 1, 0, 0, 0, 0, 0, 0, 0},         // 40 x 1.5 <= 60
      {"20S80M", 5, 1, 1, 0, 1000, 6, 14, 20, 80},    // clip: the bases after its last N
      {"20S80M", 50, 1, 1, 0, 1000, 0, 20, 20, 30},   // anchored: the bases before its first N
      {"80M20S", 85, 1, 1, 1, 1080, 80, 5, 0, 80},    // clip: the bases before its first N
      {"80M20S", 10, 1, 1, 1, 1080, 80, 20, 11, 69},  // anchored: the bases after its last N
      {"10S5I85M", -1, 1, 1, 0, 1000, 0, 15, 15, 85},  // an insertion next to the clip joins it
      {"85M5I10S", -1, 1, 1, 1, 1085, 85, 15, 0, 85},
      {"5H20S80M", -1, 1, 1, 0, 1000, 0, 20, 20, 80},  // a hard clip is no element
      {"10S80M10S", -1, 2, 2, 0, 1000, 0, 10, 10, 90},
      {"100M", -1, 0, 0, 0, 0, 0, 0, 0, 0},
      {"40M5I55M", -1, 0, 0, 0, 0, 0, 0, 0, 0},  // an insertion inside is no end
  };
  for (const Case& c : cases) {
    std::string bases = ref(1000, 100);
    if (c.nAt >= 0) bases[c.nAt] = 'N';
    Read* r = add(c.cigar, 1000, bases);
    ReadClips clips;
    readClipRecords(*r, r->getBases(), w, clips);
    SCOPED_TRACE(c.cigar + " N at " + std::to_string(c.nAt));
    EXPECT_EQ(clips.ends, c.ends);
    // Fatal on mismatch, because records[0] is read below. Where two records are expected, only
    // the first is compared in detail.
    ASSERT_EQ(static_cast<int>(clips.records.size()), c.records);
    if (!c.records) continue;
    const SoftClipStruct& s = clips.records[0];
    const char* b = r->getBases();
    EXPECT_EQ(s.side, c.side);
    EXPECT_EQ(s.position, c.position);
    // The record points into the read's own bases instead of holding a copy, so the pointer
    // difference is the offset and the read has to outlive its records.
    EXPECT_EQ(s.clip - b, c.clipStart);
    EXPECT_EQ(s.clipLen, c.clipLen);
    EXPECT_EQ(s.anchored - b, c.anchoredStart);
    EXPECT_EQ(s.anchoredLen, c.anchoredLen);
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.mapqSum, 60u);
  }
}

// Flags 0x1, 0x10 and 0x20 mean paired, reverse and mate reverse, so both reads have a mate on the
// opposite strand. Their clips are long enough to count otherwise; here the end is not even
// counted, unlike a clip dropped for its length ratio.
TEST_F(VAvaStep, AdapterPastTheMateIsNoClip) {
  const StepWindow w = stepWindow(0, 10000, 0, 10000, 10000);
  // A forward read of a 90-base fragment: its last 10 bases read through the mate.
  Read* fwd = add("90M10S", 1000, ref(1000, 100), true, 60, 0x1 | 0x20, 1000, 85);
  // The forward mate starts 5 bases after the reverse read: its leading clip is adapter.
  Read* rev = add("10S90M", 1005, ref(995, 100), true, 60, 0x1 | 0x10, 1010, -85);
  ReadClips clips;
  readClipRecords(*fwd, fwd->getBases(), w, clips);
  EXPECT_EQ(clips.ends, 0);
  readClipRecords(*rev, rev->getBases(), w, clips);
  EXPECT_EQ(clips.ends, 0);
}

// The number of agreeing reads must be greater than init_min_read_support, not equal to it. The
// reads accumulate over the runs of this test: one read gives nothing and a second one gives the
// line.
TEST_F(VAvaStep, ConsensusNeedsMoreReadsThanTheInitialSupport) {
  leading(3000, 20, 80);
  EXPECT_EQ(run().breakpointLines, "");
  leading(3000, 15, 85);  // its clip is the end of the first one's
  const auto out = lines(run().breakpointLines);
  ASSERT_EQ(out.size(), 1u);
  // The two parts come from different reads: the 20-base clip from the first and the 85 anchored
  // bases from the second. Position 3000 is printed 1-based as 3001, and tmapq is 60 + 60.
  const std::string clip = foreign(2980, 20), anchored = ref(3000, 85);
  // Two reads over [2980, 3100): depth 2 at the breakpoint; the longer anchored part wins.
  EXPECT_EQ(out[0], "chr1\t3001\t*\t*\t*\t*\t*\tend=3002;rct=2;type=L;ref=" + anchored + ";alt=" + clip +
                        ";tmapq=120;rd=2");
  // A read whose clip differs next to the breakpoint joins nothing.
  param_.init_min_read_support = 2;
  std::string odd = foreign(2980, 20) + ref(3000, 80);
  // Index 19 is the last clipped base, the one touching the breakpoint. Three reads are now
  // clipped at 3000, but only two agree, and 2 is not above the support of 2.
  odd[19] = odd[19] == 'A' ? 'C' : 'A';
  add("20S80M", 3000, odd);
  EXPECT_EQ(run().breakpointLines, "");
  // Its 12 clipped bases are the end of the longer clips, so this is the third agreeing read and
  // the count passes the support.
  leading(3000, 12, 88);
  EXPECT_EQ(info(run().breakpointLines, "rct"), "3");
}

TEST_F(VAvaStep, TrailingClipsAndShortClips) {
  trailing(5000, 30, 70);
  trailing(5000, 25, 75);
  trailing(5000, 9, 91);  // shorter than min_mut_len: joins, but is no seed
  const auto out = lines(run().breakpointLines);
  ASSERT_EQ(out.size(), 1u);
  // The 9-base clip cannot start a consensus but still counts in rct, adds its 60 to tmapq, and
  // supplies the longest anchored part, 91 bases from 5000 - 91 = 4909. The depth is 0 because the
  // alignments all end just before position 5000.
  EXPECT_EQ(out[0], "chr1\t5001\t*\t*\t*\t*\t*\tend=5002;rct=3;type=R;ref=" + ref(4909, 91) + ";alt=" +
                        foreign(5000, 30) + ";tmapq=180;rd=0");
  // Clips all shorter than min_mut_len give nothing.
  reads_.clear();
  trailing(5000, 9, 91);
  trailing(5000, 9, 91);
  EXPECT_EQ(run().breakpointLines, "");
}

// Both breakpoints have the coordinate 1850, but the aligned base beside it is 1850 for a leading
// clip and 1849 for a trailing one. The step whose evidence range holds that base reports the
// line, so neighbouring steps neither repeat nor lose it.
TEST_F(VAvaStep, ABreakpointOnAStepBoundaryBelongsToOneStep) {
  // Steps [1000, 2000) and [2000, 3000) of a shard [0, 5000): the boundary lies at 1850.
  const StepWindow first = stepWindow(1000, 2000, 0, 5000, 10000), second = stepWindow(2000, 3000, 0, 5000, 10000);
  // The reads below are placed on this boundary, so the test stops here if the lag changes.
  ASSERT_EQ(first.evidenceEnd, 1850u);
  ASSERT_EQ(second.evidenceStart, 1850u);
  leading(1850, 20, 80);
  leading(1850, 20, 80);
  EXPECT_EQ(run(first).breakpointLines, "");
  EXPECT_EQ(lines(run(second).breakpointLines).size(), 1u);
  reads_.clear();
  trailing(1850, 20, 80);
  trailing(1850, 20, 80);
  EXPECT_EQ(lines(run(first).breakpointLines).size(), 1u);
  EXPECT_EQ(run(second).breakpointLines, "");
}

// Two clipped tumor reads set up a breakpoint at P, and one further read is then compared with it.
// A tumor read holding the whole clip raises rct, a normal read with enough of the clip removes
// the line, and a shorter match only moves the breakpoint left.
TEST_F(VAvaStep, ReadCheck) {
  const int P = 4000;
  struct Case {
    const char* what;
    int clip2;         // clip length of the second clipped tumor read (the supported length)
    std::string read;  // the comparison read's bases, aligned 100M from P - 50 (or as given)
    bool tumor;
    std::string cigar;
    int expectLines;
    int rct;
    int shift;  // the breakpoint moves left by the partial match
  };
  // The same bases that leading(P, 30, ...) clips, so the comparison reads can be built to match
  // them exactly.
  const std::string clip = foreign(P - 30, 30);
  // The read starts at P - 50, so index 49 is the base just before P. The base in front of the
  // copied ones is changed if it happens to equal the clip, which keeps the match at exactly k
  // bases.
  auto spanning = [&](int k) {  // reference bases with the last k clip bases before P
    std::string s = ref(P - 50, 100);
    for (int i = 0; i < k; ++i) s[49 - i] = clip[29 - i];
    if (k < 50) s[49 - k] = s[49 - k] == clip[29 - k] ? (clip[29 - k] == 'A' ? 'C' : 'A') : s[49 - k];
    return s;
  };
  // The clip starts at offset 2 although the read is aligned from P - 50, so this match has to be
  // found by text and not by alignment position.
  std::string junction = "TT" + clip + ref(P, 20) + "GG";  // 54 bases holding the junction text
  junction += ref(P + 500, 100 - junction.size());
  // Normal reads clipped at P whose last 3 clipped bases are the clip's.
  auto clippedBy = [&](int n) {
    std::string c = ref(P + 3000, n - 3) + clip.substr(27, 3);
    // Forces a mismatch in front of the three shared bases, so that the shift is exactly 3 and not
    // longer by chance.
    if (c[n - 4] == clip[26]) c[n - 4] = clip[26] == 'A' ? 'C' : 'A';
    return c + ref(P, 100 - n);
  };
  // The table fixes the outcome at 4 and 10 shared bases, and at 10 and 12 clipped bases, for
  // normal reads. The same 4 shared bases only shift the breakpoint when the supported length is
  // 25, but remove the line when it is 4.
  const Case cases[] = {
      {"no comparison read", 25, "", true, "", 1, 2, 0},
      {"tumor read with the whole clip", 25, ref(P - 50, 50 - 30) + clip + ref(P, 50), true, "100M", 1, 3, 0},
      {"tumor read sharing 4 clip bases", 25, spanning(4), true, "100M", 1, 2, 4},
      {"normal read with the junction text", 25, junction, false, "100M", 0, 0, 0},
      {"normal read sharing 4 clip bases", 25, spanning(4), false, "100M", 1, 2, 4},
      {"... when 4 reach the supported length", 4, spanning(4), false, "100M", 0, 0, 0},
      {"normal read sharing 10 clip bases", 25, spanning(10), false, "100M", 0, 0, 0},
      {"normal read clipped by 12 at the breakpoint", 25, clippedBy(12), false, "12S88M", 0, 0, 0},
      {"normal read clipped by 10 at the breakpoint", 25, clippedBy(10), false, "10S90M", 1, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reads_.clear();
    leading(P, 30, 70);
    leading(P, c.clip2, 100 - c.clip2);
    // An unclipped read starts at P - 50 to place P in its middle; a clipped one starts at P, its
    // first aligned base.
    if (!c.read.empty()) add(c.cigar, c.cigar == "100M" ? P - 50 : P, c.read, c.tumor);
    const auto out = lines(run().breakpointLines);
    ASSERT_EQ(static_cast<int>(out.size()), c.expectLines);
    if (!c.expectLines) continue;
    EXPECT_EQ(info(out[0], "rct"), std::to_string(c.rct));
    // The search from index 5 skips the tab after chr1, so the prefix compared is contig and
    // position. For a shift of 4 the position is 4001 - 4 = 3997.
    EXPECT_EQ(out[0].substr(0, out[0].find('\t', 5)), "chr1\t" + std::to_string(P + 1 - c.shift));
    // Bases matched by the comparison read move from the clip to the anchored part: with a shift
    // of 4, alt keeps the first 26 clip bases and ref begins with the last 4.
    EXPECT_EQ(info(out[0], "alt"), clip.substr(0, 30 - c.shift));
    // The anchored length is that of the read with the shorter clip: for clip2 = 25 it is 70 + 5 =
    // 75 bases.
    EXPECT_EQ(info(out[0], "ref"), clip.substr(30 - c.shift) + ref(P, 70 + (c.clip2 < 30 ? 30 - c.clip2 : 0)));
  }
}

TEST_F(VAvaStep, PairClasses) {
  struct Case {
    const char* what;
    uint16_t flag;
    uint8_t mapq;
    int mtid, mpos;
    // 2 is an unmapped mate, 1 a pair on the same strand, 0 an unusual distance, and -1 no
    // evidence.
    int cls;
  };
  // Reads sit at 1000, so a mate at 1300 is normal while mates at 2000 and 400 are out of range
  // under the default limits of -500 and 1000. The two rows with another contig show that the
  // positions decide there too.
  const Case cases[] = {
      {"mate unmapped", 0x1 | 0x8, 60, 0, 1000, 2},
      {"same strand", 0x1, 60, 0, 1300, 1},
      {"both reverse", 0x1 | 0x10 | 0x20, 60, 0, 700, 1},
      {"too far", 0x1 | 0x20, 60, 0, 2000, 0},
      {"too close (reverse before)", 0x1 | 0x20, 60, 0, 400, 0},
      {"normal distance", 0x1 | 0x20, 60, 0, 1300, -1},
      {"other contig, distance in range", 0x1 | 0x20, 60, 1, 1300, -1},
      {"other contig, far", 0x1 | 0x20, 60, 1, 9000, 0},
      {"MAPQ below the floor", 0x1 | 0x8, 5, 0, 1000, -1},
      {"MAPQ 255", 0x1 | 0x8, 255, 0, 1000, -1},
      {"unpaired", 0, 60, 0, 1000, -1},
      {"unmapped", 0x1 | 0x4, 60, 0, 1000, -1},
  };
  for (const Case& c : cases) {
    // The isize is 0 in all cases, so the class has to come from flags, MAPQ and positions.
    Read* r = add("100M", 1000, ref(1000, 100), true, c.mapq, c.flag, c.mpos, 0, c.mtid);
    EXPECT_EQ(pairClass(*r, param_), c.cls) << c.what;
  }
}

TEST_F(VAvaStep, PairLinesAreFiledUnderTheMateInRecordOrder) {
  add("100M", 2000, ref(2000, 100), false, 40, 0x1 | 0x10 | 0x40, 7000, 0, 1);  // normal, reverse
  add("100M", 2000, ref(2000, 100), true, 50, 0x1 | 0x40, 2100, 0, 0);          // tumor, same strand
  add("100M", 1500, ref(1500, 100), true, 60, 0x1 | 0x8 | 0x80, 1500, 0, 0);    // mate unmapped
  add("100M", 1200, ref(1200, 100), true, 60, 0x1 | 0x8, -1, 0, -1);            // mate without contig
  add("100M", 1000, ref(1000, 100), true, 60, 0x1 | 0x20, 1300, 400, 0);       // proper: no line
  const auto out = lines(run().pairLines);
  // The first columns give the mate's place, 1-based, and the apr fields the read's own, 0-based:
  // r1 at 2000 with its mate at 2100 is filed at 2101 with aprpos=2000. A mate without contig
  // sorts first as * and 0, then lines follow contig and position, not the order of adding. AR is
  // the pair class, TN is 1 for tumor, and OR is 0 for the reverse read r0.
  const std::vector<std::string> want = {
      "*\t0\tr3\t*\t*\t9\t*\tAR=2;TN=1;OR=1;aprrname=chr1;aprpos=1200;aprmapq=60;aprend=1300",
      "chr1\t1501\tr2\t*\t*\t137\t*\tAR=2;TN=1;OR=1;aprrname=chr1;aprpos=1500;aprmapq=60;aprend=1600",
      "chr1\t2101\tr1\t*\t*\t65\t*\tAR=1;TN=1;OR=1;aprrname=chr1;aprpos=2000;aprmapq=50;aprend=2100",
      "chr2\t7001\tr0\t*\t*\t81\t*\tAR=0;TN=0;OR=0;aprrname=chr1;aprpos=2000;aprmapq=40;aprend=2100",
  };
  EXPECT_EQ(out, want);
  // Pair evidence needs no clip; without reads in the step nothing is written at all.
  EXPECT_EQ(run().breakpointLines, "");
  reads_.clear();
  EXPECT_EQ(run().pairLines, "");
}

TEST_F(VAvaStep, PoolTasksGiveTheSameLines) {
  // 120 breakpoints of two reads each: above 100 the read check runs as pool tasks.
  for (int k = 0; k < 120; ++k) {
    // The last breakpoint is at 200 + 75 * 119 = 9125, so all reads end inside the 10000-base
    // contig.
    leading(200 + 75 * k, 20, 80);
    leading(200 + 75 * k, 18, 82);
    // A normal read of plain reference over each breakpoint gives the read check something to
    // compare without removing the line.
    add("100M", 200 + 75 * k - 50, ref(200 + 75 * k - 50, 100), false);
  }
  const std::string alone = run().breakpointLines;
  EXPECT_EQ(lines(alone).size(), 120u);
  thread_coop pool;
  pool.start_workers(4);
  const std::string pooled = run(stepWindow(0, 10000, 0, 10000, 10000), &pool).breakpointLines;
  pool.stop();
  pool.join_workers();
  // Compares the full text, so the line order must not depend on which worker finishes first.
  EXPECT_EQ(pooled, alone);
}

TEST(VAvaSamples, IndexesOfTheReadGroups) {
  struct Case {
    const char* what;
    std::vector<SampleGroup> groups;
    std::string tumor, normal;
    int tumorIndex, normalIndex;
    std::string error;
  };
  // Several read groups may share a sample as long as their index is the same. Without a normal
  // name the normal index becomes -1, and a group of any other sample is then an error. The
  // indexes in failing rows are not compared.
  const Case cases[] = {
      {"tumor and normal", {{"N", 0}, {"T", 1}}, "T", "N", 1, 0, ""},
      {"two groups of the tumor, one index", {{"T", 0}, {"T", 0}, {"N", 1}}, "T", "N", 0, 1, ""},
      {"tumor only", {{"T", 0}}, "T", "", 0, -1, ""},
      {"two tumor indexes", {{"T", 0}, {"T", 2}}, "T", "", 0, 0, "VAva: multiple tumor sample id"},
      {"two normal indexes", {{"T", 0}, {"N", 1}, {"N", 2}}, "T", "N", 0, 0, "VAva: multiple normal sample id"},
      {"unmatched, tumor only", {{"T", 0}, {"X", 1}}, "T", "", 0, 0, "VAva: unmatched sample name"},
      {"unmatched", {{"T", 0}, {"N", 1}, {"X", 2}}, "T", "N", 0, 0, "VAva: unmatched sample name"},
      {"no tumor", {{"N", 1}}, "T", "N", 0, 0, "VAva: tumor sample id not initialized"},
      {"no normal", {{"T", 0}}, "T", "N", 0, 0, "VAva: normal sample id not initialized"},
  };
  for (const Case& c : cases) {
    // -5 is no value the table expects, so a successful call that leaves an index unset is caught.
    int t = -5, n = -5;
    std::string error;
    try {
      assignSampleIndexes("VAva", c.groups, c.tumor, c.normal, t, n);
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(t, c.tumorIndex) << c.what;
      EXPECT_EQ(n, c.normalIndex) << c.what;
    }
  }
}

// The algorithm over a small BAM with a tumor and a normal read group.
class VAvaAlgo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:10000\n";
    sam += "@RG\tID:t\tSM:TUMOR\n@RG\tID:n\tSM:NORMAL\n";
    // The only read belongs to the tumor, so the normal sample can be known only from the @RG
    // header lines.
    sam += "r1\t0\tchr1\t100\t60\t10M\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:t\n";
    const std::string bam = bamtest::samToBam(dir_, "in", sam, true);
    handle_.reset(BAMHandle::open(bam, nullptr, true));
    cache_ = std::make_unique<ReadCache>(std::vector<BAMHandle*>{handle_.get()}, nullptr);
    ctx_.cache = cache_.get();
    ctx_.reference = reinterpret_cast<FAHandle*>(16);  // present; never read here
  }
  void TearDown() override {
    // The cache was built on a raw pointer to the handle, so it is released first.
    cache_.reset();
    handle_.reset();
  }
  // Builds an argument vector as main would receive it, with the program name first and a closing
  // null that argc does not count. The pointers are taken only after the insert, since inserting
  // can move the strings.
  std::unique_ptr<VAva> make(std::vector<std::string> args) {
    args.insert(args.begin(), "VAva");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // getopt keeps its position in a global, so without this reset a second construction would
    // start parsing where the last one stopped. Clearing opterr silences getopt's own messages.
    optind = 1;
    opterr = 0;
    return std::make_unique<VAva>(&ctx_, static_cast<int>(args.size()), argv.data());
  }
  // Returns the message of the rejected construction, or an empty string if it succeeded. An
  // exception of another type is not caught and fails the test.
  std::string failure(std::vector<std::string> args) {
    try {
      make(std::move(args));
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  }

  bamtest::TempDir dir_;
  std::unique_ptr<BAMHandle> handle_;
  std::unique_ptr<ReadCache> cache_;
  RunContext ctx_;
};

TEST_F(VAvaAlgo, Options) {
  const std::string out = dir_.file("sv");
  // tumor_sample and min_mut_len are given twice to show that the last value wins; with X kept,
  // the sample check would throw.
  auto a = make({"--tumor_sample", "X", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--min_mut_len", "12",
                 "--min_mut_len", "15", "--max_locus_gap", "3", "--min_maq_sv", "20", "--init_min_read_support", "2",
                 "--min_read_support", "4", "--max_seq_padding", "90", "--bam_tmp_output", "x.bam",
                 "--read_flag_mask", "pass=DUP", out});
  EXPECT_EQ(a->param().min_mut_len, 15);
  EXPECT_EQ(a->param().max_locus_gap, 3);
  EXPECT_EQ(a->param().min_maq_sv, 20);
  EXPECT_EQ(a->param().init_min_read_support, 2);
  EXPECT_EQ(a->param().min_read_support, 4);
  EXPECT_EQ(a->param().max_seq_padding, 90);
  // The duplicate bit 0x400 is absent, as pass=DUP asks, while unmapped (0x4) and failed quality
  // checks (0x200) remain masked.
  EXPECT_EQ(a->param().read_mask, 0x40204u);
  EXPECT_EQ(a->tumorIndex(), 0);
  EXPECT_EQ(a->normalIndex(), 1);
  EXPECT_EQ(a->dataPath(), out + ".data.vcf.gz");
  EXPECT_EQ(a->matePath(), out + ".mat.vcf.gz");
  // Defaults of the record the SV engine reads.
  const VAva::OncoSVAlgoParam d;
  EXPECT_EQ(d.min_read_support, 3);
  EXPECT_EQ(d.MaxSVSize, 1000000);
  EXPECT_EQ(d.min_isize, -500);
  EXPECT_EQ(d.max_isize, 1000);
  EXPECT_EQ(d.min_read_support_override, -1000);
  EXPECT_EQ(d.pairend_mode, 1);

  // syn_mode is a field of the parameter record, but the command line does not accept it.
  EXPECT_EQ(failure({"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--syn_mode", "1", out}),
            "VAva: unknown option ");
  EXPECT_EQ(failure({"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"}), "VAva: missing output file");
  EXPECT_EQ(failure({"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", out, "x"}),
            "VAva: extra argument after output");
  EXPECT_EQ(failure({"--tumor_sample", "TUMOR", out}), "VAva: unmatched sample name");
  EXPECT_NE(failure({"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--read_flag_mask", "drop=bogus", out})
                .find("read_flag_mask"),
            std::string::npos);
  // Inputs are checked before samples: the arguments that just failed with an unmatched sample
  // name now report the missing input. The pointer is saved so that the last case can have a cache
  // but no reference.
  ReadCache* cache = ctx_.cache;
  ctx_.cache = nullptr;
  EXPECT_EQ(failure({"--tumor_sample", "TUMOR", out}), "VAva: Missing bam input");
  ctx_.reference = nullptr;
  EXPECT_EQ(failure({"--tumor_sample", "TUMOR", out}), "VAva: Missing reference and bam input");
  ctx_.cache = cache;
  EXPECT_EQ(failure({"--tumor_sample", "TUMOR", out}), "VAva: Missing reference");
}

TEST_F(VAvaAlgo, EmbeddingFormStartsFromItsOwnMasks) {
  // Both incoming masks are deliberately extreme values that must not survive. The result keeps
  // the unmapped bit 0x4 although UNMAP is named, because it is locked, while the other fields are
  // taken over unchanged.
  VAva::OncoSVAlgoParam p;
  p.read_mask = 0xffffffff;
  p.read_mask_locked = 0;
  p.min_mut_len = 21;
  p.syn_mode = 1;
  p.read_flag_mask = "pass=DUP+UNMAP";  // UNMAP is locked
  VAva a(&ctx_, "Somatic", p, "NORMAL", "TUMOR", "", "d.vcf.gz", "m.vcf.gz");
  EXPECT_EQ(a.name(), "Somatic");
  EXPECT_EQ(a.param().read_mask, 0x40204u);
  EXPECT_EQ(a.param().read_mask_locked, 0x40204u);
  EXPECT_EQ(a.param().min_mut_len, 21);
  EXPECT_EQ(a.param().syn_mode, 1);
  EXPECT_EQ(a.dataPath(), "d.vcf.gz");
  EXPECT_EQ(a.matePath(), "m.vcf.gz");
  EXPECT_EQ(a.tumorIndex(), 0);
  EXPECT_THROW(VAva(&ctx_, "Somatic", p, "", "NOPE", "", "", ""), std::invalid_argument);
}

}  // namespace
}  // namespace vava
}  // namespace galvorin
