/*
 * Fits a Gaussian mixture by k-means followed by variational E- and M-steps, scores data with it,
 * and compares two fitted models per annotation to pick each datum's culprit. Training passes
 * state through shared members: the E-step writes responsibilities, the M-step turns them into
 * Gaussian parameters, and the weight update reads each Gaussian's probSum. Scoring needs a
 * finished training run, because it prepares the Gaussians once and later calls reuse that. A
 * contrastive pass builds on the lod already stored in each datum, so the plain pass of the other
 * model has to come first. Parallel passes write only to per-datum or per-chunk slots, and shared
 * totals are formed on the calling thread.
 */
#include "algo/varcal/gaussian_mixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/coop.h"
#include "base/random48.h"
#include "base/timers.h"

namespace galvorin {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// log10 of sum 10^t_k, shifted by the largest term. A NaN term gives NaN; when every
// term is -inf the sum is 0 and its log -inf (the shift alone would make 0/0 of it).
double logSum10(const double* t, size_t n) {
  double m = kNegInf;
  for (size_t k = 0; k < n; ++k) {
    if (std::isnan(t[k])) return std::numeric_limits<double>::quiet_NaN();
    if (t[k] > m) m = t[k];
  }
  if (m == kNegInf) return kNegInf;
  double s = 0;
  // The shift keeps very small likelihoods representable. For terms -400 and -401, 10^-400 would
  // underflow to 0, but the shifted sum is 1 + 0.1 = 1.1 and the result is -400 + 0.0414 =
  // -399.9586.
  for (size_t k = 0; k < n; ++k) s += std::pow(10.0, t[k] - m);
  return m + std::log10(s);
}

// The linear sum 10^m * sum 10^(t_k - m) (0 when every term is -inf).
double linearSum10(const double* t, size_t n) {
  double m = kNegInf;
  for (size_t k = 0; k < n; ++k) {
    if (std::isnan(t[k])) return std::numeric_limits<double>::quiet_NaN();
    if (t[k] > m) m = t[k];
  }
  if (m == kNegInf) return 0.0;
  double s = 0;
  for (size_t k = 0; k < n; ++k) s += std::pow(10.0, t[k] - m);
  // The result is linear, not log10, because evaluateDatumMarginalized adds it up over many draws
  // before taking one logarithm.
  return std::pow(10.0, m) * s;
}

// When flags exist they decide alone, whatever x holds: the marginalised scoring leaves its random
// draws in x, so a missing value need not be NaN any more. NaN counts as missing only for a datum
// without flags.
bool isMissing(const Datum* d, size_t a) {
  if (d->missing.empty()) return std::isnan(d->x[a]);
  return d->missing[a];
}

}  // namespace

int32_t chunkSeed(int32_t m, int c) {
  // 32-bit two's-complement arithmetic; the shift of m is arithmetic.
  const uint32_t b = 0x9E3779B9u + static_cast<uint32_t>(m) * 64u + static_cast<uint32_t>(m >> 2);
  // Adding c modulo 2^32 and then XORing with m are both one-to-one, so for one m different chunks
  // get different seeds. With m = 0, chunk 0 gets 0x9E3779B9 and chunk 1 gets 0x9E3779BA.
  return static_cast<int32_t>(static_cast<uint32_t>(m) ^ (b + static_cast<uint32_t>(c)));
}

GaussianMixtureModel::GaussianMixtureModel(int numGaussians_, int numAnnotations, const VarCal::Param& param_,
                                           Random48* random_)
    : numGaussians(numGaussians_),
      param(param_),
      empiricalMu(static_cast<size_t>(numAnnotations), 0.0),
      empiricalSigma(static_cast<size_t>(numAnnotations), static_cast<size_t>(numAnnotations), 0.0),
      random(random_),
      numAnnotations_(numAnnotations) {
  // Together with the zero empiricalMu, this diagonal matrix (0.005 per annotation) is the prior
  // m0 and S0 that MStep hands to maximizeGaussians.
  for (int i = 0; i < numAnnotations; ++i) empiricalSigma(i, i) = 1.0 / 200.0;
  for (int k = 0; k < numGaussians; ++k)
    gaussians.push_back(
        new BayesianMultivariateGaussian(numAnnotations, param.shrinkage, param.dirichlet, param.prior_counts));
  // All Gaussians start with equal weight, for example log10(0.5) = -0.30103 for two. The first
  // updateMixtureWeights measures its change against these values.
  mixtureWeightLog10.assign(static_cast<size_t>(numGaussians), std::log10(1.0 / numGaussians));
  responsibilities.assign(static_cast<size_t>(numGaussians), {});
}

