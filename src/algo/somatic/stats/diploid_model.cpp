/*
 * Turns base qualities into log10 likelihoods, for one base at a given allele fraction and for the
 * ten genotypes of a locus. A model's constructor fixes log10 weights for the two alleles of each
 * genotype; addBase then finds the chance of the observed base under each true base and adds one
 * term per genotype to the caller's array. The cached model runs that addBase at set-up, so its
 * own calls only look up and add.
 */
#include "algo/somatic/stats/diploid_model.h"

#include <cmath>

#include "base/qual_tables.h"

namespace galvorin {

const char kGenotypeBases[kGenotypes][2] = {{'A', 'A'}, {'A', 'C'}, {'C', 'C'}, {'A', 'G'}, {'C', 'G'},
                                            {'G', 'G'}, {'A', 'T'}, {'C', 'T'}, {'G', 'T'}, {'T', 'T'}};

namespace {

constexpr double kLog10Half = -0.3010299956639812;
constexpr double kLog10Three = 0.47712125471966244;

struct BaseTables {
  double twoThirds[kQualities];
  double readBase[4][4][4][kQualities];
  int32_t q20[kQualities];
  BaseTables() {
    for (int q = 0; q < kQualities; ++q) {
      const double e = std::pow(10.0, q / -10.0);
      twoThirds[q] = std::log10((2 * e) / 3);
      q20[q] = q > 19;
    }
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
          for (int q = 0; q < kQualities; ++q) {
            // Not phredErrorProb: another unit's static tables may not be filled yet.
            const double e = std::pow(10.0, q / -10.0);
            // The test against i comes first, so with i == j a matching base gets log10(1 - e),
            // not log10(e / 3). At q = 0, e is 1 and a match is minus infinity.
            readBase[i][j][k][q] = k == i ? std::log10(1 - e) : k == j ? std::log10(e / 3) : twoThirds[q];
          }
  }
};

const BaseTables& baseTables() {
  static const BaseTables tables;
  return tables;
}

// Filled during static initialisation, before any walker exists.
const BaseTables& kTables = baseTables();

}  // namespace

// These must stay below kTables: definitions in one unit initialise in order, and each pointer
// takes an address inside the tables.
const double* const log10TwoThirdsError = kTables.twoThirds;
const double (*const readBaseLog10Lik)[4][4][kQualities] = kTables.readBase;
const int32_t* const isQ20 = kTables.q20;

double alleleFractionLog10Lik(uint8_t ref, uint8_t alt, uint8_t base, uint8_t q, double x) {
  const double e = phredErrorProb[q];
  if (base == ref) return std::log10(x * e / 3 + (1 - x) * (1 - e));
  if (base == alt) return std::log10(x * (1 - e) + (1 - x) * e / 3);
  return log10TwoThirdsError[q];
}

VarAlleleDiploidModel::VarAlleleDiploidModel(double fraction, double d) : substitutionRate(d) {
  const double other = std::log10(fraction), own = std::log10(1 - fraction);
  for (int r = 0; r < 4; ++r)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x <= y; ++x) {
        const int g = genotypeIndex(x, y);
        // Homozygotes and genotypes without r keep one half on both sides. For r = C, genotype AC
        // has y == r, so A gets the fraction and C the rest.
        double first = kLog10Half, second = kLog10Half;
        if (x != y && x == r) {
          first = own;
          second = other;
        } else if (x != y && y == r) {
          first = other;
          second = own;
        }
        firstAlleleWeight[r][g] = first;
        secondAlleleWeight[r][g] = second;
      }
}

void VarAlleleDiploidModel::addBase(uint8_t r, uint8_t b, uint8_t q, double* L) const {
  const double d = substitutionRate;
  double T[4];
  if (q == 0) {
    // A likelihood of 1 for each true base: the two weights add up to 1, so every genotype gains
    // log10(1) = 0, up to rounding.
    for (double& t : T) t = 0;
  } else {
    const double e = q / -10.0;
    const double match = 1 - std::pow(10.0, e), mismatch = std::pow(10.0, e - kLog10Three);
    for (int t = 0; t < 4; ++t) {
      // Sums over the base k that the true base t may turn into. With b = 4 no k matches, so the
      // sum is the mismatch chance alone.
      double sum = 0;
      for (int k = 0; k < 4; ++k) {
        const double pk = k == t ? 1 - d : d / 3;
        if (pk == 0) continue;
        sum += pk * (b == k ? match : mismatch);
      }
      T[t] = std::log10(sum);
    }
  }
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x <= y; ++x) {
      const int g = genotypeIndex(x, y);
      L[g] += std::log10(std::pow(10.0, T[x] + firstAlleleWeight[r][g]) + std::pow(10.0, T[y] + secondAlleleWeight[r][g]));
    }
}

VarAlleleDiploidModelWithCache::VarAlleleDiploidModelWithCache(double fraction, double d)
    : cachedTerms_(static_cast<size_t>(4) * 4 * kQualities * kGenotypes, 0.0) {
  const VarAlleleDiploidModel model(fraction, d);
  for (int r = 0; r < 4; ++r)
    for (int b = 0; b < 4; ++b)
      for (int q = 0; q < kQualities; ++q)
        model.addBase(static_cast<uint8_t>(r), static_cast<uint8_t>(b), static_cast<uint8_t>(q),
                      &cachedTerms_[((static_cast<size_t>(r) * 4 + b) * kQualities + q) * kGenotypes]);
}

}  // namespace galvorin
