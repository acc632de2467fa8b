#include "algo/vcall/allele_count.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numeric>

#include "algo/calling/vcalgo.h"
#include "base/logmath.h"

namespace galvorin {

namespace {

constexpr double kNegInf = -INFINITY;
constexpr double kNoMass = -1000000.0;
const double kLog10Two = std::log10(2.0);

// The log-add table cannot take NaN (it would index the table with garbage); NaN
// likelihoods are carried through instead, and the caller's thresholds reject them.
double add(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  return log10AddPow10(a, b);
}
double add(double a, double b, double c) { return add(a, add(b, c)); }

void normalizePair(double& a, double& b) {
  double v[2] = {a, b};
  normalizeLog10(v, v + 2, true);
  a = v[0];
  b = v[1];
}

// Shared end of both biallelic recursions; u[n] = log10 P(data | n ALT copies) for
// every n computed.
void finishBiallelic(const std::vector<double>& u, const std::vector<double>& priors, AlleleCountResult& r) {
  int mle = 0, map = 0;
  double bestU = u[0], bestPost = priors[0] + u[0];
  for (size_t n = 1; n < u.size(); ++n) {
    if (u[n] > bestU) bestU = u[n], mle = static_cast<int>(n);
    if (priors[n] + u[n] > bestPost) bestPost = priors[n] + u[n], map = static_cast<int>(n);
  }
  r.log10LikelihoodAC0 = u[0];
  r.log10LikelihoodACgt0 = u.size() > 1 ? log10SumPow10(u, 1) : kNoMass;
  r.log10PriorAC0 = priors[0];
  r.log10PriorACgt0 = log10SumPow10(priors, 1);
  r.log10PosteriorAC0 = r.log10LikelihoodAC0 + r.log10PriorAC0;
  r.log10PosteriorACgt0 = r.log10LikelihoodACgt0 + r.log10PriorACgt0;
  normalizePair(r.log10LikelihoodAC0, r.log10LikelihoodACgt0);
  normalizePair(r.log10PosteriorAC0, r.log10PosteriorACgt0);
  r.log10PAC0.push_back(map == 0 ? 0.0 : kNoMass);
  r.mleAC.push_back(mle);
}

// Keeps u[n]; true when the recursion may stop (fell 6 below the best so far).
bool record(std::vector<double>& u, double value, double& maxU) {
  u.push_back(value);
  if (u.size() == 1 || value > maxU) {
    maxU = value;
    return false;
  }
  return value < maxU - 6;
}

// Collapses one sample's likelihoods to copies of `allele` (negative: all non-REF
// alleles), best at 0, in phred steps.
void collapse(const GenotypeLikelihoods& s, int nAlts, int allele, std::vector<double>& out) {
  const int P = s.ploidy;
  out.assign(static_cast<size_t>(P) + 1, kNegInf);
  GenotypeIndex g(nAlts, P);
  if (P <= 0) return;
  do {
    if (g.index >= static_cast<int>(s.gl.size())) break;
    int c = allele < 0 ? P - g.counts[0] : g.counts[allele];
    out[c] = add(out[c], s.gl[g.index]);
  } while (g.next());
  double best = *std::max_element(out.begin(), out.end());
  for (double& x : out) x = -0.1 * std::round(-10.0 * (x - best));
}

void multiallelic(int nAlts, const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& priors,
                  AlleleCountResult& result, bool diploid) {
  auto run = [&](const std::vector<GenotypeLikelihoods>& v, AlleleCountResult& r, bool drop) {
    if (diploid)
      biallelic_diploid_compute(v, priors, r, drop);
    else
      biallelic_omniploid_compute(v, priors, r);
  };
  if (nAlts == 1) {
    run(gls, result, true);
    return;
  }
  result.mleAC.clear();
  result.log10PAC0.clear();
  std::vector<GenotypeLikelihoods> collapsed(gls.size());
  std::vector<double> lik0(nAlts), likGt0(nAlts), key(nAlts);
  // Once per sample, not per ALT: each test reads every genotype of the sample.
  std::vector<char> uninformative(gls.size());
  for (size_t s = 0; s < gls.size(); ++s) uninformative[s] = isUninformative(gls[s].gl);
  for (int a = 1; a <= nAlts; ++a) {
    for (size_t s = 0; s < gls.size(); ++s) {
      collapsed[s].ploidy = gls[s].ploidy;
      if (gls[s].gl.empty() || (diploid && uninformative[s]))
        collapsed[s].gl.clear();
      else if (uninformative[s])
        collapsed[s].gl.assign(static_cast<size_t>(gls[s].ploidy) + 1, 0.0);
      else
        collapse(gls[s], nAlts, a, collapsed[s].gl);
    }
    AlleleCountResult r;
    run(collapsed, r, false);
    result.mleAC.push_back(r.mleAC.empty() ? 0 : r.mleAC[0]);
    lik0[a - 1] = r.log10LikelihoodAC0;
    likGt0[a - 1] = r.log10LikelihoodACgt0;
    key[a - 1] = -r.log10PosteriorACgt0;
  }
  std::vector<int> order(nAlts);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return key[x] < key[y]; });
  const double J = log10SumPow10(priors, 1);
  result.log10PAC0.assign(nAlts, 0.0);
  for (int rank = 1; rank <= nAlts; ++rank) {
    const int a = order[rank - 1];
    double p0 = std::log10(-std::expm1(rank * J * std::log(10.0))), p1 = rank * J;
    normalizePair(p0, p1);
    double q0 = lik0[a] + p0, q1 = likGt0[a] + p1;
    normalizePair(q0, q1);
    result.log10PAC0[a] = q0;
  }
  for (size_t s = 0; s < gls.size(); ++s) {
    collapsed[s].ploidy = gls[s].ploidy;
    if (gls[s].gl.empty())
      collapsed[s].gl.clear();
    else if (uninformative[s])
      collapsed[s].gl.assign(static_cast<size_t>(gls[s].ploidy) + 1, 0.0);
    else
      collapse(gls[s], nAlts, -1, collapsed[s].gl);
  }
  AlleleCountResult site;
  run(collapsed, site, false);
  result.log10LikelihoodAC0 = site.log10LikelihoodAC0;
  result.log10LikelihoodACgt0 = site.log10LikelihoodACgt0;
  result.log10PriorAC0 = site.log10PriorAC0;
  result.log10PriorACgt0 = site.log10PriorACgt0;
  result.log10PosteriorAC0 = site.log10PosteriorAC0;
  result.log10PosteriorACgt0 = site.log10PosteriorACgt0;
}

}  // namespace

