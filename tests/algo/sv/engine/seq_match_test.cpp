#include "algo/sv/engine/seq_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>
#include "algo/sv/engine/sv_test_support.h"

namespace galvorin {
namespace svengine {
namespace {

// Packs a text as side 'L' does, in words of its own (no arena neighbours to lean on).
std::vector<BASE_BIN_TYPE> pack(const std::string& s) {
  std::vector<BASE_BIN_TYPE> w(packedWords(static_cast<uint32_t>(s.size())) + 1, 0);
  for (size_t k = 0; k < s.size(); ++k)
    w[k / 32] |= BASE_BIN_TYPE(std::string("ACGT").find(s[k])) << (2 * (k % 32));
  w.pop_back();
  return w;
}

TEST(SeqMatch, MatchLengthsAgreeWithBaseByBase) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 3000; ++trial) {
    const int n1 = 1 + rng() % 150, n2 = 1 + rng() % 150;
    std::string a = randomText(rng, n1), b = randomText(rng, n2);
    const int off1 = rng() % std::min(n1, 40);
    const int p1 = rng() % (n1 - off1), p2 = rng() % n2;
    // Plant a shared run so that long matches happen.
    const int run = rng() % 100;
    for (int i = 0; i < run && off1 + p1 + i < n1 && p2 + i < n2; ++i) b[p2 + i] = a[off1 + p1 + i];
    for (int i = 0; i < run && off1 + p1 - i >= 0 && p2 - i >= 0; ++i) b[p2 - i] = a[off1 + p1 - i];
    const auto wa = pack(a), wb = pack(b);
    const int fmax = std::min(n1 - off1 - p1, n2 - p2), bmax = std::min(off1 + p1 + 1, p2 + 1);
    const int nf = rng() % (fmax + 2) - 1, nb = rng() % (bmax + 2) - 1;
    int f = 0;
    while (f < nf && f < fmax && a[off1 + p1 + f] == b[p2 + f]) ++f;
    int k = 0;
    while (k < nb && k < bmax && a[off1 + p1 - k] == b[p2 - k]) ++k;
    ASSERT_EQ(forwardMatchLength(wa.data(), off1, p1, wb.data(), p2, std::min(nf, fmax)), std::max(f, 0))
        << trial;
    ASSERT_EQ(backwardMatchLength(wa.data(), off1, p1, wb.data(), p2, std::min(nb, bmax)), std::max(k, 0)) << trial;
  }
}

TEST(SeqMatch, PartialMatchAroundTheJunction) {
  std::mt19937 rng(2);
  const std::string s = randomText(rng, 40);
  const auto w = pack(s);
  int s1, s2, ov, fwd, bwd;
  // Identical sequences, junction 20 in both.
  EXPECT_FALSE(checkPartialMatch2(w.data(), 40, 0, w.data(), 40, 0, s1, s2, ov, 32, 20, 20, 5, fwd, bwd));
  EXPECT_EQ(fwd, 20);
  EXPECT_EQ(bwd, 20);
  EXPECT_EQ(ov, 40);
  // One difference 3 bases after the junction: the forward flank is too short.
  std::string t = s;
  t[23] = t[23] == 'A' ? 'C' : 'A';
  const auto wt = pack(t);
  EXPECT_TRUE(checkPartialMatch2(w.data(), 40, 0, wt.data(), 40, 0, s1, s2, ov, 32, 20, 20, 5, fwd, bwd));
  // A difference 10 bases after it leaves flanks of 10 and 21: a match.
  t = s;
  t[30] = t[30] == 'A' ? 'C' : 'A';
  const auto wt2 = pack(t);
  EXPECT_FALSE(checkPartialMatch2(w.data(), 40, 0, wt2.data(), 40, 0, s1, s2, ov, 16, 20, 20, 5, fwd, bwd));
  EXPECT_EQ(fwd, 10);
  EXPECT_EQ(bwd, 21);
  // An overlap of exactly minOverlap passes; one base less is refused before comparing.
  EXPECT_FALSE(checkPartialMatch2(w.data(), 40, 0, w.data(), 40, 0, s1, s2, ov, 40, 20, 20, 5, fwd, bwd));
  EXPECT_TRUE(checkPartialMatch2(w.data(), 40, 0, w.data(), 40, 0, s1, s2, ov, 41, 20, 20, 5, fwd, bwd));
  // Shifted: seq1 position x faces seq2 position x - 4.
  const std::string longer = randomText(rng, 4) + s;
  const auto wl = pack(longer);
  EXPECT_FALSE(checkPartialMatch2(wl.data(), 44, 0, w.data(), 40, 4, s1, s2, ov, 32, 24, 20, 5, fwd, bwd));
  EXPECT_EQ(s1, 4);
  EXPECT_EQ(ov, 40);
  EXPECT_EQ(fwd, 20);
  EXPECT_EQ(bwd, 20);
  // Counted from a base offset of seq1's words.
  EXPECT_FALSE(checkPartialMatch2(wl.data(), 40, 4, w.data(), 40, 0, s1, s2, ov, 32, 20, 20, 5, fwd, bwd));
  // An overlap under one word is no match whatever the caller's minimum.
  EXPECT_TRUE(checkPartialMatch2(w.data(), 20, 0, w.data(), 20, 0, s1, s2, ov, 10, 10, 10, 5, fwd, bwd));
}

TEST(SeqMatch, ReverseComplementWordsAndKmers) {
  std::mt19937 rng(8);
  for (int n : {1, 31, 32, 33, 45, 64, 100}) {
    const std::string t = randomText(rng, n);
    const auto w = pack(t);
    uint32_t pad = 99;
    const auto rc = reverseComplementWords(w.data(), static_cast<uint32_t>(n), pad);
    EXPECT_EQ(pad, packedWords(n) * 32 - n);
    EXPECT_EQ(decodePacked(rc.data(), pad / 32, pad % 32, n), reverseComplement(t)) << n;
    if (n >= 16) {
      const KmerIndex index = buildKmerIndex(rc.data(), pad, n, 16);
      const uint64_t last = kmerAt(rc.data(), pad, n - 16, 16);
      EXPECT_EQ(pack(reverseComplement(t).substr(n - 16))[0], last);
      ASSERT_TRUE(index.count(last));
      EXPECT_EQ(index.at(last).back(), static_cast<uint32_t>(n - 16));
    }
  }
}

TEST(SeqMatch, SeedAndExtend) {
  std::mt19937 rng(6);
  const std::string sa = randomText(rng, 100);  // A, reverse-complemented, as the matcher sees it
  uint32_t pad = 0;
  const auto wa = reverseComplementWords(pack(reverseComplement(sa)).data(), 100, pad);
  const KmerIndex index = buildKmerIndex(wa.data(), pad, 100, 16);
  const std::string sb = sa.substr(30, 60);
  const auto wb = pack(sb);
  const uint64_t seed = pack(sb.substr(20, 16))[0];
  SeedMatch m;
  // Hit at 50: 24 equal after the seed (up to B's end), 20 before it.
  ASSERT_EQ(seedAndExtend(wa.data(), pad, 100, wb.data(), 60, seed, index, 20, 16, 40, 55, 10, 'L', 500, m), 0);
  EXPECT_EQ(m.fwdLen, 32);
  EXPECT_EQ(m.bwdLen, 28);
  EXPECT_EQ(m.total, 60);
  EXPECT_EQ(m.startA, 30);
  EXPECT_EQ(m.startB, 0);
  EXPECT_EQ(m.offset, 3);
  EXPECT_EQ(m.position, 500);
  // Negative offsets: 'L' moves right, 'R' left, and near 0 the forward flank gives way.
  ASSERT_EQ(seedAndExtend(wa.data(), pad, 100, wb.data(), 60, seed, index, 20, 16, 40, 70, 10, 'L', 500, m), 0);
  EXPECT_EQ(m.position, 512);
  ASSERT_EQ(seedAndExtend(wa.data(), pad, 100, wb.data(), 60, seed, index, 20, 16, 40, 70, 10, 'R', 500, m), 0);
  EXPECT_EQ(m.position, 488);
  ASSERT_EQ(seedAndExtend(wa.data(), pad, 100, wb.data(), 60, seed, index, 20, 16, 40, 70, 10, 'R', 5, m), 0);
  EXPECT_EQ(m.offset, 10);
  EXPECT_EQ(m.fwdLen, 10);
  EXPECT_EQ(m.bwdLen, 50);
  EXPECT_EQ(m.position, 15);
  EXPECT_EQ(seedAndExtend(wa.data(), pad, 100, wb.data(), 60, seed, index, 20, 16, 40, 95, 10, 'R', 5, m), 1);
  // Flanks, totals, lengths and absent seeds.
  EXPECT_EQ(seedAndExtend(wa.data(), pad, 100, wb.data(), 60, seed, index, 20, 16, 40, 55, 33, 'L', 500, m), 1);
  EXPECT_EQ(seedAndExtend(wa.data(), pad, 100, wb.data(), 60, seed, index, 20, 16, 61, 55, 10, 'L', 500, m), 1);
  EXPECT_EQ(seedAndExtend(wa.data(), pad, 100, wb.data(), 30, seed, index, 20, 16, 40, 55, 10, 'L', 500, m), 1);
  EXPECT_EQ(seedAndExtend(wa.data(), pad, 100, wb.data(), 60, ~seed & 0xffffffffu, index, 20, 16, 40, 55, 10, 'L',
                          500, m),
            1);
  // A hit at A's start: no base before it, the backward flank is half the seed.
  const auto w0 = pack(sa.substr(0, 60));
  ASSERT_EQ(seedAndExtend(wa.data(), pad, 100, w0.data(), 60, pack(sa.substr(0, 16))[0], index, 0, 16, 20, 8, 5, 'L',
                          500, m),
            0);
  EXPECT_EQ(m.bwdLen, 8);
  // Inserted bases after the junction, as A and as B see them.
  std::string ia, ib;
  extractInsertedBases(5, wa.data(), 10, 20, 30, true, false, ia, ib, pad);
  EXPECT_EQ(ib, sa.substr(20, 5));
  EXPECT_EQ(ia, reverseComplement(sa.substr(20, 5)));
  extractInsertedBases(0, wa.data(), 10, 20, 30, true, false, ia, ib, pad);
  EXPECT_TRUE(ia.empty() && ib.empty());
  extractInsertedBases(8, wa.data(), 0, 20, 23, false, false, ia, ib, pad);
  EXPECT_EQ(ia, sa.substr(20, 3));  // only 3 bases lie past the junction
}

TEST(SeqMatch, TextComparisons) {
  int s1, s2, len;
  EXPECT_FALSE(textsDifferAtShift("AACGT", "CGT", 2, s1, s2, len));
  EXPECT_EQ(len, 3);
  EXPECT_TRUE(textsDifferAtShift("AACGT", "CGA", 2, s1, s2, len));
  EXPECT_FALSE(textsDifferAtShift("CGT", "AACGT", -2, s1, s2, len));
  EXPECT_EQ(s2, 2);
  EXPECT_TRUE(textsDifferAtShift("AC", "GT", 5, s1, s2, len));  // no overlap at all
  EXPECT_EQ(suffixPrefixOverlap("TTTACG", "ACGGG", 6), 3);
  EXPECT_EQ(suffixPrefixOverlap("TTTACG", "GGGGG", 6), 1);
  EXPECT_EQ(suffixPrefixOverlap("TTTACG", "CCCCC", 6), -1);
  // A text2 longer than text1 is first tried reaching before text1's start.
  EXPECT_EQ(suffixPrefixOverlap("AAAA", "AAAAAA", 4), 5);
  // Junctions 5 and 3 in texts that agree when shifted by 2 + 1.
  EXPECT_TRUE(agreeNearShift("GGACGTACGTT", 5, "CGTACGTT", 3));
  EXPECT_TRUE(agreeNearShift("GGGACGTACGTT", 5, "CGTACGTT", 3));
  EXPECT_FALSE(agreeNearShift("GGGGGGGGGGGG", 5, "TTTTTTTT", 3));
  int shift = 99;
  EXPECT_TRUE(agreeNearShift("ACGTTCGA", 2, "ACGTTCGA", 2, &shift));  // the expected shift itself
  EXPECT_EQ(shift, 0);
  EXPECT_TRUE(agreeNearShift("GGACGTACGTT", 5, "CGTACGTT", 3, &shift));
  EXPECT_EQ(shift, 3);
}

}  // namespace
}  // namespace svengine
}  // namespace galvorin
