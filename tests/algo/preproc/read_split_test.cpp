/*
 * Checks how spliced alignments are cut into hard-clipped pieces, how deletions and skips beside a
 * hard clip are folded into it, how pieces reaching into an intron are clipped, and how counts are
 * printed as a histogram. A record from makeRead goes through splitAtSplices, which leaves the
 * pieces in the output deque or, when given an OverhangFixer, in the fixer's pending queue. A
 * piece may point at the input read or at a record of its own, so p.read is deleted only when
 * owned is set. Fixed random seeds keep the sequences the same from run to run.
 */
#include "algo/preproc/read_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/bam/read.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::parseCigar;
using testing_reads::ReadSpec;

std::string cig(const std::vector<uint32_t>& c) { return cigarToString(static_cast<int>(c.size()), c.data()); }

struct Piece {
  int32_t pos;
  std::string cigar, bases;
};

std::vector<Piece> split(const ReadSpec& spec) {
  auto read = makeRead(spec);
  std::deque<SplitPiece> out;
  splitAtSplices(read.get(), out, 0, 1 << 30, nullptr);
  std::vector<Piece> pieces;
  for (SplitPiece& p : out) {
    p.finalize();
    pieces.push_back({static_cast<int32_t>(p.read->pos), p.read->cigarString(),
                      std::string(p.read->getBases(), static_cast<size_t>(p.read->length))});
    if (p.owned) delete p.read;
  }
  return pieces;
}

TEST(ReadSplitTest, PiecesPerSpliceWithHardClips) {
  std::string bases;
  std::mt19937 rng(5);
  for (int i = 0; i < 120; ++i) bases += "ACGT"[rng() % 4];
  struct Case {
    std::string cigar;
    int32_t pos;
    std::vector<std::pair<int32_t, std::string>> pieces;  // position, CIGAR
  };
  // A hard clip counts each element cut off, skips and deletions included. For 20M10N30M20N20M5S
  // the middle piece has 20 + 10 = 30H in front and 20 + 20 + 5 = 45H behind, and starts at 500 +
  // 30 = 530.
  const std::vector<Case> cases = {
      {"50M1000N50M", 1000, {{1000, "50M1050H"}, {2050, "1050H50M"}}},
      {"10S40M500N50M", 1000, {{1000, "10S40M550H"}, {1540, "550H50M"}}},
      // A piece that would begin with D after its hard clip moves right by it.
      {"30M100N3D20M", 1000, {{1000, "30M123H"}, {1133, "133H20M"}}},
      {"20M10N30M20N20M5S", 500, {{500, "20M85H"}, {530, "30H30M45H"}, {580, "80H20M5S"}}},
      {"100M", 700, {{700, "100M"}}},
  };
  for (const Case& c : cases) {
    ReadSpec spec;
    spec.pos = c.pos;
    spec.cigar = c.cigar;
    int32_t q = 0;
    for (uint32_t e : parseCigar(c.cigar))
      if (cigarConsumesQuery(e)) q += static_cast<int32_t>(cigarLen(e));
    spec.bases = bases.substr(0, static_cast<size_t>(q));
    const std::vector<Piece> got = split(spec);
    ASSERT_EQ(got.size(), c.pieces.size()) << c.cigar;
    std::string joined;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].pos, c.pieces[i].first) << c.cigar << " piece " << i;
      EXPECT_EQ(got[i].cigar, c.pieces[i].second) << c.cigar << " piece " << i;
    }
    for (const Piece& p : got) joined += p.bases;
    EXPECT_EQ(joined, spec.bases) << c.cigar << ": the pieces' bases join to the read's";
  }
}

TEST(ReadSplitTest, NormalizeHardClips) {
  struct Case {
    std::string in, out;
    int32_t added;
  };
  // The return value is the number of reference bases folded into the leading clip, which is how
  // far the start moves. 5H2D10M1N3H gives 7H in front and returns 2; the 1N joins the trailing
  // clip as 4H and adds nothing.
  const std::vector<Case> cases = {
      {"10H3D2N20M", "15H20M", 5}, {"20M2D4H", "20M6H", 0}, {"5H2D10M1N3H", "7H10M4H", 2},
      {"20M", "20M", 0},           {"3H", "3H", 0},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> v = parseCigar(c.in);
    EXPECT_EQ(normalizeHardClips(v), c.added) << c.in;
    EXPECT_EQ(cig(v), c.out) << c.in;
  }
}

// A piece ending `len` bases into the intron of splice {100, 1000}, on a reference of
// 2000 letters; `mismatches` of its overhanging bases differ from the reference.
struct OverhangCase {
  int32_t len, mismatches, readLength;
  bool clipped;
};