GaussianMixtureModel::~GaussianMixtureModel() {
  for (auto* g : gaussians) delete g;
}

// fn receives the chunk index and a half-open range [from, to). The call returns only after every
// chunk has ended, which is why the callers' lambdas can capture locals by reference.
void GaussianMixtureModel::forEachChunk(size_t n, const std::function<void(int, int, int)>& fn) const {
  forEachPart(pool, static_cast<int64_t>(n), param.partsize, fn);
}

void GaussianMixtureModel::train(const std::vector<Datum*>& data) {
  // Without one E-step the final maximisation would read responsibilities that hold
  // nothing for these data.
  if (param.max_iter < 1)
    throw std::invalid_argument("GaussianMixtureModel: max_iter must be at least 1, got " +
                                std::to_string(param.max_iter));
  initRandomModel(data, param.kmeans_iter);
  if (param.debug) {
    std::fputs("Model after random init\n", stderr);
    dump(stderr);
  }
  for (int i = 0; i < param.max_iter; ++i) {
    EStep(data);
    MStep(data);
    const double delta = updateMixtureWeights();
    if (param.debug) std::fprintf(stderr, "iter %d: mixture weight delta %.5f\n", i, delta);
    // i counts from 0, so with min_iter = 5 the earliest stop is after the fifth round (i = 4),
    // however small delta was before.
    if (i >= param.min_iter - 1 && delta < param.prob_tol) break;
  }
  // Uses the responsibilities of the last E-step, so it has to follow the loop directly and see
  // the same data in the same order.
  evaluateModelParam(data);
  if (param.debug) {
    std::fputs("Model after EM\n", stderr);
    dump(stderr);
  }
}

void GaussianMixtureModel::initRandomModel(const std::vector<Datum*>& data, int iterations) {
  static TimerStats* const timer = getTimerStats("VBEM::initRandomModel");
  ScopedTimer t(timer);
  // Means, k-means restarts and covariances all draw from the same generator. Reordering these
  // steps changes every later draw and so the fitted model for a given seed.
  for (auto* g : gaussians) g->initRandomMu(random);
  for (int it = 0; it < iterations; ++it) {
    kmeansAssign(data);
    kmeansUpdate(data);
  }
  for (auto* g : gaussians) {
    g->probSum = 1.0 / numGaussians;
    g->initRandomSigma(random);
  }
}

void GaussianMixtureModel::kmeansAssign(const std::vector<Datum*>& data) {
  forEachChunk(data.size(), [&](int, int from, int to) {
    for (int i = from; i < to; ++i) {
      Datum* d = data[static_cast<size_t>(i)];
      double best = DBL_MAX;
      const MultivariateGaussian* chosen = nullptr;
      for (const auto* g : gaussians) {
        const double dist = g->distanceFromMeanSquared(d->x.data());
        // The strict comparison gives ties to the lowest index. A NaN distance never passes it, so
        // a datum with only NaN distances keeps a null assignment and kmeansUpdate skips it.
        if (dist < best) {
          best = dist;
          chosen = g;
        }
      }
      d->assignment = chosen;
    }
  });
}

