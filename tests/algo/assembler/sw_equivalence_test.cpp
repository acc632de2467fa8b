// Engines against each other on seeded random pairs: every lane width the CPU has
// against the one-column row fill, cell for cell; the direction fills in lanes (marked,
// and the scalar engine's) against their scalar loop, result for result; the marked
// fill against the vector engine; the two-sided method with reuse against a fresh
// one-sided fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/smith_waterman.h"
#include "algo/assembler/sw_simd.h"

namespace galvorin {
namespace {

// Letters are drawn with replacement, so one listed several times comes up more often. The list
// must not be empty, because size() - 1 would wrap; a len of 0 gives an empty string.
std::string randomSeq(std::mt19937& rng, int len, const std::string& letters) {
  std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
  std::string s(size_t(len), 'A');
  for (char& c : s) c = letters[pick(rng)];
  return s;
}

// A read derived from the reference by a few edits, so alignments have structure.
std::string mutate(std::mt19937& rng, const std::string& ref, const std::string& letters) {
  std::string s = ref;
  std::uniform_int_distribution<int> edits(0, 4);
  // Zero to four edits, each drawn against the string as the earlier ones left it, so a later edit
  // can hit bases an earlier one inserted.
  for (int k = edits(rng); k > 0 && !s.empty(); --k) {
    std::uniform_int_distribution<size_t> at(0, s.size() - 1);
    const size_t p = at(rng);
    switch (rng() % 3) {
      case 0: s[p] = letters[rng() % letters.size()]; break;
      // One to six letters go in before p, and p is at most size - 1, so nothing is ever appended
      // behind the last base here.
      case 1: s.insert(p, randomSeq(rng, 1 + int(rng() % 6), letters)); break;
      // The cap of size - 1 keeps at least one base: from a string of 3, at most 2 go, and a
      // single letter loses nothing. Near the end erase stops at the last base and removes fewer.
      default: s.erase(p, std::min<size_t>(1 + rng() % 6, s.size() - 1)); break;
    }
  }
  // The edits cannot empty a string, so this replaces only an empty ref; callers can count on at
  // least one base.
  return s.empty() ? "A" : s;
}

TEST(SwLaneWidths, EveryWidthFillsTheSameCells) {
  std::mt19937 rng(20231);
  // N, lower case and other bytes included: they go through the N profile row.
  const std::string letters = "ACGTACGTACGTNnax-";
  const std::vector<SwSimd> widths = {SwSimd::kSse41, SwSimd::kAvx2, SwSimd::kAvx512};
  int tested = 0;
  for (int t = 0; t < 120; ++t) {
    const int n = 1 + int(rng() % 120), m = 1 + int(rng() % 90);
    const std::string ref = randomSeq(rng, n, letters), read = randomSeq(rng, m, letters);
    const int32_t strategy = int32_t(rng() % 4);
    // Opening dearer than extending takes the lane scan of the horizontal gap; the
    // last set (extending dearer) the column-by-column sweep.
    const SWWeights sets[3] = {default_sw_weights, {25, -50, -110, -6}, {5, -4, -2, -8}};
    // The weight sets take turns, so each gets 40 of the 120 pairs and both ways of computing the
    // horizontal gap are exercised.
    const SWWeights wt = sets[t % 3];
    // Buffers hold n + 1 rows, one more than the reference has bases, and W is the row stride the
    // fill expects for a read of m, so it has to come from swRowWidth and not from m itself.
    const int64_t W = swRowWidth(m), cells = (n + 1) * W;
    std::vector<int32_t> H0(cells), E0(cells), F0(cells), P0(5 * W);
    swVectorFill(ref.data(), n, read.data(), m, wt, strategy, SwSimd::kScalar, H0.data(), E0.data(), F0.data(), P0.data());
    for (SwSimd w : widths) {
      if (!swSimdSupported(w)) continue;
      // The scalar buffers start at 0 and these at 7, so a cell that a lane fill leaves unwritten
      // shows up as a difference unless the expected value happens to be 7. Whole vectors are
      // compared, so this covers the full stride of each row. P is passed to the fill but not
      // compared.
      std::vector<int32_t> H(cells, 7), E(cells, 7), F(cells, 7), P(5 * W, 7);
      swVectorFill(ref.data(), n, read.data(), m, wt, strategy, w, H.data(), E.data(), F.data(), P.data());
      ASSERT_EQ(H, H0) << swSimdName(w) << " " << ref << " / " << read;
      ASSERT_EQ(E, E0) << swSimdName(w);
      ASSERT_EQ(F, F0) << swSimdName(w);
      ++tested;
    }
  }
  // Without this a CPU with none of the widths would report a pass although no comparison took
  // place.
  if (tested == 0) GTEST_SKIP() << "no SIMD width on this CPU";
}

TEST(SwLaneWidths, ForcedWidthGivesTheSameAlignments) {
  std::mt19937 rng(77);
  for (int t = 0; t < 60; ++t) {
    const std::string ref = randomSeq(rng, 1 + int(rng() % 200), "ACGTN");
    // The read comes from a random suffix of ref, which has at least one base because the start is
    // below size(). It can carry an N copied from ref, while the edits add only ACGT.
    const std::string read = mutate(rng, ref.substr(rng() % ref.size()), "ACGT");
    const int32_t strategy = int32_t(rng() % 4);
    std::string first;
    for (SwSimd w : {SwSimd::kScalar, SwSimd::kSse41, SwSimd::kAvx2, SwSimd::kAvx512}) {
      if (!swSimdSupported(w)) continue;
      // The width is set outside the aligner, which takes no width argument, and stays in force
      // until the next call or swSimdReset. It must therefore be set before align.
      swSimdForce(w);
      ASSERT_EQ(swSimdActive(), w);
      SWPairwiseAlignment sw(false, strategy);
      Cigar c;
      SWResult r;
      r.cigar_out = &c;
      sw.align(&r, ref.data(), int32_t(ref.size()), read.data(), int32_t(read.size()), &default_sw_weights);
      const std::string got = cigarText(c) + " " + std::to_string(r.alignment_offset) + " " + std::to_string(r.score);
      // The text contains separators even with an empty CIGAR, so first is empty only before the
      // first width has run. That width then becomes the expectation for the ones after it; the
      // scalar engine leads the list.
      if (first.empty()) first = got;
      EXPECT_EQ(got, first) << swSimdName(w);
    }
  }
  // Undoes the forced width, which would otherwise carry over into later tests of the same
  // process.
  swSimdReset();
  EXPECT_EQ(swSimdActive(), swSimdBest());
}

TEST(SwMarkedFill, EqualsTheVectorEngineAwayFromTheBorders) {
  std::mt19937 rng(4242);
  int compared = 0;
  for (int t = 0; t < 400; ++t) {
    const std::string ref = randomSeq(rng, 1 + int(rng() % 80), "ACGT");
    // Two thirds of the reads are edited copies of ref and one third is unrelated, so both long
    // matching walks and poor alignments occur.
    const std::string read = t % 3 ? mutate(rng, ref, "ACGT") : randomSeq(rng, 1 + int(rng() % 80), "ACGT");
    const int32_t strategy = int32_t(rng() % 4);
    Cigar cv, ca;
    SWResult rv, ra;
    rv.cigar_out = &cv;
    ra.cigar_out = &ca;
    SWPairwiseAlignment vec(false, strategy);
    SWPairwiseAlignmentWithAlterPath alt(false, strategy);
    vec.align(&rv, ref.data(), int32_t(ref.size()), read.data(), int32_t(read.size()), &default_sw_weights);
    alt.align(&ra, ref.data(), int32_t(ref.size()), read.data(), int32_t(read.size()), &default_sw_weights);
    // The end cell is asserted first: walks that start from different cells would make the CIGAR
    // comparisons below meaningless.
    ASSERT_EQ(rv.end_row, ra.end_row);
    ASSERT_EQ(rv.end_col, ra.end_col);
    EXPECT_EQ(rv.score, ra.score);
    if (rv.end_row == 0 || rv.end_col == 0) continue;  // no defined walk from a border cell
    ++compared;
    EXPECT_EQ(cigarText(cv), cigarText(ca)) << ref << " / " << read << " strategy " << strategy;
    EXPECT_EQ(rv.alignment_offset, ra.alignment_offset);
    bool insertion = false;
    for (uint32_t e : ca) insertion |= cigarOp(e) == kCigarI;
    // Under SOFTCLIP every insertion is walked through its marked cells (the other
    // strategies may finish with a leading I that no cell carries).
    if (insertion && strategy == SOFTCLIP) {
      EXPECT_TRUE(ra.alt_path_2000);
    }
  }
  // Guards against the border skip hollowing out the test: of the 400 pairs more than 300 must
  // have reached the CIGAR comparison.
  EXPECT_GT(compared, 300);
}

TEST(SwAlphabetEngine, EqualsTheVectorEngineOverItsAlphabet) {
  // Without a floor and with the same tie order, the direction traceback over the
  // alphabet engine's fill must retrace what the vector engine finds.
  std::mt19937 rng(31337);
  int compared = 0;
  for (int t = 0; t < 300; ++t) {
    const std::string ref = randomSeq(rng, 1 + int(rng() % 70), "ACGT");
    const std::string read = t % 2 ? mutate(rng, ref, "ACGT") : randomSeq(rng, 1 + int(rng() % 70), "ACGT");
    const int32_t strategy = int32_t(rng() % 4);
    Cigar cv, ca;
    SWResult rv, ra;
    rv.cigar_out = &cv;
    ra.cigar_out = &ca;
    SWPairwiseAlignment vec(false, strategy), alpha(false, strategy);
    vec.align(&rv, ref.data(), int32_t(ref.size()), read.data(), int32_t(read.size()), &default_sw_weights);
    // The alphabet is handed over in another order than the ACGT used for drawing, so the result
    // must not depend on letter order. Both sequences contain only these four letters.
    alpha.align(&ra, ref.data(), int32_t(ref.size()), read.data(), int32_t(read.size()), &default_sw_weights, "TGCA", 4);
    EXPECT_EQ(rv.score, ra.score);
    ASSERT_EQ(rv.end_row, ra.end_row);
    ASSERT_EQ(rv.end_col, ra.end_col);
    // As in the marked-fill test, an end cell on the border has no defined walk, so only score and
    // end cell are compared for it.
    if (rv.end_row == 0 || rv.end_col == 0) continue;
    ++compared;
    EXPECT_EQ(cigarText(cv), cigarText(ca)) << ref << " / " << read << " strategy " << strategy;
    EXPECT_EQ(rv.alignment_offset, ra.alignment_offset);
  }
  EXPECT_GT(compared, 200);
}

TEST(SwMarkedFill, LongGapsDecodeExactly) {
  // A deletion of 1200 bases: beyond the marker range of a packed encoding.
  std::mt19937 rng(9);
  const std::string left = randomSeq(rng, 60, "ACGT"), mid = randomSeq(rng, 1200, "ACGT"), right = randomSeq(rng, 60, "ACGT");
  const std::string ref = left + mid + right, read = left + right;
  // Opening costs 260 and each further base 1, so the 1200-base gap costs about 1460, against 120
  // matches worth 200 each, or 24000. One long deletion between the two flanks therefore pays off
  // clearly.
  const SWWeights cheapGaps = {200, -150, -260, -1};
  for (bool scalar : {false, true}) {
    Cigar c;
    SWResult r;
    r.cigar_out = &c;
    SWPairwiseAlignmentWithAlterPath alt(scalar, END_TO_END);
    alt.align(&r, ref.data(), int32_t(ref.size()), read.data(), int32_t(read.size()), &cheapGaps);
    EXPECT_EQ(cigarText(c), "60M1200D60M") << scalar;
    EXPECT_TRUE(r.alt_path_1000);
    // 60 + 1200 + 60 is 1320, the whole reference: the CIGAR must cover it without losing gap
    // length.
    EXPECT_EQ(cigarRefLength(c), int64_t(ref.size()));
  }
}

// Seeded pairs of one shape: the reference and the read of case k.
struct MarkedCase {
  const char* name;
  // Each shape has a generator of its own, so changing the count of one shape does not alter the
  // pairs of the others.
  uint32_t seed;
  int count;
  // A plain function pointer, so the lambdas in the table cannot capture; whatever they need comes
  // through rng and k.
  std::pair<std::string, std::string> (*make)(std::mt19937& rng, int k);
};

// A unit of one to three letters is repeated past len and then cut, so the last copy may be
// partial: unit ACG with len 7 grows to ACGACGACG and becomes ACGACGA.
std::string repeatUnit(std::mt19937& rng, int len) {
  const std::string unit = randomSeq(rng, 1 + int(rng() % 3), "ACGT");
  std::string s;
  while (int(s.size()) < len) s += unit;
  s.resize(size_t(len));
  return s;
}

// The counts add up to 1506 pairs, and each pair runs through several aligners at every supported
// width. Raising the count of the long shape costs the most time, since fill work grows with the
// product of the two lengths.
const MarkedCase kMarkedCases[] = {
    {"short random", 11, 300,
     [](std::mt19937& rng, int) {
       return std::make_pair(randomSeq(rng, 1 + int(rng() % 12), "ACGT"), randomSeq(rng, 1 + int(rng() % 12), "ACGT"));
     }},
    {"related 1..400", 12, 300,
     [](std::mt19937& rng, int) {
       const std::string ref = randomSeq(rng, 1 + int(rng() % 400), "ACGTN");
       return std::make_pair(ref, mutate(rng, ref.substr(rng() % ref.size()), "ACGT"));
     }},
    {"long", 13, 6,
     [](std::mt19937& rng, int) {
       const std::string ref = randomSeq(rng, 1000 + int(rng() % 600), "ACGT");
       // Mutating twice allows up to eight edits, so one long pair can hold several separate gaps.
       return std::make_pair(ref, mutate(rng, mutate(rng, ref, "ACGT"), "ACGT"));
     }},
    {"identical", 14, 60,
     [](std::mt19937& rng, int k) {
       // Lengths step through 1, 8, 15 up to 414, which moves the end of the sequence across
       // different positions within a lane.
       const std::string s = randomSeq(rng, 1 + k * 7, "ACGT");
       return std::make_pair(s, s);
     }},
    {"repeats", 15, 200,
     [](std::mt19937& rng, int) {
       // Tandem repeats with a unit gained or lost: many equally good gap places.
       const std::string left = randomSeq(rng, int(rng() % 20), "ACGT"), right = randomSeq(rng, int(rng() % 20), "ACGT");
       const std::string rep = repeatUnit(rng, 4 + int(rng() % 60));
       const std::string ref = left + rep + right;
       return std::make_pair(ref, mutate(rng, ref, "ACGT"));
     }},
    {"all mismatch", 16, 40,
     [](std::mt19937& rng, int) {
       // No cell can match, so the result rests on mismatch and gap costs and on how the strategy
       // treats the ends.
       return std::make_pair(std::string(1 + rng() % 90, 'A'), std::string(1 + rng() % 90, 'C'));
     }},
    {"gaps at the ends", 17, 200,
     [](std::mt19937& rng, int k) {
       const std::string ref = randomSeq(rng, 10 + int(rng() % 150), "ACGT");
       // The cut is at most size - 1, so the deletion cases keep at least one base: a reference of
       // 10 gives cuts of 1 to 9. From 31 bases on the limit is 30.
       const size_t cut = 1 + rng() % std::min<size_t>(30, ref.size() - 1);
       switch (k % 4) {
         case 0: return std::make_pair(ref, ref.substr(cut));                                // leading deletion
         case 1: return std::make_pair(ref, ref.substr(0, ref.size() - cut));                 // trailing deletion
         case 2: return std::make_pair(ref, randomSeq(rng, int(cut), "ACGT") + ref);          // leading insertion
         default: return std::make_pair(ref, ref + randomSeq(rng, int(cut), "ACGT"));         // trailing insertion
       }
     }},
    {"ties over two letters", 18, 400,
     [](std::mt19937& rng, int) {
       const std::string ref = randomSeq(rng, 1 + int(rng() % 70), "AC");
       return std::make_pair(ref, rng() % 2 ? mutate(rng, ref, "AC") : randomSeq(rng, 1 + int(rng() % 70), "AC"));
     }},
};

// The three flags are written without separators, so their order matters: the direction test
// searches for "flags 01", meaning alt_path_1000 unset and alt_path_2000 set. Reordering them
// would change what it counts as tied.
std::string resultText(const SWResult& r, const Cigar& c) {
  return cigarText(c) + " offset " + std::to_string(r.alignment_offset) + " score " + std::to_string(r.score) + " end " +
         std::to_string(r.end_row) + "," + std::to_string(r.end_col) + " flags " + std::to_string(r.alt_path_1000) +
         std::to_string(r.alt_path_2000) + std::to_string(r.junction_shiftable);
}

// At the forced width: the marked aligner, both aligners in scalar mode (zero floor),
// the prefix aligner over the marked one and the haplotype CIGAR.
std::string directionResults(SwSimd w, const std::string& ref, const std::string& read, int32_t strategy,
                             const SWWeights& wt) {
  // The forced width stays set on return, so the caller has to reset it after its last call.
  swSimdForce(w);
  std::string out;
  // Results are collected in one string, so a single comparison covers all aligners and a failure
  // prints every result side by side. Cigar and SWResult are new for each run, so nothing carries
  // over from the aligner before.
  auto run = [&](SWPairwiseAlignment& sw) {
    Cigar c;
    SWResult r;
    r.cigar_out = &c;
    sw.align(&r, ref.data(), int32_t(ref.size()), read.data(), int32_t(read.size()), &wt);
    out += resultText(r, c) + " | ";
  };
  SWPairwiseAlignmentWithAlterPath marked(false, strategy), markedScalar(true, strategy);
  SWPairwiseAlignment scalar(true, strategy);
  run(marked);
  run(markedScalar);
  run(scalar);
  {
    SWPairwiseAlignmentPrefix sw;
    // The settings derive from the read length alone, so every width gets the same ones while the
    // cases vary them: length 6 gives mode 1 with limit_prefix, length 7 gives mode 2 without it.
    sw.prefix_mode = 1 + int32_t(read.size() % 2);
    sw.alter_path_1 = sw.alter_path_2 = sw.alter_path_3 = true;
    sw.limit_prefix = read.size() % 3 == 0;
    Cigar c;
    SWResult r;
    r.cigar_out = &c;
    sw.align(&r, ref.data(), int32_t(ref.size()), read.data(), int32_t(read.size()), &wt);
    out += "prefix " + resultText(r, c);
  }
  Cigar hc;
  const bool ok = calculateCigar(ref.data(), int64_t(ref.size()), read.data(), int64_t(read.size()), hc);
  // A failure is written as "none", so a width that fails where the scalar loop succeeds shows up
  // as a difference. This CIGAR depends on neither strategy nor wt.
  out += " | haplotype " + std::string(ok ? cigarText(hc) : "none");
  return out;
}

TEST(SwDirectionFill, EveryWidthGivesTheScalarLoopsResults) {
  // Opening dearer than extending, and as dear (the edge of the lane scan); the last set
  // (extending dearer) keeps the scalar loop at every width.
  const SWWeights sets[] = {default_sw_weights, {25, -50, -110, -6}, {1, -4, -6, -1}, {1, -1, -2, -1}, {3, -3, -4, -4},
                            {5, -4, -2, -8}};
  int compared = 0, tied = 0, untied = 0;
  for (const MarkedCase& mc : kMarkedCases) {
    std::mt19937 rng(mc.seed);
    for (int k = 0; k < mc.count; ++k) {
      const auto [ref, read] = mc.make(rng, k);
      const int32_t strategy = int32_t(rng() % 5);
      // The modulus has to equal the number of weight sets above; a larger one would read past the
      // array.
      const SWWeights& wt = sets[rng() % 6];
      // The scalar result is computed once per pair and serves as expectation for all widths. Tied
      // and untied are counted on it, once per pair, so the totals do not depend on the CPU; a
      // pair is tied if any of its alignments shows the pattern.
      const std::string want = directionResults(SwSimd::kScalar, ref, read, strategy, wt);
      (want.find("flags 01") != std::string::npos ? tied : untied) += 1;
      for (SwSimd w : {SwSimd::kSse41, SwSimd::kAvx2, SwSimd::kAvx512}) {
        if (!swSimdSupported(w)) continue;
        ASSERT_EQ(directionResults(w, ref, read, strategy, wt), want)
            << mc.name << " case " << k << " at " << swSimdName(w) << ": " << ref << " / " << read << " strategy "
            << strategy << " weights " << wt.match << "," << wt.mismatch << "," << wt.gap_open << "," << wt.gap_extend;
        ++compared;
      }
    }
  }
  swSimdReset();
  if (compared == 0) GTEST_SKIP() << "no SIMD width on this CPU";
  // Both kinds of walk occur: through a tie marker and without one.
  EXPECT_GT(tied, 200);
  EXPECT_GT(untied, 200);
}

struct Padded {
  std::string ref, hap;
};

// Applied to padded sequences, so the leading pad counts as shared. For equal strings it returns
// the full length.
int32_t sharedPrefix(const std::string& a, const std::string& b) {
  int32_t k = 0;
  while (size_t(k) < a.size() && size_t(k) < b.size() && a[k] == b[k]) ++k;
  return k;
}
int32_t sharedSuffix(const std::string& a, const std::string& b) {
  int32_t k = 0;
  while (size_t(k) < a.size() && size_t(k) < b.size() && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
  return k;
}

TEST(SwTwoSided, ReuseEqualsTheOneSidedFill) {
  std::mt19937 rng(555);
  const std::string P = alignmentPad;
  int joined = 0, reusedBackward = 0;
  for (int set = 0; set < 40; ++set) {
    const std::string window = randomSeq(rng, 20 + int(rng() % 100), "ACGT");
    std::vector<std::string> haps;
    for (int k = 0; k < 10; ++k) {
      // Neighbours in sorted order share prefixes; a common tail makes them share
      // suffixes too.
      std::string h = mutate(rng, window, "ACGT");
      if (k % 3 == 0 && h.size() > 10) h = h.substr(0, h.size() - 8) + window.substr(window.size() - 8);
      haps.push_back(h);
    }
    // Sorting puts haplotypes with common beginnings next to each other, which creates rows to
    // reuse, and unique removes only adjacent duplicates, so it needs this order.
    std::sort(haps.begin(), haps.end());
    haps.erase(std::unique(haps.begin(), haps.end()), haps.end());
    size_t longest = 0;
    for (const auto& h : haps) longest = std::max(longest, h.size());
    uint32_t cap = 0, capFresh = 0;
    void* buf = nullptr;
    void* fresh = nullptr;
    AlignmentBuffer ab, abFresh;
    // Sized once for the longest haplotype of the set, because the rows of one call must still be
    // in place for the next. The lengths are given without the pads.
    prepareAlignmentBuffer(cap, buf, int64_t(window.size()), int64_t(longest), ab);
    const std::string ref = P + window + P;
    std::string prev;
    int32_t prevForward = 0, prevBackward = 0;  // rows the previous call left valid
    for (size_t k = 0; k < haps.size(); ++k) {
      const std::string hap = P + haps[k] + P;
      const int32_t L = int32_t(hap.size());
      // Admissible reuse: forward rows of the shared prefix that the previous call
      // filled, backward rows of the shared suffix that it filled.
      const int32_t maxKeep = prev.empty() ? 0 : std::min(sharedPrefix(prev, hap), prevForward);
      const int32_t maxBack = prev.empty() ? 0 : std::min(sharedSuffix(prev, hap), prevBackward);
      const std::string next = k + 1 < haps.size() ? P + haps[k + 1] + P : "";
      // The cap of L - 3 leaves at least three rows to the forward side even when the next
      // haplotype ends in the whole of this one.
      int32_t suffixRows = next.empty() ? 0 : std::min(sharedSuffix(hap, next), L - 3);
      // Afterwards suffixRows is either 0, for a one-sided fill, or at least 3, for a join. A
      // quarter of the possible joins are dropped so that both kinds of call follow each other in
      // one buffer.
      if (suffixRows <= 2 || rng() % 4 == 0) suffixRows = 0;
      // Mostly the largest admissible reuse, otherwise a random amount from none to that limit,
      // since keeping fewer rows than allowed must give the same result.
      const int32_t keep = maxKeep > 0 && rng() % 4 ? maxKeep : int32_t(rng() % (maxKeep + 1));
      // back is one more than the number of backward rows reused, so 1 means that none are.
      const int32_t back = 1 + (maxBack > 0 && rng() % 4 ? maxBack : int32_t(rng() % (maxBack + 1)));
      const int32_t cut = suffixRows > 2 ? L - suffixRows : L;
      Cigar c, cf;
      SWResult r, rf;
      r.cigar_out = &c;
      rf.cigar_out = &cf;
      SWPairwiseAlignment sw;
      sw.alignTwoSided(&r, ref.data(), int32_t(ref.size()), hap.data(), L, &default_sw_weights, ab.regions, keep, cut, back,
                       suffixRows);
      joined += suffixRows > 2;
      reusedBackward += suffixRows > 2 && back > 1;
      // Records what the next call may rely on. With L 60 and suffixRows 15 the cut is 45, leaving
      // 46 forward and 14 backward rows valid. A one-sided call makes all L forward rows valid and
      // keeps only those backward rows it was told are shared, since prev becomes this haplotype.
      prevForward = suffixRows > 2 ? cut + 1 : L;
      prevBackward = suffixRows > 2 ? suffixRows - 1 : (back > 1 ? std::min(back - 1, prevBackward) : 0);
      prepareAlignmentBuffer(capFresh, fresh, int64_t(window.size()), int64_t(haps[k].size()), abFresh);
      // The reference result: keep 0, cut L, back 1 and suffixRows 0 mean no reuse and no join, in
      // a separate buffer, so it neither sees nor disturbs the rows kept in ab.
      sw.alignTwoSided(&rf, ref.data(), int32_t(ref.size()), hap.data(), L, &default_sw_weights, abFresh.regions, 0, L, 1, 0);
      ASSERT_EQ(cigarText(c), cigarText(cf)) << haps[k] << " keep " << keep << " back " << back << " suffix " << suffixRows;
      EXPECT_EQ(r.score, rf.score);
      EXPECT_EQ(r.alignment_offset, rf.alignment_offset);
      // And the one-sided SOFTCLIP alignment of the vector engine, hap as the read.
      Cigar cv;
      SWResult rv;
      rv.cigar_out = &cv;
      SWPairwiseAlignment vec(false, SOFTCLIP);
      vec.align(&rv, ref.data(), int32_t(ref.size()), hap.data(), L, &default_sw_weights);
      EXPECT_EQ(cigarText(cv), cigarText(c)) << haps[k];
      EXPECT_EQ(rv.score, r.score);
      prev = hap;
    }
    // The join leaves no marks behind.
    for (int64_t x = 0; x < ab.rows * ab.columns; ++x) ASSERT_EQ(ab.regions.reached[x], 0);
    freeAlignmentBuffer(buf, cap);
    freeAlignmentBuffer(fresh, capFresh);
  }
  // Reuse depends on what the random haplotypes share, so these counts prove that joins and reused
  // backward rows really occurred.
  EXPECT_GT(joined, 50);
  EXPECT_GT(reusedBackward, 10);
}

TEST(SwTwoSided, SecondCallReusingEverythingOnlyJoins) {
  const std::string P = alignmentPad;
  // The haplotype has one T more, after the first ACGT.
  const std::string ref = P + "ACGTACGTTGCA" + P, hap = P + "ACGTTACGTTGCA" + P;
  const int32_t L = int32_t(hap.size()), suffixRows = 12;
  uint32_t cap = 0;
  void* buf = nullptr;
  AlignmentBuffer ab;
  prepareAlignmentBuffer(cap, buf, 12, 13, ab);
  std::string first;
  for (int call = 0; call < 2; ++call) {
    Cigar c;
    SWResult r;
    r.cigar_out = &c;
    SWPairwiseAlignment sw;
    // The first call fills everything. The second claims 22 forward rows and, with back 12, 11
    // backward rows, for L 33 and suffixRows 12: exactly what the first left valid, so only the
    // join remains to be done.
    sw.alignTwoSided(&r, ref.data(), int32_t(ref.size()), hap.data(), L, &default_sw_weights, ab.regions,
                     call ? L - suffixRows + 1 : 0, L - suffixRows, call ? suffixRows : 1, suffixRows);
    const std::string got = cigarText(c) + " " + std::to_string(r.score) + " " + std::to_string(r.alignment_offset);
    if (call == 0) {
      first = got;
      // The extra T is placed as far left as it can go: 10 pad bases and ACG make 13M, and the
      // other T, ACGTTGCA and the second pad make 19M.
      EXPECT_EQ(cigarText(c), "13M1I19M");
    } else {
      EXPECT_EQ(got, first);
    }
  }
  freeAlignmentBuffer(buf, cap);
}

}  // namespace
}  // namespace galvorin
