// Genotype types every caller and annotator shares: per-sample genotype likelihoods,
// the enumeration of genotypes in VCF order, the genotype-prior settings with their
// lazily filled prior caches, and what the allele-count models report for a site.
// The models themselves live with the callers (algo/vcall/allele_count.h).
//
// Genotype order: with A alleles (REF first) and ploidy P, a genotype is A copy counts
// summing to P. The first puts every copy on REF; the next moves one copy from allele
// 0 to allele 1 when allele 0 has one, else takes the lowest allele j >= 1 with a copy,
// sets allele 0 to its count - 1, empties j and adds one copy to j + 1. Diploid with
// three alleles: 0/0 0/1 1/1 0/2 1/2 2/2; C(P + A - 1, A - 1) genotypes in all.
//
// Thread-safety: plain values. Each engine has its own GenotypePriors copy, so the
// caches fill without a lock.
#pragma once

#include <map>
#include <vector>

namespace galvorin {

struct GenotypeLikelihoods {
  int tag = 0;  // caller-specific; the models and the genotype fields never read it
  int ploidy = 2;
  // Log10 likelihoods in genotype order. Empty: the sample has no data at the site.
  std::vector<double> gl;
};

// A sample whose likelihoods sum to at least -0.1 carries no evidence (all near 0).
bool isUninformative(const std::vector<double>& gl);

class GenotypeIndex {
 public:
  // All `ploidy` copies on REF, index 0 (-1 for ploidy 0).
  GenotypeIndex(int nAlts, int ploidy);
  // Moves to the next genotype in VCF order; false (unchanged) after the last one.
  bool next();
  // Sets `index` (and the walk's own state) from `counts`: call it after setting
  // counts by hand, before next().
  void recalc();
  // The number of genotypes of nAlts ALTs at this ploidy.
  static int count(int nAlts, int ploidy);

  int index = 0;
  int ploidy = 0;
  std::vector<int> counts;

 private:
  // The lowest ALT holding a copy (counts.size() when none does). Kept so that a step
  // costs the same at a thousand alleles as at two: a walk over every genotype of a
  // site with many given ALTs would otherwise rescan the counts at each step.
  int lowestAlt_ = 1;
};

// Genotype log10 likelihoods in VCF order at `ploidy` over nAlleles alleles (REF
// first) from per-read allele values: rows[i] points at read i's nAlleles values.
// closedForm picks the diploid formula (ploidy 2 only); the general one serves any
// ploidy. Not normalised.
void siteGenotypeLikelihoods(const std::vector<const double*>& rows, int nAlleles, int ploidy, bool closedForm,
                             std::vector<double>& out);

struct GenotypePriors {
  double snpHeterozygosity = 0.001;
  double indelHeterozygosity = 0.000125;
  double heterozygosityStdDev = 0.01;
  // Multinomial model only; set by VariantCallAlgo::prepare from the settings above.
  double refPseudoCount = 0;
  double snpPseudoCount = 0;
  double indelPseudoCount = 0;
  // Total chromosome count -> log10 prior of each total ALT count 0..numChr.
  std::map<int, std::vector<double>> snpPriorCache;
  std::map<int, std::vector<double>> indelPriorCache;

  // Entry i (1..numChr) is log10(h / i) and entry 0 is log10(1 - sum), for the
  // heterozygosity h of the kind; computed once per kind and count. A sum above 1
  // prints how far h must come down and throws std::runtime_error
  // "Invalid sum of priors".
  const std::vector<double>& log10Priors(int numChr, bool snp);
};

struct AlleleCountResult {
  // Each pair is normalised so that 10^AC0 + 10^ACgt0 = 1.
  double log10LikelihoodAC0 = 0;
  double log10LikelihoodACgt0 = 0;
  double log10PriorAC0 = 0;
  double log10PriorACgt0 = 0;
  double log10PosteriorAC0 = 0;
  double log10PosteriorACgt0 = 0;
  std::vector<int> mleAC;         // per ALT, its maximum-likelihood allele count
  std::vector<double> log10PAC0;  // per ALT, log10 P(its count is 0 | data)
};

}  // namespace galvorin