void biallelic_diploid_compute(const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& priors,
                               AlleleCountResult& result, bool dropUninformative) {
  result.mleAC.clear();
  result.log10PAC0.clear();
  std::vector<const double*> taken;
  taken.reserve(gls.size());
  for (const GenotypeLikelihoods& s : gls) {
    if (s.gl.empty() || (dropUninformative && isUninformative(s.gl))) continue;
    taken.push_back(s.gl.data());
  }
  const int K = static_cast<int>(taken.size()), numChr = 2 * K;
  assert(static_cast<int>(priors.size()) >= numChr + 1 && "(int)log10Priors.size() >= numChr+1");
  // Three rolling rows of L(n, k) for k = 0..K: n, n - 1 and n - 2.
  std::vector<double> rows[3];
  for (auto& r : rows) r.assign(static_cast<size_t>(K) + 1, kNegInf);
  std::vector<double> u;
  u.reserve(static_cast<size_t>(numChr) + 1);
  double maxU = 0;
  rows[0][0] = 0;
  for (int k = 1; k <= K; ++k) rows[0][k] = rows[0][k - 1] + taken[k - 1][0];
  bool stop = record(u, rows[0][K], maxU);
  for (int n = 1; n <= numChr && !stop; ++n) {
    std::vector<double>& cur = rows[n % 3];
    const std::vector<double>& prev1 = rows[(n + 2) % 3];
    const std::vector<double>& prev2 = rows[(n + 1) % 3];
    cur[0] = kNegInf;
    for (int k = 1; k <= K; ++k) {
      const double* g = taken[k - 1];
      const int twoK = 2 * k;
      double homRef = n < twoK - 1 ? log10Int(twoK - n) + log10Int(twoK - n - 1) + cur[k - 1] + g[0] : kNegInf;
      double het = n < twoK ? kLog10Two + log10Int(n) + log10Int(twoK - n) + prev1[k - 1] + g[1] : kNegInf;
      double homAlt = n >= 2 ? log10Int(n) + log10Int(n - 1) + prev2[k - 1] + g[2] : kNegInf;
      cur[k] = add(homRef, het, homAlt) - log10Int(twoK) - log10Int(twoK - 1);
    }
    stop = record(u, cur[K], maxU);
  }
  finishBiallelic(u, priors, result);
}

