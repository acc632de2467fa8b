// Allele-count models: from per-sample genotype log10 likelihoods to the call
// statistics of a site (QUAL from P(no ALT copy), per ALT P(count 0) and MLEAC).
//
//   coalescent, one ALT    biallelic_diploid_compute / biallelic_omniploid_compute:
//                          the exact likelihood of each total ALT count n, by a
//                          recursion over samples, stopped once it falls 6 log10 units
//                          below its maximum; prior over n from the heterozygosity.
//   coalescent, n ALTs     multiallelic_(diploid_)compute: each ALT collapsed to a
//                          biallelic problem, ALTs ranked by confidence and given
//                          falling priors; the site from all non-REF copies together.
//   multinomial            multinomial_compute: EM of allele frequencies under a
//                          Dirichlet prior (pseudo-counts), at most 1,000 rounds.
//
// VariantCallAlgo::Engine::calcAlleleCounts (defined in allele_count.cpp) picks the
// model and turns the result into an emit decision.
//
// Samples with an empty likelihood vector have no data and are skipped by every model.
// Thread-safety: pure functions over the caller's priors copy and result.
#pragma once

#include <vector>

#include "algo/calling/genotype.h"

namespace galvorin {

// Cap on multinomial EM rounds: a NaN likelihood never lets the change settle.
constexpr int kMultinomialMaxRounds = 1000;

void biallelic_diploid_compute(const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& priors,
                               AlleleCountResult& result, bool dropUninformative);
void biallelic_omniploid_compute(const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& priors,
                                 AlleleCountResult& result);
void multiallelic_compute(int nAlts, const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& priors,
                          AlleleCountResult& result);
void multiallelic_diploid_compute(int nAlts, const std::vector<GenotypeLikelihoods>& gls,
                                  const std::vector<double>& priors, AlleleCountResult& result);
// pseudoCounts: one per allele, REF first. Returns the number of EM rounds run.
int multinomial_compute(int nAlts, const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& pseudoCounts,
                        AlleleCountResult& result);

// Normalised log10 posteriors of every genotype of one sample under allele
// frequencies log10F (one per allele).
void genotype_posteriors(const GenotypeLikelihoods& gl, int nAlts, const std::vector<double>& log10F,
                         std::vector<double>& out);
// Per allele, the expected number of copies over all samples with data.
void expected_allele_counts(int nAlts, const std::vector<GenotypeLikelihoods>& gls,
                            const std::vector<double>& log10F, std::vector<double>& out);

struct BiAllelicACModel {
  static void compute(int nAlts, const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& priors,
                      AlleleCountResult& result);
};
struct BiAllelicDiploidACModel {
  static void compute(int nAlts, const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& priors,
                      AlleleCountResult& result);
};

}  // namespace galvorin
