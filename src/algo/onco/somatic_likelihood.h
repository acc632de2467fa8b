// The allele-fraction model of the somatic caller: a Dirichlet posterior over a
// sample's allele fractions fitted by mean-field iteration to reads' log10 allele
// likelihoods, its log10 evidence and the per-ALT log odds; and the Gauss-Legendre
// quadrature of the strand-artifact annotation.
//
// Matrices are row-major by read (all alleles of read 0, then read 1, ...), column 0 the
// reference allele. Everything is a pure function of its arguments except the
// quadrature table, which is per thread; no lock is taken anywhere.
#pragma once

#include <cstddef>
#include <vector>

namespace galvorin {

class SomaticLikelihoodModel {
 public:
  // The fit stops once the L1 change of the posterior is below 0.001, after this many
  // rounds, or on a change that is not a finite number.
  static constexpr int kMaxRounds = 1000;

  // Requires x > 0 (the program stops with "x > 0." otherwise).
  static double digamma(double x);
  // E[log10 f_i] under Dirichlet(a).
  static void expectedLog10Fractions(const std::vector<double>& a, std::vector<double>& out);
  // The sum over reads of each read's allele responsibilities under weights a.
  static void sumResponsibilities(size_t nRead, size_t nAllele, const std::vector<double>& log10Likelihoods,
                                  const std::vector<double>& a, std::vector<double>& out);
  static void getAlleleFractionsPosterior(size_t nRead, size_t nAllele, const std::vector<double>& log10Likelihoods,
                                          const std::vector<double>& priorPseudocounts, std::vector<double>& posterior);
  static double log10Evidence(size_t nRead, size_t nAllele, const std::vector<double>& log10Likelihoods,
                              const std::vector<double>& priorPseudocounts);
  // One log odds per ALT: the evidence of all alleles less that without the ALT's column.
  static void perAltLods(size_t nRead, size_t nAllele, const std::vector<double>& log10Likelihoods,
                         std::vector<double>& lods);
};

// Gauss-Legendre nodes and weights on [-1, 1] of orders 1-100, computed once per order
// and thread. Orders above 100 stop the program ("n <= abscissa_weights.size()").
struct GaussLegendre {
  static constexpr size_t kMaxOrder = 100;
  static const std::vector<double>& abscissa(size_t n);
  static const std::vector<double>& weight(size_t n);
};

}  // namespace galvorin