void GaussianMixtureModel::kmeansUpdate(const std::vector<Datum*>& data) {
  const size_t kCount = gaussians.size();
  const size_t n = static_cast<size_t>(numAnnotations_);
  // The means serve as accumulators below, so they must start from zero. The old values are no
  // longer needed, since kmeansAssign has already stored its choices in the data.
  for (auto* g : gaussians) std::fill(g->mu.data().begin(), g->mu.data().end(), 0.0);
  struct ChunkSums {
    std::vector<int32_t> counts;
    std::vector<double> sums;  // kCount rows of n
  };
  const int chunks = numberOfParts(static_cast<int64_t>(data.size()), param.partsize);
  // One entry per chunk, fully sized before the tasks start, lets each task add without locks.
  // Floating-point sums depend on order, so folding the entries in chunk order below gives the
  // same means for any thread count.
  std::vector<ChunkSums> perChunk(static_cast<size_t>(std::max(chunks, 0)));
  for (auto& c : perChunk) {
    c.counts.assign(kCount, 0);
    c.sums.assign(kCount * n, 0.0);
  }
  forEachChunk(data.size(), [&](int chunk, int from, int to) {
    ChunkSums& c = perChunk[static_cast<size_t>(chunk)];
    for (int i = from; i < to; ++i) {
      const Datum* d = data[static_cast<size_t>(i)];
      if (!d->assignment) continue;
      size_t k = 0;
      while (k < kCount && d->assignment != gaussians[k]) ++k;
      if (k == kCount) continue;  // a Gaussian of another model
      ++c.counts[k];
      double* s = &c.sums[k * n];
      const double* x = d->x.data();
      for (size_t j = 0; j < n; ++j) s[j] += x[j];
    }
  });
  std::vector<int64_t> total(kCount, 0);
  for (const auto& c : perChunk)
    for (size_t k = 0; k < kCount; ++k) {
      for (size_t j = 0; j < n; ++j) gaussians[k]->mu(j) += c.sums[k * n + j];
      total[k] += c.counts[k];
    }
  for (size_t k = 0; k < kCount; ++k) {
    if (total[k] != 0) {
      for (size_t j = 0; j < n; ++j) gaussians[k]->mu(j) /= static_cast<double>(total[k]);
    } else {
      // An empty cluster has no mean and would divide by zero, so it restarts at a random
      // position. This runs on the calling thread in index order, which keeps the generator's
      // sequence reproducible.
      gaussians[k]->initRandomMu(random);
    }
  }
}

void GaussianMixtureModel::EStep(const std::vector<Datum*>& data) {
  static TimerStats* const timer = getTimerStats("VBEM::EStep");
  static TimerStats* const computeTimer = getTimerStats("EStep_compute");
  ScopedTimer t(timer);
  // Each Gaussian's constant depends on the total of hp_lambda over the mixture, so the sum must
  // be complete before the first precompute call. mixtureWeightLog10 is not read in this step.
  double sumLambda = 0;
  for (const auto* g : gaussians) sumLambda += g->hp_lambda;
  for (size_t k = 0; k < gaussians.size(); ++k) {
    gaussians[k]->precomputeForVariationalBayes(sumLambda);
    // Sizing happens before the chunks run, so tasks only overwrite their own elements and never
    // move the storage.
    responsibilities[k].resize(data.size(), 0.0);
  }
  const size_t kCount = gaussians.size();
  forEachChunk(data.size(), [&](int, int from, int to) {
    ScopedTimer ct(computeTimer);
    std::vector<double> l(kCount);
    for (int i = from; i < to; ++i) {
      const Datum* d = data[static_cast<size_t>(i)];
      double m = kNegInf;
      for (size_t k = 0; k < kCount; ++k) {
        l[k] = gaussians[k]->evaluateDatumLog10(d);
        if (k == 0 || l[k] > m) m = l[k];
      }
      double s = 0;
      for (size_t k = 0; k < kCount; ++k) {
        // Dividing by the largest term first avoids underflow and cancels out in l / s. Log values
        // -3 and -4 become 1 and 0.1, s is 1.1, and the responsibilities are 0.909 and 0.091.
        l[k] = std::pow(10.0, l[k] - m);
        s += l[k];
      }
      for (size_t k = 0; k < kCount; ++k) responsibilities[k][static_cast<size_t>(i)] = l[k] / s;
    }
  });
}

