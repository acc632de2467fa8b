// The ten-genotype models: weights, the per-base terms, the cached table against the
// model it was built from, and the single-base allele-fraction likelihood.
#include "algo/somatic/stats/diploid_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace galvorin {
namespace {

// Base codes double as array indices and follow the letter order of "ACGT", so a letter's position
// in that string is its code.
constexpr int A = 0, C = 1, G = 2, T = 3;

TEST(DiploidModel, GenotypeOrder) {
  // The order is triangular: for codes a <= b the index is b(b+1)/2 + a, so CT (1, 3) is 6 + 1 =
  // 7. Arrays of kGenotypes values here rely on it.
  const char* expect[] = {"AA", "AC", "CC", "AG", "CG", "GG", "AT", "CT", "GT", "TT"};
  for (int g = 0; g < kGenotypes; ++g) {
    EXPECT_EQ(std::string(kGenotypeBases[g], 2), expect[g]);
    const int a = std::string("ACGT").find(kGenotypeBases[g][0]), b = std::string("ACGT").find(kGenotypeBases[g][1]);
    EXPECT_EQ(genotypeIndex(a, b), g);
    EXPECT_EQ(genotypeIndex(b, a), g);
  }
}

TEST(DiploidModel, HalfFractionTermsAndNoInformationAtQualityZero) {
  VarAlleleDiploidModel m(0.5, 0);
  double L[kGenotypes] = {};
  // Arguments are reference, read base, quality and the array added to. Quality 30 means an error
  // of 0.001, shared among the three wrong bases, so AC expects 0.5 * 0.999 + 0.5 * 0.001 / 3,
  // about 0.49967.
  m.addBase(A, A, 30, L);
  EXPECT_NEAR(L[genotypeIndex(A, A)], std::log10(1 - 0.001), 1e-12);
  for (int other : {C, G, T})
    EXPECT_NEAR(L[genotypeIndex(A, other)], std::log10(0.5 * (1 - 0.001) + 0.5 * 0.001 / 3), 1e-12);
  EXPECT_NEAR(L[genotypeIndex(C, C)], std::log10(0.001 / 3), 1e-12);
  // Both models add into the same array, and the comparison is exact: a quality-0 base has to
  // leave each sum untouched.
  double Z[kGenotypes] = {};
  m.addBase(A, C, 0, Z);
  VarAlleleDiploidModelWithCache cached(0.5, 0);
  cached.addBase(G, T, 0, Z);
  for (double z : Z) EXPECT_EQ(z, 0);
}

TEST(DiploidModel, WeightsFollowTheReference) {
  VarAlleleDiploidModel m(0.02, 0);
  // The allele equal to the reference gets 1 - f and the other gets f, whichever comes first in
  // the genotype.
  EXPECT_DOUBLE_EQ(m.firstAlleleWeight[A][genotypeIndex(A, C)], std::log10(0.98));
  EXPECT_DOUBLE_EQ(m.secondAlleleWeight[A][genotypeIndex(A, C)], std::log10(0.02));
  // CG holds no A, so neither allele is favoured and both weigh log10(0.5).
  EXPECT_EQ(m.firstAlleleWeight[A][genotypeIndex(C, G)], -0.3010299956639812);
  EXPECT_EQ(m.secondAlleleWeight[A][genotypeIndex(C, G)], -0.3010299956639812);
  // Reference T: in AT the first allele (A) is the other one.
  EXPECT_DOUBLE_EQ(m.firstAlleleWeight[T][genotypeIndex(A, T)], std::log10(0.02));
  EXPECT_DOUBLE_EQ(m.secondAlleleWeight[T][genotypeIndex(A, T)], std::log10(0.98));
  EXPECT_EQ(m.firstAlleleWeight[T][genotypeIndex(T, T)], -0.3010299956639812);
}

TEST(DiploidModel, CachedEqualsUncachedEverywhere) {
  for (double f : {0.5, 0.02}) {
    const VarAlleleDiploidModel plain(f, 0);
    const VarAlleleDiploidModelWithCache cached(f, 0);
    for (int r = 0; r < 4; ++r)
      for (int b = 0; b < 4; ++b)
        for (int q = 0; q < kQualities; ++q) {
          double x[kGenotypes] = {}, y[kGenotypes] = {};
          plain.addBase(r, b, q, x);
          cached.addBase(r, b, q, y);
          // Equality is exact, so the table must hold the very doubles that the plain model
          // computes, not merely close ones.
          for (int g = 0; g < kGenotypes; ++g) ASSERT_EQ(x[g], y[g]) << f << " " << r << b << " q" << q << " g" << g;
        }
  }
}

TEST(DiploidModel, ObservationsSumToOneWithSubstitutions) {
  // For a fixed genotype the four observable bases are a distribution, also with d > 0.
  for (double d : {0.0, 0.01}) {
    VarAlleleDiploidModel m(0.3, d);
    for (int q : {1, 10, 30}) {
      double total[kGenotypes] = {};
      for (int b = 0; b < 4; ++b) {
        // L is cleared for each base, so 10^L[g] is the probability of that one observation.
        // Quality 0 would not fit this test: each base would contribute 1 and the total would be
        // 4.
        double L[kGenotypes] = {};
        m.addBase(C, b, q, L);
        for (int g = 0; g < kGenotypes; ++g) total[g] += std::pow(10.0, L[g]);
      }
      for (double t : total) EXPECT_NEAR(t, 1.0, 1e-12) << d << " q" << q;
    }
  }
}

TEST(DiploidModel, AlleleFractionLikelihood) {
  EXPECT_NEAR(alleleFractionLog10Lik(A, C, A, 20, 0), std::log10(0.99), 1e-12);
  EXPECT_NEAR(alleleFractionLog10Lik(A, C, C, 20, 1), std::log10(0.99), 1e-12);
  // Fraction 0.25 mixes a true C with a misread A: 0.2475 + 0.0025 = 0.25.
  EXPECT_NEAR(alleleFractionLog10Lik(A, C, C, 20, 0.25), std::log10(0.25 * 0.99 + 0.75 * 0.01 / 3), 1e-12);
  for (double x : {0.0, 0.4, 1.0}) EXPECT_NEAR(alleleFractionLog10Lik(A, C, G, 20, x), std::log10(2 * 0.01 / 3), 1e-12);
  // The reference-only table is the same likelihood at fraction 0.
  for (int q : {1, 5, 40, 255})
    for (int b = 0; b < 4; ++b)
      EXPECT_NEAR(readBaseLog10Lik[G][T][b][q], alleleFractionLog10Lik(G, T, b, q, 0), 1e-12) << b << " q" << q;
}

}  // namespace
}  // namespace galvorin
