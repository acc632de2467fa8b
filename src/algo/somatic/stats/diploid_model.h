// Ten-genotype diploid likelihoods of one locus, one observed base at a time, and the
// per-base tables the pileup somatic caller reads on its hot paths.
//
// Genotypes over A, C, G, T (codes 0..3) in the order AA AC CC AG CG GG AT CT GT TT: the
// genotype of allele codes j <= k has index k (k + 1) / 2 + j.
//
// VarAlleleDiploidModel weighs the two alleles of a genotype that holds the reference
// allele r and one other allele as 1 - f (r) and f (the other); every other genotype
// weighs its alleles 0.5 each. Its cached twin holds the ten terms of every
// (reference, base, quality) so that a base costs ten additions.
//
// Thread-safety: the tables are filled before main; a model is immutable after
// set-up, so all walkers share one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace galvorin {

constexpr int kGenotypes = 10;
constexpr int kQualities = 257;  // qualities 0..256

// The two letters of each genotype, in genotype order.
extern const char kGenotypeBases[kGenotypes][2];
inline int genotypeIndex(int a, int b) { return a <= b ? b * (b + 1) / 2 + a : a * (a + 1) / 2 + b; }

// log10(2 e / 3), e = 10^(-q/10), q = 0..256.
extern const double* const log10TwoThirdsError;
// [r][k][b][q]: the log10 likelihood of read base b (quality q) when every read carries
// r: log10(1 - e) for b = r, log10(e / 3) for b = k, log10TwoThirdsError[q] otherwise.
extern const double (*const readBaseLog10Lik)[4][4][kQualities];
// 1 when q > 19.
extern const int32_t* const isQ20;

// The single-base likelihood of base b (quality q) when an alternate allele alt is at
// fraction x beside ref.
double alleleFractionLog10Lik(uint8_t ref, uint8_t alt, uint8_t base, uint8_t q, double x);

class DiploidLikelihoodModel {
 public:
  virtual ~DiploidLikelihoodModel() = default;
  // L[g] += log10 P(base b with quality q | reference r, genotype g), g = 0..9.
  virtual void addBase(uint8_t r, uint8_t b, uint8_t q, double* L) const = 0;
};

class VarAlleleDiploidModel : public DiploidLikelihoodModel {
 public:
  // fraction: the share of the non-reference allele of a reference heterozygote;
  // substitutionRate d: the chance a true base reads as another one (d / 3 each).
  VarAlleleDiploidModel(double fraction, double substitutionRate);
  // r in 0..3; b in 0..4 (4 matches no true base); q in 0..256.
  void addBase(uint8_t r, uint8_t b, uint8_t q, double* L) const override;

  double firstAlleleWeight[4][kGenotypes];
  double secondAlleleWeight[4][kGenotypes];
  double substitutionRate;
};

class VarAlleleDiploidModelWithCache : public DiploidLikelihoodModel {
 public:
  VarAlleleDiploidModelWithCache(double fraction, double substitutionRate);
  // r, b in 0..3, q in 0..256.
  void addBase(uint8_t r, uint8_t b, uint8_t q, double* L) const override {
    const double* t = &cachedTerms_[((static_cast<size_t>(r) * 4 + b) * kQualities + q) * kGenotypes];
    for (int g = 0; g < kGenotypes; ++g) L[g] += t[g];
  }

 private:
  std::vector<double> cachedTerms_;  // [r][b][q][g]
};

}  // namespace galvorin