void biallelic_omniploid_compute(const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& priors,
                                 AlleleCountResult& result) {
  result.mleAC.clear();
  result.log10PAC0.clear();
  std::vector<const GenotypeLikelihoods*> taken;
  int numChr = 0, maxP = 0;
  for (const GenotypeLikelihoods& s : gls) {
    if (s.gl.empty() || isUninformative(s.gl)) continue;
    assert(static_cast<int>(s.gl.size()) == s.ploidy + 1 && "(int)gl.size() == ploidy+1");
    taken.push_back(&s);
    numChr += s.ploidy;
    maxP = std::max(maxP, s.ploidy);
  }
  assert(static_cast<int>(priors.size()) >= numChr + 1 && "(int)log10Priors.size() >= numChr+1");
  const int K = static_cast<int>(taken.size());
  const int nrows = maxP + 1;
  std::vector<std::vector<double>> rows(nrows, std::vector<double>(static_cast<size_t>(K) + 1, kNegInf));
  auto row = [&](int n) -> std::vector<double>& { return rows[n % nrows]; };
  std::vector<double> u;
  u.reserve(static_cast<size_t>(numChr) + 1);
  double maxU = 0;
  bool stop = false;
  for (int n = 0; n <= numChr && !stop; ++n) {
    std::vector<double>& cur = row(n);
    cur[0] = n == 0 ? 0.0 : kNegInf;
    int D = 0;
    for (int k = 1; k <= K; ++k) {
      const GenotypeLikelihoods& s = *taken[k - 1];
      const int P = s.ploidy;
      if (n - D > P) {
        cur[k] = kNegInf;
      } else {
        double acc = kNegInf;
        for (int i = std::max(0, n - D); i <= std::min(n, P); ++i)
          acc = add(acc, row(n - i)[k - 1] + s.gl[i] + log10Choose(n, i) + log10Choose(D + P - n, P - i));
        cur[k] = acc - log10Choose(D + P, P);
      }
      D += P;
    }
    stop = record(u, cur[K], maxU);
  }
  finishBiallelic(u, priors, result);
}

void multiallelic_compute(int nAlts, const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& priors,
                          AlleleCountResult& result) {
  multiallelic(nAlts, gls, priors, result, false);
}

void multiallelic_diploid_compute(int nAlts, const std::vector<GenotypeLikelihoods>& gls,
                                  const std::vector<double>& priors, AlleleCountResult& result) {
  multiallelic(nAlts, gls, priors, result, true);
}

void BiAllelicACModel::compute(int nAlts, const std::vector<GenotypeLikelihoods>& gls,
                               const std::vector<double>& priors, AlleleCountResult& result) {
  assert(nAlts == 1 && "alts == 1");
  (void)nAlts;
  biallelic_omniploid_compute(gls, priors, result);
}

void BiAllelicDiploidACModel::compute(int nAlts, const std::vector<GenotypeLikelihoods>& gls,
                                      const std::vector<double>& priors, AlleleCountResult& result) {
  assert(nAlts == 1 && "alts == 1");
  (void)nAlts;
  biallelic_diploid_compute(gls, priors, result, true);
}

void genotype_posteriors(const GenotypeLikelihoods& s, int nAlts, const std::vector<double>& log10F,
                         std::vector<double>& out) {
  out.clear();
  if (s.ploidy <= 0) return;
  GenotypeIndex g(nAlts, s.ploidy);
  const double logPFact = log10Factorial(s.ploidy);
  do {
    if (g.index >= static_cast<int>(s.gl.size())) break;
    double v = s.gl[g.index] + logPFact;
    for (int a = 0; a <= nAlts; ++a) {
      const int c = g.counts[a];
      if (c > 0) v += c * log10F[a] - log10Factorial(c);
    }
    out.push_back(v);
  } while (g.next());
  normalizeLog10(out, true);
}

void expected_allele_counts(int nAlts, const std::vector<GenotypeLikelihoods>& gls,
                            const std::vector<double>& log10F, std::vector<double>& out) {
  out.assign(static_cast<size_t>(nAlts) + 1, 0.0);
  std::vector<double> post;
  for (const GenotypeLikelihoods& s : gls) {
    if (s.gl.empty()) continue;
    genotype_posteriors(s, nAlts, log10F, post);
    GenotypeIndex g(nAlts, s.ploidy);
    for (double lp : post) {
      const double w = std::pow(10.0, lp);
      for (int a = 0; a <= nAlts; ++a) out[a] += w * g.counts[a];
      g.next();
    }
  }
}

