/*
 * Fits allele fractions to read likelihoods, scores ALT alleles by comparing evidences, and weighs
 * strand artifacts by numerical integration. The fit alternates between allele weights drawn from
 * the current posterior and the read counts those weights give; log10Evidence runs one fit, and
 * perAltLods calls it once with all alleles and once more without each ALT. strandArtifact is
 * independent of that model: it takes two quadrature rules from a per-thread table that is filled
 * on demand, integrates three hypotheses, then scans a grid for the best fractions.
 */
#include "algo/somatic/stats/somatic_likelihood.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/logmath.h"

namespace galvorin {

namespace {

constexpr double kLog10E = 0.4342944819032518;

[[noreturn]] void assertionFailed(const char* what) {
  std::fprintf(stderr, "Assertion failed: %s\n", what);
  std::abort();
}

// log10 of the Dirichlet normalising constant of a.
double log10DirichletNorm(const std::vector<double>& a) {
  double sum = 0, lg = 0;
  for (double x : a) {
    sum += x;
    double v;
    int sign;
    // lgamma_r returns the sign through a local; plain lgamma may write the global signgam, which
    // threads would share.
    v = lgamma_r(x, &sign);
    lg += v;
  }
  int sign;
  return (lgamma_r(sum, &sign) - lg) * kLog10E;
}

}  // namespace

double SomaticLikelihoodModel::digamma(double x) {
  // NaN (a fit stopped on a row of minus infinity) passes through as NaN.
  if (x <= 0) assertionFailed("x > 0.");
  double shift = 0;
  // digamma(x) = digamma(x + 1) - 1/x, unrolled until the asymptotic series holds.
  while (x > 1e-5 && x < 49) {
    // From x = 1 this takes 48 steps, leaving shift at -(1 + 1/2 + ... + 1/48) and x at 49.
    shift -= 1.0 / x;
    x += 1.0;
  }
  // The loop never ran for such an x, so shift is still 0. Near zero digamma is -1/x less Euler's
  // constant, with an error of the order of x.
  if (x <= 1e-5) return shift - 0.5772156649015329 - 1.0 / x;
  // The series as the model has always used it: its 1/120 term enters with the sign of
  // the 1/12 term, which moves every value by 2 / (120 x^4) (3e-9 at 49).
  const double r = 1.0 / (x * x);
  return shift + std::log(x) - 0.5 / x - ((0.008333333333333333 - r / 252.0) * r + 0.08333333333333333) * r;
}

// Uses E[ln f_i] = digamma(a_i) - digamma(sum of a), then converts to log10. For a = (1, 1) both
// entries are -1 * 0.434, below log10(0.5) = -0.301, so the values are not logs of fractions that
// add up to 1.
void SomaticLikelihoodModel::expectedLog10Fractions(const std::vector<double>& a, std::vector<double>& out) {
  double s = 0;
  for (double x : a) s += x;
  const double ds = digamma(s);
  out.resize(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = (digamma(a[i]) - ds) * kLog10E;
}

void SomaticLikelihoodModel::sumResponsibilities(size_t nRead, size_t nAllele, const std::vector<double>& L,
                                                 const std::vector<double>& a, std::vector<double>& out) {
  out.assign(nAllele, 0.0);
  std::vector<double> w, row(nAllele);
  expectedLog10Fractions(a, w);
  for (size_t r = 0; r < nRead; ++r) {
    // Weight and likelihood multiply, hence the sum of logs. After normalizeLog10 the row is added
    // up as linear shares of one read, not as logs.
    for (size_t j = 0; j < nAllele; ++j) row[j] = w[j] + L[r * nAllele + j];
    normalizeLog10(row);
    for (size_t j = 0; j < nAllele; ++j) out[j] += row[j];
  }
}

void SomaticLikelihoodModel::getAlleleFractionsPosterior(size_t nRead, size_t nAllele, const std::vector<double>& L,
                                                         const std::vector<double>& prior,
                                                         std::vector<double>& posterior) {
  if (L.size() != nRead * nAllele) assertionFailed("log10Likelihoods.size() == nRead * nAllele");
  if (prior.size() != nAllele) assertionFailed("priorPseudocounts.size() == nAllele");
  // The flat start is independent of the prior: all weights are equal in the first round, so its
  // shares follow the likelihoods alone. Without reads and with a prior of ones, the first change
  // is 0 and the fit ends there.
  posterior.assign(nAllele, 1.0);
  std::vector<double> counts;
  for (int round = 0; round < kMaxRounds; ++round) {
    sumResponsibilities(nRead, nAllele, L, posterior, counts);
    double d = 0;
    for (size_t j = 0; j < nAllele; ++j) {
      const double next = counts[j] + prior[j];
      d += std::fabs(next - posterior[j]);
      posterior[j] = next;
    }
    // A row of -infinity makes the responsibilities NaN: stop rather than iterate on.
    if (!std::isfinite(d) || d < 0.001) break;
  }
}

double SomaticLikelihoodModel::log10Evidence(size_t nRead, size_t nAllele, const std::vector<double>& L,
                                             const std::vector<double>& prior) {
  if (L.size() != nRead * nAllele) assertionFailed("log10Likelihoods.size() == nRead*nAllele");
  if (prior.size() != nAllele) assertionFailed("priorPseudocounts.size() == nAllele");
  std::vector<double> posterior, w, u(nAllele);
  getAlleleFractionsPosterior(nRead, nAllele, L, prior, posterior);
  // The evidence is the prior's normalising constant over the posterior's, times what each read
  // adds below. The shares must come from the fitted posterior, so the fit runs first.
  const double P = log10DirichletNorm(prior), Q = log10DirichletNorm(posterior);
  expectedLog10Fractions(posterior, w);
  double sum = 0;
  for (size_t r = 0; r < nRead; ++r) {
    const double* row = &L[r * nAllele];
    for (size_t j = 0; j < nAllele; ++j) u[j] = w[j] + row[j];
    normalizeLog10(u);
    double term = 0;
    for (size_t j = 0; j < nAllele; ++j) {
      term += u[j] * row[j];
      // u log u tends to 0 with u, but log10(0) is minus infinity and 0 times that is NaN. Leaving
      // out shares below 1e-8 costs less than 1e-7 each.
      if (u[j] >= 1e-8) term -= u[j] * std::log10(u[j]);
    }
    sum += term;
  }
  return P - Q + sum;
}

void SomaticLikelihoodModel::perAltLods(size_t nRead, size_t nAllele, const std::vector<double>& L,
                                        std::vector<double>& lods) {
  lods.assign(nAllele > 0 ? nAllele - 1 : 0, 0.0);
  if (nAllele < 2) return;
  // Both sides of each difference use a pseudocount of 1 per allele. With a single ALT the reduced
  // model holds the reference alone, whose evidence is just the sum of the reference column.
  const double all = log10Evidence(nRead, nAllele, L, std::vector<double>(nAllele, 1.0));
  std::vector<double> without;
  for (size_t j = 1; j < nAllele; ++j) {
    without.clear();
    // In a row-major matrix k % nAllele is the allele: with three alleles and j = 1, entries 0, 2,
    // 3, 5 and so on stay.
    for (size_t k = 0; k < L.size(); ++k)
      if (k % nAllele != j) without.push_back(L[k]);
    lods[j - 1] = all - log10Evidence(nRead, nAllele - 1, without, std::vector<double>(nAllele - 1, 1.0));
  }
}

namespace {

using Table = std::vector<std::pair<std::vector<double>, std::vector<double>>>;

// The outer vector has its full size from the start and must never grow: strandArtifact holds
// references into two orders at once, and filling one must not move the other.
Table& table() {
  thread_local Table t(GaussLegendre::kMaxOrder);
  return t;
}

const std::pair<std::vector<double>, std::vector<double>>& order(size_t n) {
  Table& t = table();
  if (n == 0 || n > t.size()) assertionFailed("n <= abscissa_weights.size()");
  auto& e = t[n - 1];
  // A node vector of length n marks an order as already computed.
  if (e.first.size() == n) return e;
  e.first.assign(n, 0.0);
  e.second.assign(n, 0.0);
  const double pi = 3.14159265358979323846;
  // The roots lie symmetrically about 0, so half of them suffice. For odd n the middle root writes
  // the same slot twice: with n = 3, i = 1 is also n - 1 - i.
  for (size_t i = 0; i < (n + 1) / 2; ++i) {
    double z = std::cos(pi * (static_cast<double>(i) + 0.75) / (static_cast<double>(n) + 0.5));
    double d = 0, zNew = z;
    // Newton's steps on the order-n Legendre polynomial, to the double's resolution;
    // bounded, since the last bits of z may swap back and forth.
    for (int step = 0; step < 100; ++step) {
      double p1 = 1, p2 = 0;
      // The three-term recurrence leaves the polynomial of order n in p1 and that of order n - 1
      // in p2; the derivative d needs both.
      for (size_t j = 1; j <= n; ++j) {
        const double p3 = p2;
        p2 = p1;
        p1 = ((2.0 * j - 1.0) * z * p2 - (j - 1.0) * p3) / static_cast<double>(j);
      }
      d = static_cast<double>(n) * (z * p1 - p2) / (z * z - 1.0);
      zNew = z - p1 / d;
      const bool done = std::fabs(zNew - z) <= 2.220446049250313e-16;
      z = zNew;
      if (done) break;
    }
    // The starting guesses fall from near 1, so the negated roots fill the front in ascending
    // order.
    e.first[i] = -zNew;
    e.first[n - 1 - i] = zNew;
    e.second[i] = e.second[n - 1 - i] = 2.0 / ((1.0 - zNew * zNew) * d * d);
  }
  return e;
}

}  // namespace

const std::vector<double>& GaussLegendre::abscissa(size_t n) { return order(n).first; }
const std::vector<double>& GaussLegendre::weight(size_t n) { return order(n).second; }

}  // namespace galvorin

namespace galvorin {

namespace {

// log10 B(k | m, p) for one (m, k), the binomial coefficient taken once; exact at p = 0
// and p = 1 (where log10 p or log10(1 - p) is -inf).
struct Log10Binom {
  double m, k, choose;
  Log10Binom(uint64_t mm, uint64_t kk)
      : m(static_cast<double>(mm)), k(static_cast<double>(kk)),
        choose(log10Choose(static_cast<int>(mm), static_cast<int>(kk))) {}
  double operator()(double p) const {
    // The general formula would compute 0 * log10(0) = NaN here for k = 0, where the probability
    // is exactly 1.
    if (p <= 0) return k == 0 ? 0.0 : -INFINITY;
    if (p >= 1) return k == m ? 0.0 : -INFINITY;
    return choose + k * std::log10(p) + (m - k) * std::log10(1 - p);
  }
  // From log10 p and log10(1 - p) given; a zero count ignores its (maybe infinite) log.
  double fromLogs(double logP, double logQ) const {
    return choose + (k == 0 ? 0.0 : k * logP) + (m == k ? 0.0 : (m - k) * logQ);
  }
};

}  // namespace

StrandArtifact strandArtifact(uint64_t nf, uint64_t af, uint64_t nr, uint64_t ar) {
  StrandArtifact out;
  const uint64_t n = nf + nr;
  // A rule with N nodes is exact up to degree 2N - 1. The integrands have degree at most n + 5 in
  // e (five from the prior) and n in f. For n = 20 that gives N = 13, exact to degree 25, and P =
  // 11, exact to 21. Past the cap of 100 nodes the integrals may be approximate.
  const size_t N = static_cast<size_t>(std::min<uint64_t>((n + 5) / 2 + 1, GaussLegendre::kMaxOrder));
  const size_t P = static_cast<size_t>(std::min<uint64_t>(n / 2 + 1, GaussLegendre::kMaxOrder));
  const std::vector<double>& ex = GaussLegendre::abscissa(N);
  const std::vector<double>& ew = GaussLegendre::weight(N);
  const std::vector<double>& fx = GaussLegendre::abscissa(P);
  const std::vector<double>& fw = GaussLegendre::weight(P);
  int sign;
  const double log10Beta16 = (lgamma_r(1.0, &sign) + lgamma_r(6.0, &sign) - lgamma_r(7.0, &sign)) * kLog10E;
  std::vector<double> e(N), logPrior(N);
  for (size_t j = 0; j < N; ++j) {
    // Maps a node from [-1, 1] to [0, 1]. The halved interval halves the weights too: hence 0.5 in
    // single integrals and 0.25 in double ones.
    e[j] = (ex[j] + 1) / 2;
    logPrior[j] = 5 * std::log10(1 - e[j]) - log10Beta16;
  }
  const Log10Binom forwardB(nf, af), reverseB(nr, ar);
  double L0 = 0, Lf = 0, Lr = 0;
  // 1 - g(f, e) = (1 - f)(1 - e): only log10 g is left to take per term, once for both
  // strands.
  std::vector<double> logRest(N);
  for (size_t j = 0; j < N; ++j) logRest[j] = std::log10(1 - e[j]);
  for (size_t i = 0; i < P; ++i) {
    const double f = (fx[i] + 1) / 2, logMiss = std::log10(1 - f);
    const double bf = forwardB(f), br = reverseB(f);
    L0 += 0.5 * fw[i] * std::pow(10.0, bf + br);
    for (size_t j = 0; j < N; ++j) {
      // On the artifact strand a read shows the ALT with chance g = f + (1 - f) e; the other
      // strand keeps f. With f = 0.1 and e = 0.2, g is 0.28 and 1 - g is 0.9 * 0.8 = 0.72.
      const double lg = std::log10(f + (1 - f) * e[j]), lq = logMiss + logRest[j];
      Lf += 0.25 * fw[i] * ew[j] * std::pow(10.0, forwardB.fromLogs(lg, lq) + br + logPrior[j]);
      Lr += 0.25 * fw[i] * ew[j] * std::pow(10.0, bf + reverseB.fromLogs(lg, lq) + logPrior[j]);
    }
  }
  Lf *= 0.025;
  Lr *= 0.025;
  L0 *= 0.95;
  const double total = Lf + Lr + L0;
  if (total > 0) {
    out.havePosterior = true;
    out.forward = Lf / total;
    out.reverse = Lr / total;
    out.none = L0 / total;
  }
  // Starting below 0 lets f = 0 win first even if its likelihood is 0; the strict comparison then
  // keeps the smallest f among ties. The hypothesis priors are left out, since a constant factor
  // does not move a maximum.
  double bestF = -1, bestR = -1;
  for (int k = 0; k <= 1000; ++k) {
    const double f = k / 1000.0, logMiss = std::log10(1 - f);
    const double bf = forwardB(f), br = reverseB(f);
    double F = 0, R = 0;
    for (size_t j = 0; j < N; ++j) {
      const double lg = std::log10(f + (1 - f) * e[j]), lq = logMiss + logRest[j];
      F += 0.5 * ew[j] * std::pow(10.0, forwardB.fromLogs(lg, lq) + br + logPrior[j]);
      R += 0.5 * ew[j] * std::pow(10.0, bf + reverseB.fromLogs(lg, lq) + logPrior[j]);
    }
    if (F > bestF) bestF = F, out.mapForward = f;
    if (R > bestR) bestR = R, out.mapReverse = f;
  }
  out.altFraction = n > 0 ? static_cast<double>(af + ar) / static_cast<double>(n) : std::nan("");
  return out;
}

}  // namespace galvorin
