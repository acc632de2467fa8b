/*
 * Checks the detection of single-base repeats in a reference and the trimming of read fragments
 * whose mismatches pile up beyond such a repeat. The repeat test compares half-open intervals
 * directly. The trimming tests build a read and a ReadClip over a small reference, pass the clips
 * to clipStrErrors, which edits the vector in place, and then check its bounds or order. Genomic
 * positions and read offsets are both half-open and must move together when a fragment is trimmed.
 */
#include "algo/vcall/repeat_trim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::ReadSpec;

// The reference starts at position 100, so a run from offset 2 to 12 is expected as [102, 112). In
// the last case two different runs touch: A ends at 110, where C starts, and they stay separate
// stretches.
TEST(RepeatStretches, OnlySingleBaseRunsOfTenOrMore) {
  struct Case {
    std::string ref;
    std::vector<std::pair<Locus, Locus>> want;
  };
  const Case cases[] = {
      {"CG" + std::string(10, 'A') + "CG", {{102, 112}}},
      {"CG" + std::string(9, 'A') + "CG", {}},
      {std::string(15, 'T') + "G", {{100, 115}}},
      // Soft-masked bases are bases; a dinucleotide repeat is no stretch.
      {"C" + std::string(5, 'g') + std::string(5, 'G') + "ACACACACACACACACAC", {{101, 111}}},
      {std::string(10, 'A') + "C" + std::string(12, 'C'), {{100, 110}, {110, 123}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<Locus, Locus>> got;
    for (const RepeatStretch& s : findRepeatStretches(c.ref.data(), c.ref.size(), 100)) got.emplace_back(s.start, s.end);
    EXPECT_EQ(got, c.want) << c.ref;
  }
}

// A 52-base window at 1000 with a 12-base run of A at [1010, 1022).
const std::string kRef = "CAGTCGATCG" + std::string(12, 'A') + "CGTACGTTGCATGCCGTAGCTAGCTTGCAC";
constexpr Locus kWindow = 1000;

// Keeps the read alive for its clip, which holds only a raw pointer. Copies of the clip are usable
// only while the Fragment exists; returning one by value is fine because the read itself stays at
// the same address.
struct Fragment {
  std::unique_ptr<BAMRead> read;
  ReadClip clip;
};

// A read over the whole window with the given CIGAR, its bases those of the reference
// except at `mismatches` (read offsets), every base of quality `qual`.
Fragment fragment(bool reverse, const std::vector<int>& mismatches, uint8_t qual = 30,
                  const std::string& cigar = "52M", const std::string& name = "r") {
  ReadSpec spec;
  spec.name = name;
  // 16 is the SAM flag bit for a read on the reverse strand.
  spec.flag = reverse ? 16 : 0;
  spec.pos = static_cast<int32_t>(kWindow);
  spec.cigar = cigar;
  spec.bases = kRef;
  // The substitute always differs from the reference: T becomes G, and anything else becomes T.
  for (int o : mismatches) spec.bases[o] = spec.bases[o] == 'T' ? 'G' : 'T';
  spec.quals.assign(kRef.size(), qual);
  Fragment f;
  f.read = makeRead(spec);
  f.clip.read = f.read.get();
  f.clip.soff = 0;
  f.clip.eoff = static_cast<int32_t>(kRef.size());
  f.clip.sloc = kWindow;
  f.clip.eloc = kWindow + static_cast<Locus>(kRef.size());
  return f;
}

TEST(ClipStrErrors, TrimsPastTheRepeatInTheSequencingDirection) {
  const std::vector<char> ref(kRef.begin(), kRef.end());
  // The first forward mismatch, offset 25, lies at 1025. Candidates at 1024 and at the end, 1052,
  // keep the fragment whole, while 1023 is too far left to stop the trim. For the reverse read the
  // guard is 999, one before its start at 1000.
  const std::vector<Locus> before{1024}, further{1023}, atEnd{1052}, reverseGuard{999};
  struct Case {
    const char* what;
    bool reverse;
    std::vector<int> mismatches;
    // Trimming needs at least k mismatches whose quality is strictly above q. With bases of
    // quality 30, q = 29 counts them and q = 30 counts none.
    int k, q;
    const std::vector<Locus>* candidates;
    std::string cigar;
    // The fragment after trimming.
    Locus sloc, eloc;
    // A forward trim ends at the first mismatch and so drops that base: offset 25 gives eloc 1025.
    // A reverse trim starts at the last mismatch and keeps it: offset 8 gives sloc 1008.
    int32_t soff, eoff;
  };
  const Case cases[] = {
      {"forward, 3 mismatches: ends before the first", false, {25, 30, 35}, 3, 6, nullptr, "52M", 1000, 1025, 0, 25},
      {"forward, 2 mismatches", false, {25, 30}, 3, 6, nullptr, "52M", 1000, 1052, 0, 52},
      {"mismatch qualities equal to q do not count", false, {25, 30, 35}, 3, 30, nullptr, "52M", 1000, 1052, 0, 52},
      {"q + 1 counts", false, {25, 30, 35}, 3, 29, nullptr, "52M", 1000, 1025, 0, 25},
      {"candidate one base before the first", false, {25, 30, 35}, 3, 6, &before, "52M", 1000, 1052, 0, 52},
      {"candidate two bases before it", false, {25, 30, 35}, 3, 6, &further, "52M", 1000, 1025, 0, 25},
      {"candidate at the fragment end", false, {25, 30, 35}, 3, 6, &atEnd, "52M", 1000, 1052, 0, 52},
      {"forward mismatches before the repeat", false, {2, 5, 8}, 3, 6, nullptr, "52M", 1000, 1052, 0, 52},
      {"reverse, 3 mismatches: starts at the last", true, {2, 5, 8}, 3, 6, nullptr, "52M", 1008, 1052, 8, 52},
      {"reverse, 2 mismatches", true, {2, 5}, 3, 6, nullptr, "52M", 1000, 1052, 0, 52},
      {"reverse, candidate one base before the start", true, {2, 5, 8}, 3, 6, &reverseGuard, "52M", 1000, 1052, 0, 52},
      {"reverse mismatches after the repeat", true, {25, 30, 35}, 3, 6, nullptr, "52M", 1000, 1052, 0, 52},
      {"k = 5 needs five", false, {25, 30, 35, 40}, 5, 6, nullptr, "52M", 1000, 1052, 0, 52},
      // A trailing soft clip reads against the reference after the alignment end.
      {"trailing soft clip", false, {42, 45, 48}, 3, 6, nullptr, "40M12S", 1000, 1042, 0, 42},
  };
  for (const Case& c : cases) {
    // Must outlive the clips below, which point to its read.
    Fragment f = fragment(c.reverse, c.mismatches, 30, c.cigar);
    std::vector<ReadClip> clips{f.clip};
    clipStrErrors(clips, c.k, c.q, ref, kWindow, c.candidates);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].sloc, c.sloc) << c.what;
    EXPECT_EQ(clips[0].eloc, c.eloc) << c.what;
    EXPECT_EQ(clips[0].soff, c.soff) << c.what;
    EXPECT_EQ(clips[0].eoff, c.eoff) << c.what;
  }
}

