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
#include <cstdint>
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

// The strand-artifact test of an event from the tumor's informative reads: forward
// reads nf with af of them on the tested ALT, reverse reads nr with ar. Posteriors of a
// forward-strand artifact, a reverse-strand artifact and none (priors 0.025, 0.025,
// 0.95; artifact strength e ~ Beta(1, 6); allele fraction f uniform), integrated by
// Gauss-Legendre quadrature, and the most probable fraction under each artifact on the
// grid k / 1000.
struct StrandArtifact {
  bool havePosterior = false;  // false when every likelihood is 0
  double forward = 0, reverse = 0, none = 0;
  double mapForward = 0, mapReverse = 0;
  double altFraction = 0;  // (af + ar) / (nf + nr); NaN without reads
};
StrandArtifact strandArtifact(uint64_t nf, uint64_t af, uint64_t nr, uint64_t ar);

}  // namespace galvorin