void GaussianMixtureModel::MStep(const std::vector<Datum*>& data) {
  static TimerStats* const timer = getTimerStats("VBEM::MStep");
  ScopedTimer t(timer);
  // The settings are passed by position: shrinkage goes in as beta0, dirichlet as alpha0 and
  // prior_counts as nu0. The final 0 is mlMode, which keeps the priors in play, unlike
  // evaluateModelParam.
  maximizeGaussians(data, responsibilities, gaussians, empiricalMu, empiricalSigma, pool, param.shrinkage,
                    param.dirichlet, param.prior_counts, param.partsize, 0);
}

double GaussianMixtureModel::updateMixtureWeights() {
  const size_t kCount = gaussians.size();
  double total = 0;
  for (const auto* g : gaussians) total += g->probSum;
  std::vector<double> w(kCount);
  double m = kNegInf;
  for (size_t k = 0; k < kCount; ++k) {
    w[k] = std::log10(gaussians[k]->probSum / total);
    if (k == 0 || w[k] > m) m = w[k];
  }
  double u = 0;
  for (size_t k = 0; k < kCount; ++k) {
    w[k] = std::pow(10.0, w[k] - m);
    u += w[k];
  }
  double delta = 0;
  for (size_t k = 0; k < kCount; ++k) {
    w[k] = std::log10(w[k] / u);
    // The change is summed in log10 units, and train compares it with prob_tol. From equal
    // weights, probSum values 30 and 10 give -0.1249 and -0.6021, so delta is 0.1761 + 0.3010 =
    // 0.4771.
    delta += std::fabs(mixtureWeightLog10[k] - w[k]);
  }
  mixtureWeightLog10 = w;
  return delta;
}

void GaussianMixtureModel::evaluateModelParam(const std::vector<Datum*>& data) {
  static TimerStats* const timer = getTimerStats("VBEM::evaluateModelParam");
  ScopedTimer t(timer);
  const size_t n = static_cast<size_t>(numAnnotations_);
  const GaussVector zeroMu(n, 0.0);
  const GaussMatrix zeroSigma(n, n, 0.0);
  // Zero priors and mlMode 1 make this fit depend on the data and responsibilities alone.
  maximizeGaussians(data, responsibilities, gaussians, zeroMu, zeroSigma, pool, 0.0, 0.0, 0.0, param.partsize, 1);
  // Without the prior a covariance may lack a Cholesky factor, for instance when annotations are
  // linearly dependent. Adding to the diagonal here prepares sigma for the inversion in
  // evaluateData.
  for (auto* g : gaussians) g->ensurePositiveDefinite(1e-4);
  updateMixtureWeights();
}

void GaussianMixtureModel::dump(FILE* out) const {
  std::fputs("GaussianMixtureModel: \n", out);
  std::vector<std::pair<double, int>> order;
  for (int k = 0; k < numGaussians; ++k) order.emplace_back(mixtureWeightLog10[static_cast<size_t>(k)], k);
  // Pairs compare by weight and then by index, so the heaviest Gaussian prints first and equal
  // weights list the higher index first.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a > b; });
  for (const auto& [w, k] : order) {
    std::fprintf(out, "Gaussians[%d]:\n", k);
    std::fprintf(out, "    mixtureWeightLog10 = %f\n", w);
    gaussians[static_cast<size_t>(k)]->dump(out, "    ");
  }
}

// ------------------------------------------------------------------------- scoring

double GaussianMixtureModel::evaluateDatum(Datum* datum, Random48* rng) const {
  // Only set flags lead to the marginalised path; a datum with an empty flag vector is scored
  // directly from x.
  for (bool m : datum->missing)
    if (m) return evaluateDatumMarginalized(datum, rng);
  const size_t kCount = gaussians.size();
  // Scoring runs once per datum, so up to 16 Gaussians use the stack and avoid a heap allocation
  // each time.
  double stackT[16];
  std::vector<double> heapT;
  double* t = stackT;
  if (kCount > 16) {
    heapT.resize(kCount);
    t = heapT.data();
  }
  for (size_t k = 0; k < kCount; ++k) t[k] = mixtureWeightLog10[k] + gaussians[k]->evaluateDatumLog10(datum);
  return logSum10(t, kCount);
}

