// The documented behaviour of the aligners, the CIGAR tools and the haplotype events as
// tables of small cases, plus their error paths.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/smith_waterman.h"

namespace galvorin {
namespace {

const std::string N10 = "NNNNNNNNNN";
const SWWeights kLocalWeights = {1, -4, -6, -1};

enum class Aligner { kVector, kScalar, kAlphabet, kAlt, kPrefix, kPrefixLimit };

struct SwCase {
  Aligner aligner;
  int32_t strategy;
  const SWWeights* weights;
  std::string ref, read;
  std::string cigar;
  int32_t offset, score;
  bool alt2000, shiftable;
};

SWResult runCase(const SwCase& c, Cigar& cigar) {
  SWResult r;
  r.cigar_out = &cigar;
  const int32_t n = int32_t(c.ref.size()), m = int32_t(c.read.size());
  switch (c.aligner) {
    case Aligner::kVector:
    case Aligner::kScalar: {
      SWPairwiseAlignment sw(c.aligner == Aligner::kScalar, c.strategy);
      sw.align(&r, c.ref.data(), n, c.read.data(), m, c.weights);
      break;
    }
    case Aligner::kAlphabet: {
      SWPairwiseAlignment sw(false, c.strategy);
      sw.align(&r, c.ref.data(), n, c.read.data(), m, c.weights, "ACGT", 4);
      break;
    }
    case Aligner::kAlt: {
      SWPairwiseAlignmentWithAlterPath sw(false, c.strategy);
      sw.align(&r, c.ref.data(), n, c.read.data(), m, c.weights);
      break;
    }
    case Aligner::kPrefix:
    case Aligner::kPrefixLimit: {
      SWPairwiseAlignmentPrefix sw;
      sw.prefix_mode = c.strategy;
      sw.limit_prefix = c.aligner == Aligner::kPrefixLimit;
      sw.align(&r, c.ref.data(), n, c.read.data(), m, c.weights);
      break;
    }
  }
  return r;
}

TEST(SmithWatermanExamples, Table) {
  const SWWeights* d = &default_sw_weights;
  const std::vector<SwCase> cases = {
      // Bottom-row scan: (4,4) with 800 beats every cell of the last column.
      {Aligner::kVector, SOFTCLIP, d, "ACGT", "ACGTTT", "4M2S", 0, 800, false, false},
      {Aligner::kVector, SOFTCLIP, d, "ACGT", "TTACGT", "2S4M", 0, 800, false, false},
      {Aligner::kVector, FREE_REFERENCE_END, d, "ACGT", "TTACGT", "2I4M", 0, 529, false, false},
      {Aligner::kVector, END_TO_END, d, "ACGT", "TTACGT", "2I4M", 0, 529, false, false},
      {Aligner::kVector, OVERHANG_AS_MATCH, d, "ACGT", "TTACGT", "6M", -2, 800, false, false},
      // The insertion sits at the left end of the T run; so does the deletion.
      {Aligner::kVector, SOFTCLIP, d, "ACGTACGT", "ACGTTACGT", "3M1I5M", 0, 1340, false, false},
      {Aligner::kVector, SOFTCLIP, d, "ACGTTTTACG", "ACGTTTACG", "3M1D6M", 0, 1540, false, false},
      {Aligner::kScalar, SOFTCLIP, d, "ACGTACGT", "ACGTTACGT", "3M1I5M", 0, 1340, false, false},
      {Aligner::kScalar, LOCAL, &kLocalWeights, "TTTACGTAAA", "ACGT", "4M", 3, 4, false, false},
      {Aligner::kScalar, LOCAL, &kLocalWeights, "AAAA", "CCCC", "4S", 0, 0, false, false},
      {Aligner::kVector, LOCAL, &kLocalWeights, "TTTACGTAAA", "ACGT", "4M", 3, 4, false, false},
      // A reference byte outside ACGTN scores like N: it matches a read N only.
      {Aligner::kVector, END_TO_END, d, "AxGT", "ANGT", "4M", 0, 800, false, false},
      {Aligner::kVector, END_TO_END, d, "AxGT", "AxGT", "4M", 0, 450, false, false},
      {Aligner::kScalar, END_TO_END, d, "AxGT", "AxGT", "4M", 0, 800, false, false},
      // Alphabet engine: a letter outside the alphabet matches nothing, not even itself.
      {Aligner::kAlphabet, END_TO_END, d, "ACNGT", "ACNGT", "5M", 0, 650, false, false},
      {Aligner::kAlphabet, SOFTCLIP, d, "ACGTACGT", "ACGTTACGT", "3M1I5M", 0, 1340, false, false},
      {Aligner::kAlphabet, END_TO_END, d, "ACGT", "TTACGT", "2I4M", 0, 529, false, false},
      // No letter pair matches: the end cell is the border cell (0, 4), the read clipped.
      {Aligner::kAlphabet, SOFTCLIP, d, "AAAA", "CCCC", "4S", 0, 0, false, false},
      // The scalar engine's zero floor: every cell is 0 and the later row wins.
      {Aligner::kScalar, SOFTCLIP, d, "AAAA", "CCCC", "4M", 0, 0, false, false},
      // Identical read: mM under every strategy.
      {Aligner::kVector, SOFTCLIP, d, "GATTACA", "GATTACA", "7M", 0, 1400, false, false},
      {Aligner::kVector, END_TO_END, d, "GATTACA", "GATTACA", "7M", 0, 1400, false, false},
      {Aligner::kVector, FREE_REFERENCE_END, d, "GATTACA", "GATTACA", "7M", 0, 1400, false, false},
      {Aligner::kVector, OVERHANG_AS_MATCH, d, "GATTACA", "GATTACA", "7M", 0, 1400, false, false},
      {Aligner::kScalar, LOCAL, d, "GATTACA", "GATTACA", "7M", 0, 1400, false, false},
      // Equal maxima in the last column: the later row is the end cell.
      {Aligner::kVector, FREE_REFERENCE_END, d, "ACAC", "AC", "2M", 0, 400, false, false},
      // The marked aligner flags the insertion; a plain match flags nothing.
      {Aligner::kAlt, SOFTCLIP, d, "ACGTACGT", "ACGTTACGT", "3M1I5M", 0, 1340, true, false},
      {Aligner::kAlt, SOFTCLIP, d, "ACGTACGT", "ACGTACGT", "8M", 0, 1600, false, false},
      // After the deletion, cell (5,4) ties its diagonal 340 + 200 with opening from 800.
      {Aligner::kAlt, SOFTCLIP, d, "ACGTTTTACG", "ACGTTTACG", "3M1D6M", 0, 1540, true, false},
      // Prefix aligner on padded sequences.
      {Aligner::kPrefix, 0, d, N10 + "ACGT" + N10, N10 + "ACGT" + N10, "24M", 0, 0, false, false},
      {Aligner::kPrefix, 0, d, N10 + "ACGT" + N10, N10 + "AGT" + N10, "11M1D12M", 0, 0, false, true},
      {Aligner::kPrefixLimit, 0, d, N10 + "ACGT" + N10, N10 + "AGT" + N10, "11M1D12M", 0, 4340, false, true},
      {Aligner::kPrefixLimit, 0, d, N10 + "ACGTTTTACG" + N10, N10 + "ACGTTTACG" + N10, "13M1D16M", 0, 0, false, true},
      // Not padded, prefix_mode 0: the plain SOFTCLIP alignment.
      {Aligner::kPrefix, 0, d, "ACGTACGT", "ACGTTACGT", "3M1I5M", 0, 1340, false, false},
      // The read is a prefix of the reference; the reference a prefix of the read.
      {Aligner::kPrefix, 1, d, "ACGTAC", "ACG", "3M", 0, 0, false, false},
      {Aligner::kPrefix, 1, d, "ACG", "ACGGA", "3M2I", 0, 0, false, false},
  };
  for (const SwCase& c : cases) {
    SCOPED_TRACE(c.ref + " / " + c.read + " strategy " + std::to_string(c.strategy) + " aligner " +
                 std::to_string(int(c.aligner)));
    Cigar cigar;
    const SWResult r = runCase(c, cigar);
    EXPECT_EQ(cigarText(cigar), c.cigar);
    EXPECT_EQ(r.alignment_offset, c.offset);
    EXPECT_EQ(r.score, c.score);
    EXPECT_EQ(r.alt_path_2000, c.alt2000);
    EXPECT_EQ(r.junction_shiftable, c.shiftable);
    EXPECT_FALSE(r.alt_path_1000);
    EXPECT_EQ(cigarReadLength(cigar), int64_t(c.read.size()));
  }
}

TEST(SmithWatermanExamples, EndCellAndPrefixRedo) {
  Cigar cigar;
  SWResult r;
  r.cigar_out = &cigar;
  SWPairwiseAlignment sw(false, SOFTCLIP);
  sw.align(&r, "ACGT", 4, "ACGTTT", 6, &default_sw_weights);
  EXPECT_EQ(r.end_row, 4);
  EXPECT_EQ(r.end_col, 4);

  // A true junction check with redo_on_flags gives exactly the plain alignment.
  const std::string ref = N10 + "ACGT" + N10, read = N10 + "AGT" + N10;
  Cigar a, b;
  SWResult ra, rb;
  ra.cigar_out = &a;
  rb.cigar_out = &b;
  SWPairwiseAlignmentPrefix p;
  p.limit_prefix = true;
  p.redo_on_flags = true;
  p.align(&ra, ref.data(), int32_t(ref.size()), read.data(), int32_t(read.size()), &default_sw_weights);
  SWPairwiseAlignment plain(false, SOFTCLIP);
  plain.align(&rb, ref.data(), int32_t(ref.size()), read.data(), int32_t(read.size()), &default_sw_weights);
  EXPECT_EQ(cigarText(a), cigarText(b));
  EXPECT_EQ(ra.score, rb.score);
  EXPECT_EQ(ra.end_row, rb.end_row);
  EXPECT_FALSE(ra.junction_shiftable);
}

TEST(SmithWatermanExamples, TwoSidedAnySuffixRows) {
  const std::string ref = N10 + "ACGTACGT" + N10, hap = N10 + "ACGTTACGT" + N10;
  const int32_t L = int32_t(hap.size());
  for (int32_t suffixRows : {0, 3, 11, 15, 20}) {
    SCOPED_TRACE(suffixRows);
    uint32_t cap = 0;
    void* buf = nullptr;
    AlignmentBuffer ab;
    prepareAlignmentBuffer(cap, buf, 8, 9, ab);
    Cigar cigar;
    SWResult r;
    r.cigar_out = &cigar;
    SWPairwiseAlignment sw(false, SOFTCLIP);
    sw.alignTwoSided(&r, ref.data(), int32_t(ref.size()), hap.data(), L, &default_sw_weights, ab.regions, 0,
                     suffixRows > 2 ? L - suffixRows : L, 1, suffixRows);
    EXPECT_EQ(cigarText(cigar), "13M1I15M");
    EXPECT_EQ(r.alignment_offset, 0);
    EXPECT_EQ(r.score, 5340);
    EXPECT_EQ(r.end_row, -1);  // the caller's values stay
    freeAlignmentBuffer(buf, cap);
  }
}

TEST(SmithWatermanExamples, Errors) {
  Cigar cigar;
  SWResult r;
  r.cigar_out = &cigar;
  SWPairwiseAlignment sw;
  SWPairwiseAlignmentWithAlterPath alt;
  for (SmithWaterman* a : std::vector<SmithWaterman*>{&sw, &alt}) {
    try {
      a->align(&r, "", 0, "", 0, &default_sw_weights);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "strlen(reference) == 0");
    }
    try {
      a->align(&r, "A", 1, "", 0, &default_sw_weights);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "strlen(read) == 0");
    }
  }
  EXPECT_TRUE(cigar.empty());
  SWPairwiseAlignment two(false, END_TO_END);
  TwoSidedRegions none;
  try {
    two.alignTwoSided(&r, "A", 1, "A", 1, &default_sw_weights, none, 0, 1, 1, 0);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Should not use overhand_strategy other than SOFTCLIP");
  }
  // The prefix aligner's early paths accept an empty read.
  SWPairwiseAlignmentPrefix p;
  p.prefix_mode = 1;
  p.align(&r, "ACGT", 4, "", 0, &default_sw_weights);
  EXPECT_TRUE(cigar.empty());
  EXPECT_EQ(r.alignment_offset, 0);
}

