// Units of the realigner: CIGAR rewriting, the rebuilt record's tags, target events,
// the consensus scores and search, the consensus application and the mate fixer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/preproc/realign_consensus.h"
#include "algo/preproc/realign_mate_fixer.h"
#include "algo/preproc/realign_read.h"
#include "algo/preproc/realigner.h"
#include "base/coop.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_writer.h"
#include "support/bam_test_util.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using namespace realign;

using testing_reads::makeRead;
using testing_reads::parseCigar;
using testing_reads::ReadSpec;

// An empty CIGAR is expected to print as "*", the form ApplyConsensusCases uses for reads that get
// no new CIGAR.
std::string text(const Cigar& c) { return formatCigar(c, true); }

TEST(RealignCigar, LeftAlignTable) {
  struct Case {
    const char* cigar;
    std::string ref, seq;
    const char* expected;
  } cases[] = {
      // 2 bases deleted inside an AC repeat: moves all the way to the start.
      {"10M2D10M", "ACACACACACACACACACACAC", "ACACACACACACACACACAC", "2D20M"},
      // The inserted base equals the three before it: three to the left.
      {"10M1I10M", "GCATCGTAAACTCAGTCAGT", "GCATCGTAAAACTCAGTCAGT", "7M1I13M"},
      // Nothing repeats: stays.
      {"10M2D10M", "ACGTACGTACTGCATGCATGCA", "ACGTACGTACCATGCATGCA", "10M2D10M"},
      // Two indels: unchanged.
      {"5M1D5M1I5M", "ACACACACACACACACAC", "ACACACACACACACAC", "5M1D5M1I5M"},
      // A clip before the M: the indel is not moved.
      {"2S8M2D10M", "ACACACACACACACACACACAC", "ACACACACACACACACACAC", "2S8M2D10M"},
  };
  // Moving an indel left shortens the M before it and lengthens the M after it by the same amount,
  // so 10M1I10M moved by three gives 7M1I13M. When the first M is used up it disappears, as in
  // 2D20M.
  for (const auto& c : cases) {
    const Cigar in = parseCigar(c.cigar);
    const Cigar out = leftAlignCigar(in, c.ref.data(), static_cast<int32_t>(c.ref.size()), c.seq.data(), 0, 0);
    EXPECT_EQ(text(out), c.expected) << c.cigar << " on " << c.ref;
  }
}

TEST(RealignCigar, ReclipAndUnclip) {
  ReadSpec s;
  s.cigar = "5S45M2D50M";
  auto r = makeRead(s);
  // The two numbers are the read's leading and trailing soft clip lengths. unclippedCigar() leaves
  // the CIGAR without them in newCigar, and setCigarReclipped() puts them back around the CIGAR it
  // is given.
  AlignedRead a(r.get(), 5, 0);
  a.unclippedCigar();
  EXPECT_EQ(text(a.newCigar), "45M2D50M");
  a.setCigarReclipped(parseCigar("40M1I59M"));
  EXPECT_EQ(text(a.newCigar), "5S40M1I59M");

  s.cigar = "3H97M";
  auto h = makeRead(s);
  AlignedRead b(h.get(), 0, 0);
  b.setCigarReclipped(parseCigar("40M1I56M"));
  EXPECT_EQ(text(b.newCigar), "40M1I56M");  // no soft clip: the hard clip goes

  s.cigar = "3H2S90M5S";
  auto m = makeRead(s);
  AlignedRead c(m.get(), 2, 5);
  c.setCigarReclipped(parseCigar("40M1D50M"));
  EXPECT_EQ(text(c.newCigar), "3H2S40M1D50M5S");
}

TEST(RealignCigar, AppendMergesOnlyM) {
  Cigar c;
  // Each call appends one element and joins it to the previous one when both are M. 3M and 4M
  // become 7M, while 2I and 1I stay two elements, and 5= followed by 5M is not joined either.
  appendCigarOp(c, 3, CIGAR_MATCH);
  appendCigarOp(c, 4, CIGAR_MATCH);
  appendCigarOp(c, 2, CIGAR_INS);
  appendCigarOp(c, 1, CIGAR_INS);
  appendCigarOp(c, 5, CIGAR_EQUAL);
  appendCigarOp(c, 5, CIGAR_MATCH);
  EXPECT_EQ(text(c), "7M2I1I5=5M");
}

TEST(RealignCigar, ComputeNmCountsInnerIndelsAndMismatches) {
  const std::string window = "ACGTACGTACGTACGTACGT";
  ReadSpec s;
  s.pos = 100;
  s.cigar = "10M";
  s.bases = "ACGTTCGTAC";  // one mismatch at 4
  auto r = makeRead(s);
  struct Case {
    const char* cigar;
    int32_t expected;
  } cases[] = {
      {"10M", 1},
      {"2D10M", 1},           // leading deletion adds nothing
      {"10M3D", 1},           // trailing deletion neither
      {"4M2D6M", 2 + 2},      // inner deletion: its bases; the read shifts: recount
      {"4M1I5M", 1 + 0 + 0},  // one inserted base, the rest aligned from 4
      {"2S8M", 1},
  };
  for (const auto& c : cases) {
    AlignedRead a(r.get(), 0, 0);
    a.newCigar = parseCigar(c.cigar);
    a.newPos = 100;
    a.computeNM(window.data(), static_cast<int32_t>(window.size()), 100);
    // Recompute the expectation independently: plain comparison along the CIGAR.
    int32_t expect = 0;
    int64_t i = 0;
    int k = 0;
    const Cigar cg = parseCigar(c.cigar);
    for (size_t e = 0; e < cg.size(); ++e) {
      const uint32_t op = cigarOp(cg[e]), len = cigarLen(cg[e]);
      if (op == CIGAR_MATCH) {
        for (uint32_t j = 0; j < len; ++j, ++i, ++k)
          if (i < static_cast<int64_t>(window.size()) && s.bases[k] != window[i]) ++expect;
      } else if (op == CIGAR_INS) {
        expect += len;
        k += len;
      } else if (op == CIGAR_DEL) {
        i += len;
        // A deletion moves the reference index wherever it stands, but its length counts only
        // between other elements: the 3D at the end of 10M3D adds nothing, and the count stays at
        // the one mismatch.
        if (e != 0 && e + 1 != cg.size()) expect += len;
      } else if (op == CIGAR_SOFT_CLIP) {
        k += len;
      }
    }
    EXPECT_EQ(a.nmCount, expect) << c.cigar;
  }
  AlignedRead plain(r.get(), 0, 0);
  plain.newCigar = parseCigar("10M");
  // newPos is not set here, so the count has to fall back on the read's own position, also 100,
  // and finds the one mismatch at index 4.
  plain.computeNM(window.data(), static_cast<int32_t>(window.size()), 100);
  EXPECT_EQ(plain.nmCount, 1);
}

