#include "algo/VAva/seq_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

std::string randomText(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
  return s;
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
}

}  // namespace
}  // namespace svengine
}  // namespace galvorin