TEST(SmithWatermanExamples, WorkAreaGrowsOnlyAndRefusesOverflow) {
  SWPairwiseAlignment sw;
  const std::string a(50, 'A'), b(400, 'C');
  auto run = [&](const std::string& ref, const std::string& read) {
    Cigar c;
    SWResult r;
    r.cigar_out = &c;
    sw.align(&r, ref.data(), int32_t(ref.size()), read.data(), int32_t(read.size()), &default_sw_weights);
  };
  run(a, a);
  const uint32_t small = sw.work_capacity;
  EXPECT_EQ(small, uint32_t((3 * 51 + 5) * 52 + 4 + 512));
  run(b, b);
  const uint32_t large = sw.work_capacity;
  EXPECT_GT(large, small);
  int32_t* buffer = sw.work_buffer;
  run(a, a);
  EXPECT_EQ(sw.work_capacity, large);
  EXPECT_EQ(sw.work_buffer, buffer);
  // A need beyond the 32-bit capacity is an error before anything is read or written:
  // 3 * 30001 rows of 60004 words wrap a 32-bit size.
  Cigar c;
  SWResult r;
  r.cigar_out = &c;
  static const char big[1] = {'A'};
  try {
    sw.align(&r, big, 30000, big, 60000, &default_sw_weights);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("exceeds its 32-bit capacity"), std::string::npos) << e.what();
  }
  EXPECT_EQ(sw.work_capacity, large);
}