// Tags of a rebuilt record, as SAM text.
std::string tagsOf(bam1_t* r) {
  std::string line = bamtest::samLine(*r, nullptr);
  std::vector<std::string> f;
  size_t p = 0;
  // A SAM line has 11 fixed fields, so tags begin after the 11th tab. A record without tags has
  // ten tabs; the last find then returns npos, adding 1 wraps it to 0, and the result is an empty
  // string.
  for (int i = 0; i < 11; ++i) p = line.find('\t', p) + 1;
  return p == 0 ? std::string() : line.substr(p);
}

TEST(RealignRecord, BuildRecordTags) {
  struct Case {
    const char* name;
    std::string aux;
    int32_t newPos;
    int32_t nm;
    const char* expected;
  } cases[] = {
      {"old OC replaced, NM as one byte", testing_reads::zTag("OC", "5M") + std::string("NM") + 'C' + '\2', 100, 3,
       "OC:Z:10M\tNM:i:3"},
      {"no NM stays without", "", 100, 3, "OC:Z:10M"},
      {"moved: OP", "", 98, 0, "OC:Z:10M\tOP:i:101"},
      {"MD removed", testing_reads::zTag("MD", "10"), 100, 0, "OC:Z:10M"},
      {"wide NM", std::string("NM") + 'C' + '\2', 100, 300, "OC:Z:10M\tNM:i:300"},
  };
  for (const auto& c : cases) {
    ReadSpec s;
    s.pos = 100;
    s.mapq = 60;
    s.aux = c.aux;
    auto r = makeRead(s);
    AlignedRead a(r.get(), 0, 0);
    // The original alignment, 10M at 100, is saved in OC, and in OP as the 1-based 101 if the
    // position changes. An existing NM is rewritten with nmCount, but a record that came without
    // one gets none.
    a.newCigar = parseCigar("4M1D6M");
    a.newPos = c.newPos;
    a.nmCount = c.nm;
    a.realignedMappingQual = 70;
    bam1_t* rec = a.buildRecord(true);
    EXPECT_EQ(tagsOf(rec), c.expected) << c.name;
    EXPECT_EQ(rec->pos, c.newPos);
    EXPECT_EQ(rec->mapq, 70);
    EXPECT_EQ(cigarToString(rec->n_cigar, rec->cigar()), "4M1D6M");
    // 4M1D6M covers 4 + 1 + 6 = 11 reference bases, so the bin has to follow the new end as well
    // as the new start.
    EXPECT_EQ(rec->bin, bam_reg2bin(c.newPos, c.newPos + 11));
    const uint8_t* nm = bam_find_tag(rec, "NM");
    ASSERT_EQ(nm != nullptr, std::string(c.expected).find("NM") != std::string::npos) << c.name;
    if (nm) {
      // bam_find_tag points at the type byte: a value up to 255 is stored as 'C', one unsigned
      // byte, and 300 needs the wider 'i'.
      EXPECT_EQ(*nm, c.nm > 255 ? 'i' : 'C') << c.name;
    }
    bam_free(rec);
  }
}

TEST(RealignRecord, AcceptMove) {
  ReadSpec s;
  s.pos = 1000;
  auto r = makeRead(s);
  struct Case {
    const char* cigar;
    int32_t newPos;
    bool expected;
  } cases[] = {{"", 1000, false},      {"10M", 1005, false},  {"4M1D6M", -1, true},
               {"4M1D6M", 1200, true}, {"4M1D6M", 800, true}, {"4M1D6M", 1201, false},
               {"4M1D6M", 799, false}};
  // A move needs a new CIGAR that differs from the read's 10M: an empty one is refused, and so is
  // 10M even at 1005. A newPos of -1 counts as not moved. The limit of 200 is inclusive on both
  // sides: 800 and 1200 pass, 799 and 1201 do not.
  for (const auto& c : cases) {
    AlignedRead a(r.get(), 0, 0);
    if (*c.cigar) a.newCigar = parseCigar(c.cigar);
    a.newPos = c.newPos;
    EXPECT_EQ(a.acceptMove(200), c.expected) << c.cigar << " " << c.newPos;
  }
}