int multinomial_compute(int nAlts, const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& pseudoCounts,
                        AlleleCountResult& result) {
  const int nA = nAlts + 1;
  std::vector<double> f(nA, -std::log10(static_cast<double>(nA))), E, prev(nA, 0.0);
  int rounds = 0;
  for (;;) {
    expected_allele_counts(nAlts, gls, f, E);
    bool settled = true;
    for (int i = 0; i < nA; ++i)
      if (!(std::fabs(E[i] - prev[i]) <= 0.1)) settled = false;  // NaN never settles
    prev = E;
    double total = 0;
    for (int i = 0; i < nA; ++i) total += E[i] + pseudoCounts[i];
    for (int i = 0; i < nA; ++i) f[i] = std::log10((E[i] + pseudoCounts[i]) / total);
    ++rounds;
    if (settled || rounds >= kMultinomialMaxRounds) break;
  }
  result.mleAC.assign(nAlts, 0);
  for (int i = 1; i < nA; ++i) result.mleAC[i - 1] = std::isfinite(E[i]) ? static_cast<int>(std::lround(E[i])) : 0;
  result.log10PAC0.assign(nAlts, 0.0);
  double A = 0;
  std::vector<double> post;
  for (const GenotypeLikelihoods& s : gls) {
    if (s.gl.empty()) continue;
    genotype_posteriors(s, nAlts, f, post);
    if (post.empty()) continue;
    A += post[0];
    for (int i = 1; i < nA; ++i) {
      double p = 0;
      GenotypeIndex g(nAlts, s.ploidy);
      for (double lp : post) {
        if (g.counts[i] > 0) p += std::pow(10.0, lp);
        g.next();
      }
      result.log10PAC0[i - 1] = p >= 1 ? kNegInf : result.log10PAC0[i - 1] + std::log10(1 - p);
    }
  }
  const double gt0 = std::log10(-std::expm1(A * std::log(10.0)));
  result.log10LikelihoodAC0 = A;
  result.log10LikelihoodACgt0 = gt0;
  result.log10PriorAC0 = result.log10PriorACgt0 = -1e-10;
  result.log10PosteriorAC0 = A - 1e-10;
  result.log10PosteriorACgt0 = gt0 - 1e-10;
  normalizePair(result.log10LikelihoodAC0, result.log10LikelihoodACgt0);
  normalizePair(result.log10PosteriorAC0, result.log10PosteriorACgt0);
  return rounds;
}

int VariantCallAlgo::Engine::calcAlleleCounts(const Allele& ref, std::vector<Allele>& alts,
                                              const std::vector<GenotypeLikelihoods>& gls, double* qual, int mode,
                                              double callThreshold, double emitThreshold, int model, bool snp) {
  int numChr = 0, common = -1;
  bool mixed = false;
  for (const GenotypeLikelihoods& s : gls) {
    if (s.gl.empty()) continue;
    numChr += s.ploidy;
    if (common < 0)
      common = s.ploidy;
    else if (s.ploidy != common)
      mixed = true;
  }
  if (numChr == 0) return 0;
  const int nAlts = static_cast<int>(alts.size());
  if (model == 1) {
    std::vector<double> alpha(static_cast<size_t>(nAlts) + 1);
    alpha[0] = priors.refPseudoCount;
    for (int j = 0; j < nAlts; ++j)
      alpha[j + 1] = alts[j].length == ref.length ? priors.snpPseudoCount : priors.indelPseudoCount;
    multinomial_compute(nAlts, gls, alpha, acResult);
  } else {
    const std::vector<double>& pr = priors.log10Priors(numChr, snp);
    if (!mixed && common == 2)
      multiallelic_diploid_compute(nAlts, gls, pr, acResult);
    else
      multiallelic_compute(nAlts, gls, pr, acResult);
  }
  int passing = 0;
  for (int j = 0; j < nAlts; ++j) {
    if (-10.0 * acResult.log10PAC0[j] > emitThreshold)
      ++passing;
    else if (mode != kEmitGVCF && !given)
      alts[j].length = 0;
  }
  if (passing > 0) {
    *qual = -10.0 * acResult.log10PosteriorAC0;
    if (mode == kEmitAll) return passing;
    return *qual < callThreshold && *qual < emitThreshold ? 0 : passing;
  }
  *qual = -10.0 * (given ? acResult.log10PosteriorAC0 : acResult.log10PosteriorACgt0);
  if (mode == kEmitAll) return -1;
  if (*qual < callThreshold && *qual < emitThreshold) return 0;
  return mode == kEmitConfident ? -1 : 0;
}

}  // namespace galvorin