// Two runs of ten overlapped equally: a forward read is judged after the later one, a
// reverse read before the earlier one, so mismatches between them trim neither.
TEST(ClipStrErrors, EqualOverlapsPickByStrand) {
  const std::string twoRuns = std::string("CGTACGTACG") + std::string(10, 'A') + "CGTCGTCGTC" + std::string(10, 'T') +
                              "CGACGACGAC";
  const std::vector<char> ref(twoRuns.begin(), twoRuns.end());
  for (bool reverse : {false, true}) {
    ReadSpec spec;
    spec.flag = reverse ? 16 : 0;
    spec.pos = 0;
    spec.cigar = "50M";
    spec.bases = twoRuns;
    // These offsets hold G in the reference, so A is a real mismatch. They lie between the runs
    // [10, 20) and [30, 40), and three are enough for k = 3, so judging from the wrong run would
    // trim the fragment.
    for (int o : {21, 24, 27}) spec.bases[o] = 'A';
    spec.quals.assign(twoRuns.size(), 30);
    const auto read = makeRead(spec);
    ReadClip c;
    c.read = read.get();
    c.eoff = 50;
    c.eloc = 50;
    std::vector<ReadClip> clips{c};
    clipStrErrors(clips, 3, 6, ref, 0, nullptr);
    EXPECT_EQ(clips[0].sloc, 0u) << reverse;
    EXPECT_EQ(clips[0].eloc, 50u) << reverse;
  }
}

// A start that moves puts the fragments back in order.
TEST(ClipStrErrors, MovedStartsAreSortedAgain) {
  const std::vector<char> ref(kRef.begin(), kRef.end());
  Fragment a = fragment(true, {2, 5, 8}, 30, "52M", "a");
  // Without mismatches this fragment keeps its start at 1004, while the other moves from 1000 to
  // 1008 and has to come second.
  Fragment b = fragment(false, {}, 30, "48M", "b");
  b.clip.sloc = 1004;
  b.clip.soff = 4;
  b.clip.eloc = 1048;
  b.clip.eoff = 48;
  std::vector<ReadClip> clips{a.clip, b.clip};
  clipStrErrors(clips, 3, 6, ref, kWindow, nullptr);
  ASSERT_EQ(clips.size(), 2u);
  // The clips were copied into the vector, so the read pointer tells which fragment is which.
  EXPECT_EQ(clips[0].read, b.read.get());
  EXPECT_EQ(clips[1].read, a.read.get());
  EXPECT_EQ(clips[1].sloc, 1008u);
}

}  // namespace
}  // namespace galvorin