TEST(RealignTargets, ClassifyAlleles) {
  struct Case {
    const char* ref;
    const char* alt;
    int expected;
  } cases[] = {{"A", "G", kAlleleSnp},       {"AC", "GT", kAlleleMnp},    {"A", "AT", kAlleleIndel},
               {"ATT", "A", kAlleleIndel},   {"A", "AT,G", kAlleleMixed}, {"A", "<DEL>", kAlleleUnusable},
               {"A", "A[1:5[", kAlleleUnusable}, {"A", ".A", kAlleleUnusable}, {"A", "G,T", kAlleleSnp}};
  // Each ALT allele is judged by its length against REF: equal lengths give a SNP or, beyond one
  // base, an MNP, unequal ones an indel. In a list, G,T stays a SNP because both agree, while AT,G
  // is mixed. Symbolic alleles, breakends and those with a dot are unusable.
  for (const auto& c : cases)
    EXPECT_EQ(classifyAlleles(c.ref, static_cast<int>(strlen(c.ref)), c.alt), c.expected) << c.ref << ">" << c.alt;
}

TEST(RealignTargets, PointsJoinWithinNineBases) {
  LocusMark point;
  point.flags = locusmark::kPoint;
  point.farestPos = 500;
  for (int gap : {9, 10}) {
    TargetEvent t("chr1", 100, point);
    // Two points form an event when they lie at most nine bases apart: 100 and 109 give the
    // interval 100 to 109. At a gap of ten no interval forms and eventStart stays -1, but both
    // points are kept in pointEvents.
    t.merge(TargetEvent("chr1", 100 + gap, point));
    if (gap == 9) {
      EXPECT_EQ(t.eventStart, 100);
      EXPECT_EQ(t.eventStop, 109);
      EXPECT_TRUE(t.cleanable());
    } else {
      EXPECT_EQ(t.eventStart, -1);
      EXPECT_FALSE(t.cleanable());
    }
    EXPECT_EQ(t.pointEvents.size(), 2u);
  }
  LocusMark ins;
  ins.flags = locusmark::kIndel | locusmark::kInsertion | locusmark::kKnown;
  ins.farestPos = 700;
  TargetEvent i("chr1", 200, ins);
  EXPECT_EQ(i.type, 2);
  EXPECT_EQ(i.eventStart, 200);
  EXPECT_EQ(i.eventStop, 201);
  EXPECT_TRUE(i.byKnownSite);
  TargetEvent p("chr1", 150, point);
  // A lone point has no interval, and 150 is too far from 200 to form one, so the merged target
  // takes the insertion's 200 to 201. The known-site mark carries over, farestPos becomes the
  // larger of 500 and 700, and locStart stays at the earlier 150.
  p.merge(i);
  EXPECT_EQ(p.eventStart, 200);
  EXPECT_EQ(p.eventStop, 201);
  EXPECT_EQ(p.farestPos, 700);
  EXPECT_TRUE(p.byKnownSite);
  EXPECT_EQ(p.locStart, 150u);
  // Spans of 499 and 500.
  TargetEvent s = i;
  s.eventStop = s.eventStart + 499;
  EXPECT_TRUE(s.cleanable());
  s.eventStop = s.eventStart + 500;
  EXPECT_FALSE(s.cleanable());
}

TEST(RealignConsensus, MismatchScoreAndOverhang) {
  const std::string text = "ACGTACGTAC";
  ReadSpec s;
  s.pos = 100;
  s.cigar = "6M";
  s.bases = "ACGTAC";
  s.quals = {10, 20, 30, 40, 50, 60};
  auto r = makeRead(s);
  EXPECT_EQ(computeMismatchScore(*r, text, 100, 0, 0, 0, INT32_MAX), 0);
  // Three bases past the end at offset 7, and mismatches A/T? at 7,8,9: ACG vs "TAC".
  const int32_t expected = 10 + 20 + 30 + 3 * kOverhangPenalty;
  EXPECT_EQ(computeMismatchScore(*r, text, 100, 0, 0, 7, INT32_MAX), expected);
  // N never counts.
  s.bases = "ANNTAN";
  auto n = makeRead(s);
  EXPECT_EQ(computeMismatchScore(*n, "ACGTAC", 100, 0, 0, 0, INT32_MAX), 0);
  // Clipped bases take no part.
  s.bases = "TTGTAC";
  auto c = makeRead(s);
  EXPECT_EQ(computeMismatchScore(*c, "AAGTAC", 98, 2, 0, 0, INT32_MAX), 0);
  // Without clips and shifted by -2, the read starts at 100 - 98 - 2 = 0, so both leading T bases
  // meet A and cost their qualities 10 and 20. In the call above the same bases were clipped and
  // the rest compared from index 2.
  EXPECT_EQ(computeMismatchScore(*c, "AAGTAC", 98, 0, 0, -2, INT32_MAX), 10 + 20);
}

TEST(RealignConsensus, CreateFromKnownIndel) {
  const std::string window = "AAAAACGTTTTT";
  // Position 1005 is window index 5, the C that both alleles share. It stays in the leading M,
  // giving 6M; the two bases after it are deleted, and 6 + 2 + 4 covers the 12-letter window.
  Consensus del = createConsensus(window, 1000, 1005, 3, "C");  // CGT -> C
  EXPECT_EQ(del.str, "AAAAACTTTT");
  EXPECT_EQ(text(del.cigar), "6M2D4M");
  Consensus ins = createConsensus(window, 1000, 1005, 1, "CAA");
  EXPECT_EQ(ins.str, "AAAAACAAGTTTTT");
  EXPECT_EQ(text(ins.cigar), "6M2I6M");
  EXPECT_THROW(createConsensus(window, 1000, 1005, 1, "G"), std::runtime_error);
}