TEST(ReadSplitTest, OverhangRule) {
  std::string ref;
  std::mt19937 rng(9);
  for (int i = 0; i < 2000; ++i) ref += "ACGT"[rng() % 4];
  // With the limits 40 and 1 given to reset, a 40-base overhang is clipped at two mismatches but
  // kept at one, and one of 41 bases is kept. One mismatch is enough for one or two bases but not
  // for three. An overhang of exactly half the read, 25 of 50, may still be clipped.
  const std::vector<OverhangCase> cases = {
      {40, 2, 100, true},  {40, 1, 100, false}, {40, 0, 100, false}, {41, 5, 100, false},
      {2, 1, 100, true},   {1, 1, 100, true},   {3, 1, 100, false},  {30, 20, 50, false},  // > half the read
      {25, 2, 50, true},
  };
  for (const OverhangCase& c : cases) {
    // End overhang: the read covers [100 + len - L, 100 + len).
    const int32_t start = 100 + c.len - c.readLength;
    ReadSpec spec;
    spec.pos = start;
    spec.cigar = std::to_string(c.readLength) + "M";
    spec.bases = ref.substr(static_cast<size_t>(start), static_cast<size_t>(c.readLength));
    for (int32_t i = 0; i < c.mismatches; ++i) {
      char& b = spec.bases[static_cast<size_t>(c.readLength - 1 - i)];
      b = b == 'A' ? 'C' : 'A';
    }
    auto read = makeRead(spec);
    OverhangFixer fixer;
    fixer.reset(40, 1, ref.data(), 0, static_cast<int32_t>(ref.size()));
    std::deque<SplitPiece> unused;
    // The piece is queued before the splice is known, so here addSplice has to go back to the
    // pending piece and clip it.
    splitAtSplices(read.get(), unused, 0, 2000, &fixer);
    fixer.addSplice({100, 1000});
    fixer.addSplice({100, 1000});  // seen again: not checked again
    ASSERT_EQ(fixer.pending.size(), 1u);
    SplitPiece& p = fixer.pending.front();
    const std::string want = c.clipped ? std::to_string(c.readLength - c.len) + "M" + std::to_string(c.len) + "H"
                                       : std::to_string(c.readLength) + "M";
    EXPECT_EQ(p.read->cigarString(), want) << "len " << c.len << " mismatches " << c.mismatches;
    EXPECT_EQ(p.read->pos, static_cast<Locus>(start));
    if (p.owned) delete p.read;
    EXPECT_EQ(fixer.spliceCount(), 1u);
  }
}

TEST(ReadSplitTest, StartOverhangAndPiecesAddedAfterTheSplice) {
  std::string ref;
  std::mt19937 rng(2);
  for (int i = 0; i < 3000; ++i) ref += "ACGT"[rng() % 4];
  OverhangFixer fixer;
  fixer.reset(40, 1, ref.data(), 0, 3000);
  fixer.addSplice({500, 1500});
  // Starts 5 bases before the splice end, those 5 bases from the other exon: clipped
  // at the splice end, the position moving there.
  ReadSpec spec;
  spec.pos = 1495;
  spec.cigar = "60M";
  // The read claims 1495 to 1554, but its first five letters come from 495 to 499, just before the
  // splice start; the other 55 match from 1500 on.
  spec.bases = ref.substr(495, 5) + ref.substr(1500, 55);
  auto read = makeRead(spec);
  std::deque<SplitPiece> unused;
  splitAtSplices(read.get(), unused, 0, 3000, &fixer);
  ASSERT_EQ(fixer.pending.size(), 1u);
  SplitPiece& p = fixer.pending.front();
  EXPECT_EQ(p.read->cigarString(), "5H55M");
  EXPECT_EQ(p.read->pos, 1500u);
  EXPECT_EQ(std::string(p.read->getBases(), 55), ref.substr(1500, 55));
  if (p.owned) delete p.read;

  // A piece whose clip range is empty stays whole.
  ReadSpec whole;
  whole.pos = 100;
  whole.cigar = "10M";
  auto r2 = makeRead(whole);
  SplitPiece q;
  q.set(r2.get(), 0, INT32_MAX, 0);
  q.clipStart = 105;
  q.clipEnd = 105;
  EXPECT_EQ(q.applyClip(), r2.get());
}

TEST(ReadSplitTest, HistogramBuckets) {
  auto text = [](const std::map<int32_t, int32_t>& h) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    writeSpliceHistogram(h, f);
    // open_memstream sets buf and size on a flush or close, so they are read after fclose; the
    // buffer then belongs to the caller and goes to free.
    std::fclose(f);
    std::string s(buf, size);
    free(buf);
    return s;
  };
  auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  // The bucket width is (largest key + 10) / 20, here 55 / 20 = 2. Keys 0 and 1 share the first
  // bucket, 3 + 1 = 4, keys 44 and 45 the last, 2 + 4 = 6, and empty buckets are printed too,
  // giving 23 lines.
  const std::string h45 = text({{0, 3}, {1, 1}, {44, 2}, {45, 4}});
  EXPECT_EQ(lines(h45), 23);
  EXPECT_EQ(h45.substr(0, 8), "0 4\n2 0\n");
  EXPECT_NE(h45.find("\n44 6\n"), std::string::npos);
  EXPECT_EQ(lines(text({{1000, 1}, {49, 2}})), 21);
  EXPECT_EQ(text({{3, 2}}), "0 0\n1 0\n2 0\n3 2\n");  // (3 + 10) / 20 = 0: width 1
  EXPECT_EQ(text({}), "");
}

}  // namespace
}  // namespace galvorin