double GaussianMixtureModel::evaluateDatumMarginalized(Datum* datum, Random48* rng) const {
  const size_t kCount = gaussians.size();
  std::vector<double> t(kCount);
  double total = 0;
  int64_t count = 0;
  auto evaluate = [&] {
    for (size_t k = 0; k < kCount; ++k) t[k] = mixtureWeightLog10[k] + gaussians[k]->evaluateDatumLog10(datum);
    total += linearSum10(t.data(), kCount);
    ++count;
  };
  const size_t n = datum->missing.size();
  // Mode 0 redraws one missing annotation at a time while those already handled keep their last
  // draw; the other mode redraws all of them each round. With 2 missing and iter_for_marginal =
  // 20, both evaluate 40 times, using 40 and 80 draws.
  if (param.iter_for_marginal_mode == 0) {
    for (size_t a = 0; a < n; ++a) {
      if (!datum->missing[a]) continue;
      for (int r = 0; r < param.iter_for_marginal; ++r) {
        datum->x[a] = rng->nextGaussian();
        evaluate();
      }
    }
  } else {
    int64_t missingCount = 0;
    for (bool m : datum->missing) missingCount += m ? 1 : 0;
    const int64_t rounds = static_cast<int64_t>(param.iter_for_marginal) * missingCount;
    for (int64_t r = 0; r < rounds; ++r) {
      for (size_t a = 0; a < n; ++a)
        if (datum->missing[a]) datum->x[a] = rng->nextGaussian();
      evaluate();
    }
  }
  // Likelihoods are averaged before the logarithm is taken: 0.01 and 0.03 give log10(0.02) =
  // -1.699. The count is above zero only if a flag is set and iter_for_marginal is positive.
  return std::log10(total / static_cast<double>(count));
}

double GaussianMixtureModel::marginalLog10(const Datum* datum, int a) const {
  const size_t ia = static_cast<size_t>(a);
  // NaN here means "no value", and findCulprit skips the annotation when it sees it.
  if (isMissing(datum, ia)) return std::numeric_limits<double>::quiet_NaN();
  const size_t kCount = gaussians.size();
  std::vector<double> t(kCount);
  for (size_t k = 0; k < kCount; ++k) {
    // The diagonal entry serves as the deviation itself.
    const double s = gaussians[k]->sigma(ia, ia);
    const double z = (datum->x[ia] - gaussians[k]->mu(ia)) / s;
    t[k] = mixtureWeightLog10[k] - 0.21714724095162588 * z * z - std::log10(2.5066282746310002 * s);
  }
  return logSum10(t.data(), kCount);
}

void GaussianMixtureModel::evaluateChunk(const std::vector<Datum*>& data, int from, int to, bool contrastive,
                                         Random48* rng) {
  if (from >= to || !valid.load(std::memory_order_relaxed)) return;
  for (int i = from; i < to; ++i) {
    // Testing the flag for each datum lets a NaN in one chunk stop the others soon. Data scored
    // before that keep their new lod. Relaxed order is enough because the flag publishes no other
    // data.
    if (!valid.load(std::memory_order_relaxed)) return;
    Datum* d = data[static_cast<size_t>(i)];
    const double e = evaluateDatum(d, rng);
    if (std::isnan(e)) {
      valid.store(false, std::memory_order_relaxed);
      return;
    }
    if (!contrastive) {
      d->lod = e;
    } else if (std::fabs(d->lod) > DBL_MAX) {
      d->lod = (rng->nextDouble() + 1.0) * param.min_accept_lod;
    } else {
      // For prior 1.5, a stored lod of -2 and e = -5 the result is (1.5 + 5) - 2 = 4.5.
      d->lod = (d->prior - e) + d->lod;
    }
  }
}