TEST(RealignConsensus, ConsensusFromReadTable) {
  const std::string w = "AAAACCCCGGGGTTTTACGTACGT";
  const int32_t lmi = 1000;
  struct Case {
    int32_t pos;
    const char* readCigar;  // the read's own CIGAR (its clips)
    const char* newCigar;   // the unclipped, left-aligned CIGAR the search works on
    std::string bases;      // the read's bases, clips included
    bool ok;
    std::string str;
    const char* cigar;
    int32_t start;
  } cases[] = {
      {1002, "4M2D4M", "4M2D4M", "AACCGGGG", true, w.substr(0, 6) + w.substr(8), "4M2D4M", 2},
      // Inserted bases come from after the leading soft clip.
      {1002, "2S3M2I3M", "3M2I3M", "GGAACTTCCC", true, w.substr(0, 5) + "TT" + w.substr(5), "3M2I3M", 2},
      // N skips the reference and is kept as aligned.
      {1000, "2M3N2M1D2M", "2M3N2M1D2M", "AAACGG", true, w.substr(0, 7) + w.substr(8), "7M1D2M", 0},
      {1002, "3M2I3M", "3M2I3M", "AACNTCCC", false, "", "", 0},        // an irregular inserted base
      {1002, "2M1D2M1I2M", "2M1D2M1I2M", "AACCGGG", false, "", "", 0},  // two indels
      {1002, "8M", "8M", "AACCCCGG", false, "", "", 0},                // none
      {998, "4M2D4M", "4M2D4M", "AAAACCGG", false, "", "", 0},         // starts before the window
      {1020, "2M1D4M", "2M1D4M", "ACTACG", false, "", "", 0},          // runs past its end
  };
  for (const auto& c : cases) {
    ReadSpec s;
    s.pos = c.pos;
    s.cigar = c.readCigar;
    s.bases = c.bases;
    auto r = makeRead(s);
    const Cigar own = parseCigar(c.readCigar);
    // The search CIGAR has no clips, so the read index of inserted bases has to skip the leading
    // clip. In 2S3M2I3M the insertion starts at read index 2 + 3 = 5, which is TT; without the
    // clip it would be index 3, AC.
    const int32_t lead = cigarOp(own.front()) == CIGAR_SOFT_CLIP ? static_cast<int32_t>(cigarLen(own.front())) : 0;
    AlignedRead a(r.get(), lead, 0);
    a.newCigar = parseCigar(c.newCigar);
    Consensus out;
    ASSERT_EQ(consensusFromRead(w, lmi, a, out), c.ok) << c.readCigar << " at " << c.pos;
    if (!c.ok) continue;
    EXPECT_EQ(out.str, c.str) << c.readCigar;
    EXPECT_EQ(text(out.cigar), c.cigar) << c.readCigar;
    EXPECT_EQ(out.start, c.start) << c.readCigar;
    EXPECT_EQ(out.mismatchSum, 0);
  }
}

// The placement of a read on a text against a plain scan of every offset: the lowest
// score, ties to offset 0 and then to the leftmost offset, stopping at a perfect fit.
TEST(RealignConsensus, PlacementMatchesAPlainScan) {
  std::mt19937 rng(11);
  const char* letters = "ACGTACGTACGTN";
  // Scores the read laid at text index `at`: a differing base costs its quality, N on either side
  // costs nothing, and each base past the text's end costs kOverhangPenalty.
  auto plainScore = [](const std::string& b, const std::vector<uint8_t>& q, const std::string& t, int64_t at) {
    int64_t sum = 0;
    for (size_t k = 0; k < b.size(); ++k) {
      const int64_t i = at + static_cast<int64_t>(k);
      if (i >= static_cast<int64_t>(t.size())) {
        sum += kOverhangPenalty;
        continue;
      }
      if (i < 0) continue;
      const bool regular = b[k] != 'N' && t[i] != 'N';
      if (regular && b[k] != t[i]) sum += q[k];
    }
    return sum;
  };
  int exact = 0, inexact = 0;
  for (int round = 0; round < 300; ++round) {
    const size_t textLength = 40 + rng() % 200, n = 10 + rng() % 90;
    std::string t(textLength, 'A');
    for (char& c : t) c = letters[rng() % 13];
    // Often a (mutated) copy of part of the text, so that real placements exist.
    std::string b(n, 'A');
    const size_t from = rng() % textLength;
    // Rounds divisible by three use random letters and the others copy the text from a random
    // place, filling with random letters where the copy runs past the end.
    for (size_t k = 0; k < n; ++k) b[k] = (round % 3 && from + k < textLength) ? t[from + k] : letters[rng() % 13];
    for (int m = static_cast<int>(rng() % 4); m > 0; --m) b[rng() % n] = letters[rng() % 4];
    std::vector<uint8_t> q(n);
    for (auto& v : q) v = static_cast<uint8_t>(2 + rng() % 40);
    const int32_t lmi = 500;
    const int32_t at0 = static_cast<int32_t>(rng() % textLength);
    ReadSpec s;
    s.pos = lmi + at0;
    s.cigar = std::to_string(n) + "M";
    s.bases = b;
    s.quals = q;
    auto r = makeRead(s);
    AlignedRead a(r.get(), 0, 0);
    int64_t best = plainScore(b, q, t, at0), bestOffset = 0;
    // The scan runs from the text's start to the last offset at which the read still ends inside
    // it. With at0 30, a text of 100 and a read of 20, that is -30 to 50. A read longer than the
    // text gives an empty range, and offset 0 stands, overhang included.
    for (int64_t off = -at0; off <= static_cast<int64_t>(textLength) - static_cast<int64_t>(n) - at0 && best != 0;
         ++off) {
      if (off == 0) continue;
      const int64_t sc = plainScore(b, q, t, at0 + off);
      if (sc < best) {
        best = sc;
        bestOffset = off;
      }
    }
    const Placement p = placeReadOnConsensus(a, t, lmi);
    EXPECT_EQ(p.score, best) << "round " << round;
    EXPECT_EQ(p.offset, bestOffset) << "round " << round;
    (best == 0 ? exact : inexact)++;
  }
  EXPECT_GT(exact, 30);    // both kinds of placement were exercised
  EXPECT_GT(inexact, 30);
}