struct TextCase {
  std::string in, out;
};

TEST(CigarToolsExamples, ParseAndText) {
  const std::vector<TextCase> cases = {
      {"10M", "10M"}, {"5M5M", "10M"}, {"5Q", ""}, {"0M", ""}, {"M", ""}, {"10M10", ""}, {"", ""},
      {"3S2M1I4M2D1N3=1X2H4P1B", "3S2M1I4M2D1N3=1X2H4P1B"}, {"-3M", ""}, {"99999999999M", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(cigarText(parseCigar(c.in)), c.out) << c.in;
  EXPECT_EQ(parseCigar("5M5M").size(), 1u);
  EXPECT_EQ(parseCigar("5M5M")[0], cigarElem(10, kCigarM));
}

TEST(CigarToolsExamples, TrimComposeLeftAlign) {
  struct Trim {
    std::string in;
    int64_t start, end;
    std::string out;
  };
  for (const Trim& t : std::vector<Trim>{{"12M2D20M", 10, 29, "2M2D18M"},
                                         {"10M5D3M", 0, 9, "10M5D"},
                                         {"2S10M3I5M", 1, 14, "1S10M3I"},
                                         {"4M3D4M", 4, 7, "3D4M"},
                                         {"4M3D4M", 5, 7, "3M"}}) {
    Cigar c = parseCigar(t.in);
    trimCigar(c, t.start, t.end);
    EXPECT_EQ(cigarText(c), t.out) << t.in << " [" << t.start << "," << t.end << "]";
  }
  Cigar withN = parseCigar("5M2N5M");
  EXPECT_THROW(
      {
        try {
          trimCigar(withN, 0, 9);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Unsupported cigar operator in trimCigar");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(cigarText(withN), "5M2N5M");

  struct Compose {
    std::string read, hap;
    int64_t at;
    std::string out;
    int64_t offset;
  };
  for (const Compose& c : std::vector<Compose>{{"10M", "8M2I10M", 5, "3M2I5M", 5},
                                               {"10M", "5M3D10M", 5, "10M", 8},
                                               {"2D8M", "20M", 0, "8M", 2},
                                               {"3M2D3M", "4M1I10M", 0, "3M1D3M", 0},
                                               {"4M", "2M2D6M", 0, "2M2D2M", 0},
                                               {"2S6M", "3M", 1, "2S6M", 1},
                                               {"5M", "10M", 12, "5M", 12}}) {
    Cigar out;
    const int64_t off = composeCigars(parseCigar(c.read), parseCigar(c.hap), out, c.at);
    EXPECT_EQ(cigarText(out), c.out) << c.read << " through " << c.hap << " at " << c.at;
    EXPECT_EQ(off, c.offset) << c.read << " through " << c.hap << " at " << c.at;
  }

  struct Left {
    std::string in, ref, read;
    bool strict;
    std::string out;
  };
  for (const Left& l : std::vector<Left>{{"5M1D1M", "GCAAAAT", "GCAAAT", false, "2M1D4M"},
                                         {"1D5M", "GCAAAAT", "GCAAAT", false, "1D5M"},
                                         {"1S4M1D1M", "GCAAAAT", "GCAAAAT", false, "1S4M1D1M"},
                                         {"4M1I2M", "GCAAAT", "GCAAAAT", false, "2M1I4M"},
                                         // strict: the reference before the insertion must agree too
                                         {"4M1I2M", "GCTTAT", "GCAAAAT", true, "4M1I2M"},
                                         {"4M1I2M", "GCTTAT", "GCAAAAT", false, "2M1I4M"},
                                         {"3M1D3M1D1M", "ACCCGTTTA", "ACCGTTA", false, "1M1D3M1D3M"}}) {
    Cigar out;
    leftAlignCigarSequentially(parseCigar(l.in), l.ref.data(), int64_t(l.ref.size()), l.read.data(),
                               int64_t(l.read.size()), 0, 0, out, l.strict);
    EXPECT_EQ(cigarText(out), l.out) << l.in << " " << l.ref << " " << l.read;
  }
}

TEST(CigarToolsExamples, CalculateCigar) {
  struct Calc {
    std::string ref, hap;
    bool ok;
    std::string cigar;
  };
  for (const Calc& c : std::vector<Calc>{{"ACGTACGT", "ACGTACGT", true, "8M"},
                                         {"ACGTTTTACG", "ACGTTTTTACG", true, "3M1I7M"},
                                         {"ACGTTTTACG", "ACGTTTACG", true, "3M1D6M"},
                                         {"ACGTACGTAC", "ACGTTCGTAC", true, "10M"},
                                         {"ACGTACGTAC", "ACGT", true, "4M6D"},
                                         // the haplotype's bases run into the window's pad
                                         {"ACGTACGT", "NNACGTACGT", false, ""}}) {
    for (bool buffered : {false, true}) {
      SCOPED_TRACE(c.ref + " / " + c.hap + (buffered ? " buffered" : ""));
      Cigar out;
      bool ok;
      if (buffered) {
        uint32_t cap = 0;
        void* buf = nullptr;
        AlignmentBuffer ab;
        prepareAlignmentBuffer(cap, buf, int64_t(c.ref.size()), int64_t(c.hap.size()), ab);
        ok = calculateCigarBuffered(c.ref.data(), int64_t(c.ref.size()), c.hap.data(), int64_t(c.hap.size()), out, 0,
                                    int32_t(c.hap.size() + 20), 1, 0, ab);
        freeAlignmentBuffer(buf, cap);
      } else {
        ok = calculateCigar(c.ref.data(), int64_t(c.ref.size()), c.hap.data(), int64_t(c.hap.size()), out);
      }
      EXPECT_EQ(ok, c.ok);
      if (c.ok) {
        EXPECT_EQ(cigarText(out), c.cigar);
      }
    }
  }
  AlignmentBuffer ab;
  uint32_t cap = 0;
  void* buf = nullptr;
  prepareAlignmentBuffer(cap, buf, 6, 4, ab);
  Cigar out;
  EXPECT_TRUE(calculateCigarBuffered("ACGTAC", 6, "", 0, out, 0, 20, 1, 0, ab));
  EXPECT_EQ(cigarText(out), "6D");
  freeAlignmentBuffer(buf, cap);
}

TEST(AlignmentBuffer, LayoutInitialValuesAndOverflow) {
  uint32_t cap = 0;
  void* buf = nullptr;
  AlignmentBuffer ab;
  prepareAlignmentBuffer(cap, buf, 5, 3, ab);
  const int64_t rows = 5 + 21, cols = 3 + 21, cells = rows * cols, w = rows;
  const int64_t need = 12 * w + 5 + 3 + 40 + 45 * cells;
  EXPECT_EQ(cap, uint32_t(need * 3 / 2));
  const TwoSidedRegions& g = ab.regions;
  char* base = static_cast<char*>(buf);
  EXPECT_EQ(reinterpret_cast<char*>(g.hf), base);
  EXPECT_EQ(reinterpret_cast<char*>(g.joinCand), base + 3 * 4 * cells);
  EXPECT_EQ(reinterpret_cast<char*>(g.df), base + 3 * 4 * cells + 4 * w);
  EXPECT_EQ(reinterpret_cast<char*>(g.joinCells), base + 11 * 4 * cells + 4 * w);
  EXPECT_EQ(g.reached, reinterpret_cast<uint8_t*>(base + 11 * 4 * cells + 12 * w));
  EXPECT_EQ(g.paddedRef, base + 45 * cells + 12 * w);
  EXPECT_EQ(g.paddedHap, g.paddedRef + 25);
  for (int64_t k = 0; k < rows; ++k) {
    EXPECT_EQ(g.vf[k], -1073741824);
    EXPECT_EQ(g.vb[k], -1000000000);
    EXPECT_EQ(g.vb[rows + k], 0);
    EXPECT_EQ(g.hf[k] | g.hb[k] | g.db[k] | g.tieFlags[k], 0);
  }
  for (int64_t r = 1; r < cols; ++r) EXPECT_EQ(g.hf[r * rows] | g.hb[r * rows], 0);
  for (int64_t k = 0; k < cells; ++k) ASSERT_EQ(g.reached[k], 0);
  // Smaller windows reuse the buffer; a larger one grows it.
  void* same = buf;
  prepareAlignmentBuffer(cap, buf, 2, 2, ab);
  EXPECT_EQ(buf, same);
  // 45 bytes a cell over 10000 x 10000 cells is far beyond 32 bits: an error, and the
  // buffer stays as it was.
  const uint32_t before = cap;
  EXPECT_THROW(prepareAlignmentBuffer(cap, buf, 10000, 10000, ab), std::runtime_error);
  EXPECT_EQ(cap, before);
  EXPECT_EQ(buf, same);
  freeAlignmentBuffer(buf, cap);
}

TEST(HaplotypeEvents, Table) {
  struct Ev {
    int32_t hapStart;
    std::string ref, hap, cigar;
    std::string events;  // "type start-end allele;" each
  };
  const std::vector<Ev> cases = {
      {100, "ACGTACGTAC", "ACTTACGTAC", "10M", "0 102-103 T;"},
      {100, "ACGTACGTAC", "ACTTACCTAC", "10M", "0 102-103 T;0 106-107 C;"},
      {100, "ACGTACGTAC", "ACGTTACGTAC", "4M1I6M", "1 103-104 TT;"},
      {100, "ACGTACGTAC", "ACGACGTAC", "3M1D6M", "2 102-104 G;"},
      {100, "ACGTACGTAC", "TTTACGTACGTAC", "3S10M", "3 100-101 TTTA;"},
      {100, "ACGTACGTAC", "ACGTACGTACTTT", "10M3S", "3 109-110 CTTT;"},
      // no SNP against N on either side
      {100, "ACNTACGTAC", "ACGTACGTAN", "10M", ""},
      // an insertion first or last in the CIGAR is no event
      {100, "ACGTACGTAC", "TTACGTACGTAC", "2I10M", ""},
      {100, "ACGTACGTAC", "ACGTACGTACTT", "10M2I", ""},
      // a deletion at offset 0 of the reference haplotype
      {100, "ACGTACGTAC", "GTACGTAC", "2D8M", ""},
      // a haplotype starting inside the reference window
      {103, "ACGTACGTAC", "TACCTAC", "7M", "0 106-107 C;"},
      // a deletion over an N, an insertion of an N: no events
      {100, "ACGTNCGTAC", "ACGCGTAC", "3M2D5M", ""},
      {100, "ACGTACGTAC", "ACGTNACGTAC", "4M1I6M", ""},
  };
  for (const Ev& c : cases) {
    const Haplotype ref = Haplotype::reference(c.ref.c_str(), GenomeLoc{100, 110, "chr1"});
    const Cigar cigar = parseCigar(c.cigar);
    const Haplotype h(c.hap.c_str(), c.hap.size(), GenomeLoc{c.hapStart, int32_t(c.hapStart + cigarRefLength(cigar)), "chr1"},
                      false, 0, cigar);
    std::vector<Event> ev;
    h.getEvents(ref, ev);
    std::string got;
    for (const Event& e : ev) {
      got += std::to_string(e.type) + " " + std::to_string(e.loc.start) + "-" + std::to_string(e.loc.end) + " " +
             e.allele() + ";";
      EXPECT_STREQ(e.loc.contig, "chr1");
      EXPECT_EQ(e.haplotype, &h);
    }
    EXPECT_EQ(got, c.events) << c.hap << " " << c.cigar;
  }
  // Appends, never clears.
  const Haplotype ref = Haplotype::reference("ACGT", GenomeLoc{0, 4, "c"});
  const Haplotype h("AGGT", 4, GenomeLoc{0, 4, "c"}, false, 0, parseCigar("4M"));
  std::vector<Event> ev(1);
  h.getEvents(ref, ev);
  EXPECT_EQ(ev.size(), 2u);
  // A clip in the middle is a caller's bug, reported rather than walked.
  const Haplotype bad("ACGT", 4, GenomeLoc{0, 4, "c"}, false, 0, parseCigar("1M2S1M"));
  EXPECT_THROW(bad.getEvents(ref, ev), std::logic_error);
  // CIGARs running past the reference window or the haplotype's bases.
  for (const char* c : {"5M", "3M2D", "4M1I"}) {
    const Haplotype over("ACGT", 4, GenomeLoc{0, 4, "c"}, false, 0, parseCigar(c));
    EXPECT_THROW(over.getEvents(ref, ev), std::invalid_argument) << c;
  }
  const Haplotype before("ACGT", 4, GenomeLoc{-1, 3, "c"}, false, 0, parseCigar("4M"));
  EXPECT_THROW(before.getEvents(ref, ev), std::invalid_argument);
}

TEST(HaplotypeEvents, TextForms) {
  EXPECT_EQ((GenomeLoc{5, 9, "chr2"}).toString(), "chr2:5-9");
  EXPECT_EQ((GenomeLoc{5, 9, ""}).toString(), "unmapped");
  const Haplotype ref = Haplotype::reference("ACGT", GenomeLoc{10, 14, "chr2"});
  Haplotype h("AGGT", 4, GenomeLoc{10, 14, ""}, false, -1.2345, parseCigar("4M"));
  EXPECT_EQ(h.toString(true), "bases=AGGT,len=4,GenomeLoc=unmapped,isRef=f,score=-1235*.001,cigar=4M");
  EXPECT_EQ(ref.toString(false), "bases=ACGT,len=4,GenomeLoc=chr2:10-14,isRef=t,score=0*.001,cigar=4M");
  h.loc.contig = "chr2";
  std::ostringstream os;
  Haplotype::printEvents(os, h, ref, false);
  EXPECT_EQ(os.str(), "bases=AGGT,len=4,GenomeLoc=chr2:10-14,isRef=f,score=0*.001,cigar=4M,events=EventMap{chr2:11-12/G,}");
  EXPECT_EQ(cigarText(Haplotype::reference("", GenomeLoc{3, 3, "c"}).cigar), "0M");
  EXPECT_EQ(default_sw_weights.match, 200);
  EXPECT_EQ(default_sw_weights.mismatch, -150);
  EXPECT_EQ(default_sw_weights.gap_open, -260);
  EXPECT_EQ(default_sw_weights.gap_extend, -11);
  EXPECT_EQ(alignmentPad, "NNNNNNNNNN");
}

TEST(AssemblyResultSet, DeepCopiesDeduplicatedShorterFirst) {
  char buf[8] = "ACGTA";
  const Haplotype a(buf, 5, GenomeLoc{0, 5, "c"}, false, 1.5, parseCigar("5M"));
  const Haplotype sameBases("ACGTA", 5, GenomeLoc{1, 6, "c"}, true, 9, parseCigar("4M1I"));
  const Haplotype prefix("ACGT", 4, GenomeLoc{0, 4, "c"}, true, 0, parseCigar("4M"));
  const Haplotype laterRef("AAAAA", 5, GenomeLoc{0, 5, "c"}, true, 0, parseCigar("5M"));
  const Haplotype empty("", 0, GenomeLoc{0, 0, "c"}, false, 0, Cigar{});
  AssemblyResultSet set;
  EXPECT_TRUE(set.add(&a));
  EXPECT_FALSE(set.add(&sameBases));
  EXPECT_TRUE(set.add(&prefix));
  EXPECT_TRUE(set.add(&laterRef));
  EXPECT_TRUE(set.add(&empty));
  EXPECT_FALSE(set.add(&empty));
  buf[0] = 'T';  // the set holds copies
  ASSERT_EQ(set.added().size(), 4u);
  EXPECT_STREQ(set.added()[0]->bases, "ACGTA");
  EXPECT_EQ(set.added()[0]->score, 1.5);
  EXPECT_EQ(cigarText(set.added()[0]->cigar), "5M");
  EXPECT_TRUE(set.added()[0]->ownsBases);
  EXPECT_EQ(set.referenceHaplotype(), set.added()[1]);
  std::vector<std::string> order;
  for (const Haplotype* h : set.ordered()) order.push_back(std::string(h->bases, h->len));
  EXPECT_EQ(order, (std::vector<std::string>{"", "ACGT", "AAAAA", "ACGTA"}));
  try {
    set.add(nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const char* e) {
    EXPECT_STREQ(e, "input haplotype == NULL");
  }
  EXPECT_EQ(set.added().size(), 4u);
  EXPECT_TRUE(haplotypeLexLess(&prefix, &a));  // ACGT before ACGTA
  EXPECT_TRUE(haplotypeLexLess(&laterRef, &prefix));
}

}  // namespace
}  // namespace galvorin
