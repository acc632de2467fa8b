// The pileup caller's genotype tables: row lengths per ploidy, single rows against the
// error model, and the diploid pair rows (one fragment error per pair, a quality of 0
// carrying nothing).
#include "algo/vcall/vudazered.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace galvorin {
namespace {

double readChance(int i, int k, int q) {
  const double e = std::pow(10.0, -q / 10.0);
  return i == k ? 1 - e : e / 3;
}

// Diploid genotype (j <= k) of row index g.
void bases(int g, int& j, int& k) {
  for (k = 0; k < 4; ++k)
    for (j = 0; j <= k; ++j)
      if (k * (k + 1) / 2 + j == g) return;
}

TEST(GenotypeLookupTest, RowLengthsAreEvenGenotypeCounts) {
  const int want[][2] = {{1, 4}, {2, 10}, {3, 20}, {4, 36}, {5, 56}};
  for (const auto& c : want) EXPECT_EQ(GenotypeLookup::genotypeCountFor(c[0]), c[1]) << "ploidy " << c[0];
}

TEST(GenotypeLookupTest, BaseCodes) {
  EXPECT_EQ(kPileupBaseCode[static_cast<uint8_t>('A')], 0);
  EXPECT_EQ(kPileupBaseCode[static_cast<uint8_t>('C')], 1);
  EXPECT_EQ(kPileupBaseCode[static_cast<uint8_t>('G')], 2);
  EXPECT_EQ(kPileupBaseCode[static_cast<uint8_t>('T')], 3);
  for (char c : {'a', 'c', 'N', 'n', '*', '\0'}) EXPECT_EQ(kPileupBaseCode[static_cast<uint8_t>(c)], 4) << c;
}

// Haploid rows carry no fragment error: the row of base i is the read error alone.
TEST(GenotypeLookupTest, HaploidAndTriploidSingleRows) {
  GenotypeLookup haploid;
  haploid.init(1, 17);
  for (int q : {0 + 1, 10, 30, 60}) {
    for (int i = 0; i < 4; ++i) {
      const double* row = haploid.single(q, i);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(row[k], std::log10(readChance(i, k, q)), 1e-12) << q << i << k;
    }
  }
  EXPECT_EQ(haploid.pair(30, 30, 0, 0), nullptr);

  GenotypeLookup triploid;
  triploid.init(3, 17);
  ASSERT_EQ(triploid.genotypeCount, 20);
  // Genotypes in VCF order over A, C, G, T: AAA, AAC, ACC, CCC, AAG, ... ; AAG is index 4.
  const double* row = triploid.single(30, 2);
  const double want = std::log10((2 * readChance(2, 0, 30) + readChance(2, 2, 30)) / 3);
  EXPECT_NEAR(row[4], want, 1e-12);
  GenotypeLookup tetraploid;
  tetraploid.init(4, 17);
  ASSERT_EQ(tetraploid.genotypeCount, 36);
  EXPECT_EQ(tetraploid.single(30, 1)[35], 0.0);  // the padding slot after C(7, 3) = 35
  EXPECT_LT(tetraploid.single(30, 1)[34], 0.0);
}

TEST(GenotypeLookupTest, DiploidRowsCarryTheFragmentErrorOncePerPair) {
  GenotypeLookup lookup;
  lookup.init(2, 17);
  ASSERT_EQ(lookup.genotypeCount, 10);
  auto frag = [](int j, int k) { return j == k ? 1 - 1e-4 : 1e-4 / 3; };
  struct Case {
    int q1, q2, b1, b2;
  } cases[] = {{30, 30, 2, 2}, {30, 20, 0, 2}, {40, 0, 3, 1}, {0, 25, 0, 0}, {12, 35, 1, 3}};
  for (const Case& c : cases) {
    const double* row = lookup.pair(c.q1, c.q2, c.b1, c.b2);
    for (int g = 0; g < 10; ++g) {
      int j, k;
      bases(g, j, k);
      double h[2] = {0, 0};
      const int truth[2] = {j, k};
      for (int t = 0; t < 2; ++t)
        for (int s = 0; s < 4; ++s)
          h[t] += frag(truth[t], s) * (c.q1 ? readChance(c.b1, s, c.q1) : 1) * (c.q2 ? readChance(c.b2, s, c.q2) : 1);
      EXPECT_NEAR(row[g], std::log10((h[0] + h[1]) / 2), 1e-12) << c.q1 << "/" << c.q2 << " g" << g;
    }
  }
  // Two mates showing G at 30: the pair row is not two single rows. Homozygous G:
  // the shared template base makes the fragment error count once, not twice.
  const double* pair = lookup.pair(30, 30, 2, 2);
  const double* single = lookup.single(30, 2);
  const int GG = 5, AA = 0;
  EXPECT_GT(pair[GG], 2 * single[GG]);
  EXPECT_GT(pair[AA], 2 * single[AA]);  // a template error explains both mismatches at once
  // A mate below the threshold enters as quality 0: the pair row is the other's single row.
  for (int b2 = 0; b2 < 4; ++b2) {
    const double* p = lookup.pair(30, 0, 1, b2);
    const double* s = lookup.single(30, 1);
    for (int g = 0; g < 10; ++g) EXPECT_NEAR(p[g], s[g], 1e-12) << b2 << " g" << g;
  }
}

}  // namespace
}  // namespace galvorin