// A seeded pool of reads and consensuses: both searches must agree.
TEST(RealignConsensus, CoopSearchEqualsSerial) {
  std::mt19937 rng(7);
  const char* acgt = "ACGT";
  std::string window(400, 'A');
  for (char& c : window) c = acgt[rng() & 3];
  const int32_t lmi = 5000;
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<std::unique_ptr<AlignedRead>> alt;
  for (int i = 0; i < 60; ++i) {
    ReadSpec s;
    s.name = "r" + std::to_string(i);
    s.pos = lmi + 30 + static_cast<int32_t>(rng() % 250);
    s.cigar = "80M";
    s.flag = (i % 7 == 0) ? bamflag::kDuplicate : 0;
    std::string b = window.substr(s.pos - lmi, 80);
    if (b.size() < 80) b.resize(80, 'A');
    for (int k = 0; k < 6; ++k) b[rng() % 80] = acgt[rng() & 3];
    s.bases = b;
    s.quals.assign(80, 0);
    for (auto& q : s.quals) q = static_cast<uint8_t>(10 + rng() % 30);
    reads.push_back(makeRead(s));
    auto a = std::make_unique<AlignedRead>(reads.back().get(), 0, 0);
    a->mismatchScore = computeMismatchScore(*reads.back(), window, lmi, 0, 0, 0, INT32_MAX);
    a->alignedScore = computeAlignedScore(*reads.back(), window, lmi);
    alt.push_back(std::move(a));
  }
  std::vector<Consensus> cons;
  for (int i = 0; i < 40; ++i) {
    const int32_t at = lmi + 40 + static_cast<int32_t>(rng() % 300);
    // Odd rounds build an insertion of GT after the anchor base, even ones a deletion of the two
    // bases after it. The anchor is taken from the window, so both alleles start with the
    // reference base.
    if (i % 2)
      cons.push_back(createConsensus(window, lmi, at, 1, std::string(1, window[at - lmi]) + "GT"));
    else
      cons.push_back(createConsensus(window, lmi, at, 3, std::string(1, window[at - lmi])));
  }
  // findBestCon writes mismatchSum into the consensuses, so a copy is taken first and each later
  // search starts from untouched ones.
  std::vector<Consensus> copy = cons;
  const BestConsensus serial = findBestCon(cons, alt, lmi);
  thread_coop pool;
  pool.start_workers(4);
  // The chunk size may change how the work is shared out but not the result; 1000 is larger than
  // both the 60 reads and the 40 consensuses.
  for (int32_t chunk : {1, 100, 1000}) {
    std::vector<Consensus> c2 = copy;
    const BestConsensus coop = findBestConCoop(c2, alt, lmi, chunk, &pool);
    ASSERT_GE(serial.index, 0);
    EXPECT_EQ(coop.index, serial.index) << chunk;
    EXPECT_EQ(coop.reads, serial.reads) << chunk;
    EXPECT_EQ(coop.starts, serial.starts) << chunk;
    EXPECT_EQ(c2[coop.index].mismatchSum, cons[serial.index].mismatchSum);
  }
  pool.stop();
  pool.join_workers();
  // The best has the smallest full sum of all consensuses.
  for (size_t i = 0; i < copy.size(); ++i) {
    // Searched alone, a consensus has no rival whose lower sum could end its scoring early, so
    // one[0] holds its full sum.
    std::vector<Consensus> one{copy[i]};
    findBestCon(one, alt, lmi);
    EXPECT_GE(one[0].mismatchSum, cons[serial.index].mismatchSum);
  }
}