void GaussianMixtureModel::evaluateData(const std::vector<Datum*>& data, bool contrastive) {
  static TimerStats* const timer = getTimerStats("VBEM::evaluateData");
  ScopedTimer t(timer);
  if (!readyForEvaluation) {
    // Training leaves the Gaussians prepared for variational scoring, so they need the plain
    // preparation before use. It is done ahead of the chunks because the tasks read the cached
    // inverses concurrently.
    for (auto* g : gaussians) g->precomputeForEvaluation();
    readyForEvaluation = true;
  }
  if (param.debug) std::fprintf(stderr, "evaluating %lu variants\n", static_cast<unsigned long>(data.size()));
  const int64_t n = static_cast<int64_t>(data.size());
  const int partSize = param.partsize;
  const int chunks = numberOfParts(n, partSize);
  if (param.consistent) {
    for (int c = 0; c < chunks; ++c) {
      const int from = static_cast<int>(static_cast<int64_t>(c) * partSize);
      // The product is formed in 64 bits because (c + 1) * partSize can pass the int range before
      // min cuts it to n. With n = 250 and partSize = 100 the last chunk is [200, 250).
      const int to = static_cast<int>(std::min<int64_t>(n, static_cast<int64_t>(c + 1) * partSize));
      evaluateChunk(data, from, to, contrastive, random);
    }
    return;
  }
  // A single draw is taken whatever the number of chunks, so the shared generator advances equally
  // for any data size.
  const int32_t m = static_cast<int32_t>(static_cast<uint64_t>(random->nextLong()) & 0xFFFFFFFFu);
  std::vector<Random48> generators;
  generators.reserve(static_cast<size_t>(std::max(chunks, 0)));
  // All generators exist before any task takes a pointer to one. Each belongs to a chunk and not
  // to a thread, so scheduling cannot change the draws.
  for (int c = 0; c < chunks; ++c) generators.emplace_back(static_cast<int64_t>(chunkSeed(m, c)));
  forEachPart(pool, n, partSize, [&](int c, int from, int to) {
    evaluateChunk(data, from, to, contrastive, &generators[static_cast<size_t>(c)]);
  });
}

void findCulprit(const std::vector<Datum*>& data, const GaussianMixtureModel& positive,
                 const GaussianMixtureModel& negative) {
  static TimerStats* const timer = getTimerStats("findCulprit");
  ScopedTimer t(timer);
  forEachPart(positive.pool, static_cast<int64_t>(data.size()), positive.param.partsize, [&](int, int from, int to) {
    for (int i = from; i < to; ++i) {
      Datum* d = data[static_cast<size_t>(i)];
      double best = DBL_MAX;
      int32_t culprit = -1;
      const int n = static_cast<int>(d->x.size());
      for (int a = 0; a < n; ++a) {
        const double p = positive.marginalLog10(d, a);
        const double q = negative.marginalLog10(d, a);
        if (std::isnan(p) || std::isnan(q)) continue;
        // The smallest difference marks the annotation that speaks most against the positive
        // model. Differences of -2, 0.5 and -2 select index 0, since an equal value does not
        // replace the first.
        if (p - q < best) {
          best = p - q;
          culprit = a;
        }
      }
      d->culpritIndex = culprit;
    }
  });
}

int32_t readUrandomSeed(const char* path) {
  unsigned char buf[4] = {0, 0, 0, 0};
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path);
    return 0;
  }
  size_t got = 0;
  // read may deliver fewer bytes than asked, so the loop continues from the bytes already
  // received, and an interrupted call is simply repeated.
  while (got < sizeof buf) {
    const ssize_t r = ::read(fd, buf + got, sizeof buf - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      std::perror(path);
      break;
    }
    if (r == 0) break;  // a device that ends early leaves the rest zero
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  // Widening to unsigned before shifting keeps the top byte from overflowing a signed int. Bytes
  // 1, 2, 0, 0 give 1 + 2 * 256 = 513 on any host byte order.
  const uint32_t v = static_cast<uint32_t>(buf[0]) | static_cast<uint32_t>(buf[1]) << 8 |
                     static_cast<uint32_t>(buf[2]) << 16 | static_cast<uint32_t>(buf[3]) << 24;
  return static_cast<int32_t>(v);
}

}  // namespace galvorin
