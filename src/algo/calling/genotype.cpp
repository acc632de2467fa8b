/*
 * Enumerates genotypes as allele counts, and computes allele-count priors and per-site genotype
 * likelihoods in log10. GenotypeIndex fixes the order of genotypes, and siteGenotypeLikelihoods
 * writes its output in that same order on both of its paths. Priors are computed once per
 * chromosome count and variant kind, then served from a cache.
 */
#include "algo/calling/genotype.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "base/logmath.h"

namespace galvorin {

// True when the log10 values are all close to 0: -0.02, -0.03, -0.04 sum to -0.09 and count as
// uninformative, as does an empty vector.
bool isUninformative(const std::vector<double>& gl) {
  double sum = 0;
  for (double v : gl) sum += v;
  return sum >= -0.1;
}

GenotypeIndex::GenotypeIndex(int nAlts, int p)
    : index(p > 0 ? 0 : -1), ploidy(p), counts(nAlts + 1, 0), lowestAlt_(nAlts + 1) {
  counts[0] = p;
}

bool GenotypeIndex::next() {
  const int n = static_cast<int>(counts.size());
  if (n < 2 || ploidy <= 0) return false;
  if (counts[0] > 0) {
    --counts[0];
    ++counts[1];
    lowestAlt_ = 1;
    ++index;
    return true;
  }
  // With REF used up, one copy moves from the lowest occupied ALT to the next allele and its other
  // copies return to REF. For ploidy 2 and two ALTs the counts run 200, 110, 020, 101, 011, 002.
  const int j = lowestAlt_;
  if (j >= n - 1) return false;
  counts[0] = counts[j] - 1;
  counts[j] = 0;
  ++counts[j + 1];
  // Every ALT below j + 1 is now empty.
  lowestAlt_ = j + 1;
  ++index;
  return true;
}

int GenotypeIndex::count(int nAlts, int p) {
  if (p <= 0) return 0;
  // C(p + nAlts, nAlts), exact in 64 bits for every size a caller can hold.
  long long c = 1;
  // Each division is exact because c is a binomial coefficient after every step: p = 2 with two
  // ALTs gives 3, then 12 / 2 = 6.
  for (int i = 1; i <= nAlts; ++i) c = c * (p + i) / i;
  return static_cast<int>(c);
}

void GenotypeIndex::recalc() {
  // Rare (counts set by hand), so a walk through the order is enough.
  GenotypeIndex g(static_cast<int>(counts.size()) - 1, ploidy);
  // Counts that do not add up to the ploidy match no step, and the index ends at -1.
  while (g.counts != counts && g.next()) {
  }
  index = g.counts == counts ? g.index : -1;
  // next() relies on this too, so restoring the index alone would not be enough.
  lowestAlt_ = g.lowestAlt_;
  assert(index >= 0 && "index >= 0");
}

const std::vector<double>& GenotypePriors::log10Priors(int numChr, bool snp) {
  std::vector<double>& v = (snp ? snpPriorCache : indelPriorCache)[numChr];
  // A finished entry has numChr + 1 values, so empty means not yet computed; a throw below leaves
  // it empty.
  if (!v.empty()) return v;
  const double h = snp ? snpHeterozygosity : indelHeterozygosity;
  std::vector<double> priors(static_cast<size_t>(numChr) + 1, 0.0);
  double sum = 0;
  for (int i = 1; i <= numChr; ++i) {
    priors[i] = std::log10(h / i);
    sum += h / i;
  }
  // The sum is h times 1 + 1/2 + ... + 1/numChr, so h / sum is the limit: about 0.667 for two
  // chromosomes.
  if (sum > 1) {
    std::fprintf(stderr, "The heterozygosity value is set too high, please reduce it to below %g\n", h / sum);
    throw std::runtime_error("Invalid sum of priors");
  }
  priors[0] = numChr == 0 ? 0.0 : std::log10(1 - sum);
  v.swap(priors);
  return v;
}

namespace {
constexpr double kLog10Two = 0.3010299956639812;
}  // namespace

void siteGenotypeLikelihoods(const std::vector<const double*>& rows, int nAlleles, int ploidy, bool closedForm,
                             std::vector<double>& out) {
  const int nAlts = nAlleles - 1;
  out.assign(static_cast<size_t>(std::max(0, GenotypeIndex::count(nAlts, ploidy))), 0.0);
  if (ploidy <= 0 || out.empty()) return;
  // The loops visit pairs j <= k as 00, 01, 11, 02, the order of next(). Each row adds log10 of
  // the mean of its two allele likelihoods.
  if (closedForm && ploidy == 2) {
    size_t g = 0;
    for (int k = 0; k <= nAlts; ++k) {
      for (int j = 0; j <= k; ++j) {
        double s = 0;
        for (const double* v : rows) s += log10AddPow10(v[k], v[j]) - kLog10Two;
        out[g++] = s;
      }
    }
    return;
  }
  const double lp = log10Int(ploidy);
  GenotypeIndex gi(nAlts, ploidy);
  size_t g = 0;
  do {
    double s = 0;
    for (const double* v : rows) {
      double acc = -INFINITY;
      // Sums the allele likelihoods weighted by copy number, and lp then divides by the ploidy.
      // Absent alleles are skipped, which avoids taking the log of 0.
      for (int a = 0; a <= nAlts; ++a)
        if (gi.counts[a] > 0) acc = log10AddPow10(acc, log10Int(gi.counts[a]) + v[a]);
      s += acc - lp;
    }
    out[g++] = s;
  } while (g < out.size() && gi.next());
}

}  // namespace galvorin