TEST(RealignClean, ApplyConsensusCases) {
  // Consensus from window index 10: 20M then the indel.
  Consensus ins;
  ins.start = 10;
  ins.cigar = parseCigar("20M5I30M");
  Consensus del;
  del.start = 10;
  del.cigar = parseCigar("20M5D30M");
  Consensus leadIns;
  leadIns.start = 30;
  leadIns.cigar = parseCigar("5I30M");
  ReadSpec s;
  s.pos = 1000;
  s.cigar = "10M";
  s.bases = std::string(10, 'A');
  auto r = makeRead(s);
  struct Exp {
    const Consensus* c;
    int32_t rs;
    int32_t newPos;
    const char* cigar;
  } exps[] = {
      {&del, 15, 515, "*"},      {&del, 25, 525, "5M5D5M"}, {&del, 30, -1, "*"},      {&ins, 25, 525, "5M5I"},
      {&ins, 15, 515, "*"},      {&ins, 21, 521, "9M1I"},   {&ins, 22, 522, "8M2I"},  {&ins, 36, -1, "*"},
      {&ins, 32, 530, "3I7M"},   {&leadIns, 32, 530, "3I7M"}, {&leadIns, 35, -1, "*"},
  };
  // The indel sits at text index 10 + 20 = 30. A 10-base read from 25 has five bases before it, so
  // the deletion gives 5M5D5M at 500 + 25 = 525. From 32 it starts two bases into the insertion,
  // so 3I7M remains, placed at 530, where the insertion is anchored. Reads ending before index 30
  // get no CIGAR, and reads starting behind the indel get no position either.
  for (const auto& e : exps) {
    AlignedRead a(r.get(), 0, 0);
    ASSERT_TRUE(applyConsensus(*e.c, 500, a, e.rs));
    EXPECT_EQ(a.newPos, e.newPos) << e.rs;
    EXPECT_EQ(text(a.newCigar), e.cigar) << e.rs;
  }
  // A read shorter than the insertion and inside it.
  Consensus longIns;
  longIns.start = 0;
  longIns.cigar = parseCigar("20M15I30M");
  AlignedRead in(r.get(), 0, 0);
  // The insertion covers indices 20 to 34 and the read 22 to 31, so not one base lies on the
  // reference: the CIGAR is 10I and newPos stays -1.
  ASSERT_TRUE(applyConsensus(longIns, 500, in, 22));
  EXPECT_EQ(in.newPos, -1);
  EXPECT_EQ(text(in.newCigar), "10I");
  // Starting inside the insertion with a soft clip: the clip, then the leading I.
  ReadSpec clipped = s;
  clipped.cigar = "2S10M3S";
  clipped.bases = std::string(15, 'A');
  auto rc = makeRead(clipped);
  AlignedRead cl(rc.get(), 2, 3);
  // The start index counts from the first unclipped base, so the 10 inner bases split into 3I7M as
  // before and the clips are put around them: 2 + 3 + 7 + 3 = 15 bases.
  ASSERT_TRUE(applyConsensus(ins, 500, cl, 32));
  EXPECT_EQ(cl.newPos, 530);
  EXPECT_EQ(text(cl.newCigar), "2S3I7M3S");
  Consensus odd;
  odd.cigar = parseCigar("30M");
  AlignedRead o(r.get(), 0, 0);
  // A consensus CIGAR without an indel leaves nothing to apply, and the call reports false.
  EXPECT_FALSE(applyConsensus(odd, 500, o, 0));
}

TEST(RealignClean, ReducesMismatchColumnsWithoutOverflow) {
  // Deep, high-quality reads: qualities summed over a column pass 2^16 and the
  // products pass 2^32.
  const std::string window = std::string(20, 'A') + "C" + std::string(20, 'A');
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<std::unique_ptr<AlignedRead>> alt;
  for (int i = 0; i < 3000; ++i) {
    ReadSpec s;
    s.pos = 1000;
    s.cigar = "41M";
    s.bases = std::string(41, 'A');
    s.quals.assign(41, 60);
    reads.push_back(makeRead(s));
    alt.push_back(std::make_unique<AlignedRead>(reads.back().get(), 0, 0));
  }
  // Unchanged alignments change no column.
  EXPECT_TRUE(reducesMismatchColumns(alt, window, 1000));
  // Half the reads step over the C: the column keeps a high share (old 1, cleaned 1).
  for (size_t i = 0; i < alt.size(); i += 2) {
    // 20M covers window indices 0 to 19, 1D steps over the C at 20, and the second 20M covers 21
    // to 40, all A; the even reads no longer mismatch there, while the odd ones still do.
    alt[i]->newCigar = parseCigar("20M1D20M");
    alt[i]->newPos = 1000;
  }
  EXPECT_FALSE(reducesMismatchColumns(alt, window, 1000));
  // All of them: the column is clean (old 1, cleaned 0).
  for (auto& a : alt) {
    a->newCigar = parseCigar("20M1D20M");
    a->newPos = 1000;
  }
  EXPECT_TRUE(reducesMismatchColumns(alt, window, 1000));
}

// ------------------------------------------------------------------ mate fixer

class CaptureWriter : public ReadWriter {
 public:
  CaptureWriter() : ReadWriter("capture", {}) {}
  void close() override {}
  int add(const bam1_t* r) override {
    lines.push_back(bamtest::samLine(*r, nullptr));
    return 1;
  }
  void setPool(thread_coop*) override {}
  std::vector<std::string> lines;
};

OutputRecord* rec(const std::string& name, int flag, int pos, const std::string& cigar, int mpos, int isize,
                  int mapq = 60, const std::string& aux = "") {
  ReadSpec s;
  s.name = name;
  s.flag = static_cast<uint16_t>(flag);
  s.pos = pos;
  s.cigar = cigar;
  if (cigar.empty()) s.length = 10;
  s.mtid = 0;
  s.mpos = mpos;
  s.isize = isize;
  s.mapq = static_cast<uint8_t>(mapq);
  s.aux = aux;
  auto* b = new bam1_t;
  testing_reads::makeRecord(s, *b);
  return new OutputRecord(b);
}

// Splits at tabs and keeps empty fields. Indices count from 0, so 3 is the 1-based position, 7 the
// mate position and 8 the insert size; position 1003 in a record reads 1004 here.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> f;
  size_t p = 0;
  for (;;) {
    size_t q = line.find('\t', p);
    f.push_back(line.substr(p, q == std::string::npos ? std::string::npos : q - p));
    if (q == std::string::npos) break;
    p = q + 1;
  }
  return f;
}

TEST(RealignMateFixer, OutputRecordOrder) {
  // Each case: x sorts before y by one key while every earlier key is equal and a later
  // key says the opposite, so the precedence of the keys is checked too.
  using Edit = std::function<void(OutputRecord&)>;
  auto tid = [](int32_t t) { return Edit([t](OutputRecord& o) { o.record->tid = t; }); };
  auto pos = [](int32_t p) { return Edit([p](OutputRecord& o) { o.pos = p; }); };
  auto flag = [](int f) { return Edit([f](OutputRecord& o) { o.record->flag = static_cast<uint16_t>(f); }); };
  auto mapq = [](int q) { return Edit([q](OutputRecord& o) { o.record->mapq = static_cast<uint8_t>(q); }); };
  auto mtid = [](int32_t t) { return Edit([t](OutputRecord& o) { o.record->mtid = t; }); };
  auto mpos = [](int32_t p) { return Edit([p](OutputRecord& o) { o.matePos = p; }); };
  auto isize = [](int32_t i) { return Edit([i](OutputRecord& o) { o.isize = i; }); };
  auto bin = [](uint16_t b) { return Edit([b](OutputRecord& o) { o.bin = b; }); };
  // In the mate contig case x has its mate on contig 0 at 900 and y has an unplaced mate at 100; x
  // must come first although the position alone would put y first. A contig of -1 thus sorts last,
  // not as a number below 0.
  struct Case {
    const char* what;
    const char* xName;
    const char* xCigar;
    std::vector<Edit> x;
    const char* yName;
    const char* yCigar;
    std::vector<Edit> y;
  } cases[] = {
      {"contig, unplaced last", "b", "10M", {tid(0), pos(900)}, "a", "10M", {tid(-1), pos(100)}},
      {"position", "b", "10M", {pos(100), flag(16)}, "a", "10M", {pos(101)}},
      {"forward before reverse", "b", "10M", {}, "a", "10M", {flag(16)}},
      {"name", "a", "10M", {flag(64)}, "b", "10M", {}},
      {"flag", "a", "10M", {flag(1), mapq(60)}, "a", "10M", {flag(3), mapq(5)}},
      {"mapq", "a", "10M", {mapq(5), mtid(-1)}, "a", "10M", {mapq(60), mtid(0)}},
      {"mate contig, unplaced last", "a", "10M", {mtid(0), mpos(900)}, "a", "10M", {mtid(-1), mpos(100)}},
      {"mate position", "a", "10M", {mpos(100), isize(900)}, "a", "10M", {mpos(101), isize(-900)}},
      {"insert size", "a", "10M", {isize(-5), bin(9000)}, "a", "10M", {isize(5), bin(10)}},
      {"bin", "a", "2M1I7M", {bin(10)}, "a", "10M", {bin(11)}},
      {"shorter CIGAR first", "a", "10M", {}, "a", "2M1I7M", {}},
      {"then its bytes", "a", "4M1I5M", {}, "a", "5M1I4M", {}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<OutputRecord> x(rec(c.xName, 0, 500, c.xCigar, 700, 0)), y(rec(c.yName, 0, 500, c.yCigar, 700, 0));
    for (const Edit& e : c.x) e(*x);
    for (const Edit& e : c.y) e(*y);
    x->freezeKey();
    y->freezeKey();
    EXPECT_TRUE(outputRecordLess(*x, *y)) << c.what;
    EXPECT_FALSE(outputRecordLess(*y, *x)) << c.what;
  }
  std::unique_ptr<OutputRecord> a(rec("same", 99, 500, "10M", 700, 210)), b(rec("same", 99, 500, "10M", 700, 210));
  // Equal records must not sort before each other in either direction, which a sort needs of its
  // comparison.
  EXPECT_FALSE(outputRecordLess(*a, *b));
  EXPECT_FALSE(outputRecordLess(*b, *a));
}

TEST(RealignMateFixer, PairsWithinTheWindowAreFixed) {
  for (int distance : {3000, 3001}) {
    CaptureWriter w;
    RealignMateFixer f(&w, 3000);
    f.resetForShard(0, 0, 100000);
    // For distance 3000 the mate covers 3990 to 3999, and its 5' end, being reverse, is 3999, 2999
    // bases after a. Both ends counted, that is 3000, the window itself, and still paired; 3001 is
    // one too many.
    const int a = 1000, b = a + distance - 10;  // reverse mate's 5' end at a + distance - 1
    f.addRead(rec("p", 99, a, "10M", b, distance), true);
    f.addRead(rec("p", 147, b, "10M", a, -distance, 30), true);
    f.flushAtShardEnd();
    ASSERT_EQ(w.lines.size(), 2u);
    const auto x = fields(w.lines[0]), y = fields(w.lines[1]);
    if (distance == 3000) {
      EXPECT_NE(w.lines[0].find("MC:Z:10M"), std::string::npos);
      EXPECT_NE(w.lines[0].find("MQ:i:30"), std::string::npos);
      EXPECT_NE(w.lines[1].find("MQ:i:60"), std::string::npos);
      EXPECT_EQ(x[8], "3000");
      EXPECT_EQ(y[8], "-3000");
    } else {
      EXPECT_EQ(w.lines[0].find("MC:Z"), std::string::npos);
      EXPECT_EQ(w.lines[1].find("MQ:"), std::string::npos);
    }
  }
}

TEST(RealignMateFixer, UnmappedMateFollowsTheRealignedRead) {
  CaptureWriter w;
  RealignMateFixer f(&w, 3000);
  f.resetForShard(0, 0, 100000);
  // The unmapped mate waits at the old position; the mapped read comes realigned to 1003.
  f.addRead(rec("u", 0x1 | 0x4 | 0x80, 1000, "", 1000, 0, 0), true);
  OutputRecord* moved = rec("u", 0x1 | 0x8 | 0x40, 1003, "4M1D6M", 1000, 0, 70, std::string("MQ") + 'C' + '\5');
  moved->isModified = true;
  // The unmapped mate has no placement of its own and is moved along to 1003. Both then share
  // position and name and are forward, so the flag decides the order: 0x49 is smaller than 0x85,
  // and the mapped read is written first.
  f.addRead(moved, false);
  f.flushAtShardEnd();
  ASSERT_EQ(w.lines.size(), 2u);
  const auto mapped = fields(w.lines[0]), unmapped = fields(w.lines[1]);
  EXPECT_EQ(mapped[3], "1004");
  EXPECT_EQ(mapped[7], "1004");  // its mate position is its own
  // The old MQ of 5 is removed, since an unmapped mate has no mapping quality to report.
  EXPECT_EQ(w.lines[0].find("MQ:"), std::string::npos);
  EXPECT_EQ(unmapped[3], "1004");
  EXPECT_EQ(unmapped[7], "1004");
  EXPECT_NE(w.lines[1].find("MC:Z:4M1D6M"), std::string::npos);
  EXPECT_NE(w.lines[1].find("MQ:i:70"), std::string::npos);
}

TEST(RealignMateFixer, OrderMarginsAndPgTags) {
  CaptureWriter w;
  RealignMateFixer f(&w, 3000);
  // Records from 500 on are taken in, but the ones written lie between 1000 and 5000: 600 and 5100
  // fall in the margins.
  f.resetForShard(500, 1000, 5000);
  const std::string pg = testing_reads::zTag("PG", "x");
  f.addRead(rec("before", 0, 400, "10M", -1, 0), true);   // before the window: dropped
  f.addRead(rec("margin", 0, 600, "10M", -1, 0), true);   // left margin: not written
  f.addRead(rec("b", 0, 1200, "10M", -1, 0, 60, pg), true);
  f.addRead(rec("a", 0, 1100, "10M", -1, 0), false);      // out of order: sorted
  f.addRead(rec("same", 0, 1300, "10M", -1, 0), true);    // two identical records
  f.addRead(rec("same", 0, 1300, "10M", -1, 0), true);
  f.addRead(rec("sec", 0x100 | 0x1, 1400, "10M", 1500, 110), true);  // secondary: no matching
  f.addRead(rec("right", 0, 5100, "10M", -1, 0), true);   // right margin
  f.flushAtShardEnd();
  std::vector<std::string> names;
  for (const auto& l : w.lines) names.push_back(fields(l)[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "same", "same", "sec"}));
  for (const auto& l : w.lines) EXPECT_EQ(l.find("PG:"), std::string::npos) << l;
}

TEST(RealignMateFixer, ZeroWindowKeepsOrderWithoutMateChanges) {
  CaptureWriter w;
  // r arrives after q but 30 bases before it, and comes out first: sorting still happens with a
  // window of 0. The reads named p are neither matched nor changed, so the second keeps MQ 7
  // though its mate has 60.
  RealignMateFixer f(&w, 0);
  f.resetForShard(0, 0, 100000);
  f.addRead(rec("p", 99, 1000, "10M", 1100, 110), true);
  f.addRead(rec("q", 0, 1050, "10M", -1, 0), true);
  f.addRead(rec("r", 0, 1020, "10M", -1, 0), false);  // a realigned read moved back
  f.addRead(rec("p", 147, 1100, "10M", 1000, -110, 30, std::string("MQ") + 'C' + '\7'), true);
  f.flushAtShardEnd();
  std::vector<std::string> names;
  for (const auto& l : w.lines) names.push_back(fields(l)[0] + ":" + fields(l)[3]);
  EXPECT_EQ(names, (std::vector<std::string>{"p:1001", "r:1021", "q:1051", "p:1101"}));
  EXPECT_EQ(w.lines[0].find("MQ:"), std::string::npos);
  EXPECT_NE(w.lines[3].find("MQ:i:7"), std::string::npos);  // left as it came
}

TEST(RealignMateFixer, PeriodicReleaseAndSizeFlush) {
  CaptureWriter w;
  RealignMateFixer f(&w, 3000, 200, 1000);
  f.resetForShard(0, 0, 1000000);
  for (int i = 0; i < 1000; ++i) f.addRead(rec("r" + std::to_string(i), 0, 1000 + i, "10M", -1, 0), true);
  // The 1000th add released everything more than 400 bases behind position 1999.
  EXPECT_EQ(f.lastMateFixLoc(), 1598u);
  // 1999 - 400 = 1599 stays, so positions 1000 to 1598 are written, one read each: 599 lines.
  EXPECT_EQ(w.lines.size(), 599u);
  EXPECT_EQ(f.lastFlushPos(), -1);
  // A mate waiting beyond the window: its partner arrives after a size flush.
  OutputRecord* first = rec("m", 99, 2100, "10M", 2300, 210);
  first->isModified = true;  // a realigned mate's entry survives the flush
  f.addRead(first, true);
  // Among themselves these reads share position 2101, so distance cannot release them, and the
  // flush has to come from their number.
  for (int i = 0; i < 1100; ++i) f.addRead(rec("s" + std::to_string(i), 0, 2101, "10M", -1, 0), true);
  EXPECT_EQ(f.lastFlushPos(), 2101);
  // The first read named m is already written when this one comes. Its kept entry still supplies
  // mapping quality 60 and position 2100, shown as 2101, but the line already written cannot be
  // changed.
  f.addRead(rec("m", 147, 2300, "10M", 2100, -210, 20), true);
  f.flushAtShardEnd();
  bool sawMate = false;
  for (const auto& l : w.lines)
    if (fields(l)[0] == "m" && fields(l)[1] == "147") {
      sawMate = true;
      EXPECT_NE(l.find("MQ:i:60"), std::string::npos) << l;  // still gets its partner's fields
      EXPECT_EQ(fields(l)[7], "2101");
    } else if (fields(l)[0] == "m") {
      EXPECT_EQ(l.find("MQ:"), std::string::npos) << l;  // written before: keeps its fields
    }
  // Without this check the loop would pass unnoticed if the second read were missing from the
  // output.
  EXPECT_TRUE(sawMate);
}

}  // namespace
}  // namespace galvorin
