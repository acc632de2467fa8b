/*
 * Fits weighted multivariate Gaussian components and evaluates their log10 density. A maximisation
 * step clears the accumulators, sums weighted data per part, finishes the mean, sums scatter
 * around that mean per part, then blends in the prior; each stage reads what the one before left
 * in the component. Parts write to slots of their own that are merged in part order, so rounding
 * depends on partSize and not on thread timing. A precompute call must follow a change of sigma,
 * because evaluation reads only the mean, the cached inverse rows and the cached constant.
 */
#include "algo/varcal/gaussian.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <string>

#include <boost/math/special_functions/digamma.hpp>

#include "base/coop.h"
#include "base/random48.h"
#include "base/timers.h"

extern "C" {
// Reference LAPACK (Fortran): the trailing arguments are the hidden lengths of the
// character arguments.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uploLen);
// Turns the factor left by dpotrf_ into the inverse, writing just the triangle named by uplo; the
// other triangle keeps its old contents.
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uploLen);
// Takes no character argument, hence no hidden length. The pivots it returns count from 1.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
}

namespace galvorin {

namespace {

// Cholesky factor of a copy of sigma; info as LAPACK reports it.
int choleskyOfCopy(const GaussMatrix& sigma, GaussMatrix& copy) {
  // LAPACK factors in place, so the work is done on a copy and sigma survives. Storage is
  // row-major while Fortran reads column-major, so its "L" triangle is the upper one here; the
  // diagonal is the same in both views. An empty matrix skips the call and counts as success.
  copy = sigma;
  const int n = static_cast<int>(sigma.size1());
  int info = 0;
  if (n > 0) dpotrf_("L", &n, copy.data().begin(), &n, &info, 1);
  return info;
}

// log det sigma through its Cholesky factor, 2 * sum log(factor(i, i)) in order, with
// the given logarithm; a sigma without a factor prints a line and gives `floor` (the
// log of the smallest normal double) instead.
template <typename Log>
double logDeterminant(const GaussMatrix& sigma, Log log, double floor) {
  // For sigma = diag(4, 9) the factor's diagonal is 2, 3 and the result is 2 * (log 2 + log 3) =
  // log 36. Summing logs avoids the overflow or underflow a plain product of pivots could hit.
  GaussMatrix factor;
  const int info = choleskyOfCopy(sigma, factor);
  if (info != 0) {
    std::fprintf(stderr, "Cholesky factorization failed (info = %d)\n", info);
    return floor;
  }
  double s = 0;
  for (size_t i = 0; i < factor.size1(); ++i) s += log(factor(i, i));
  return 2 * s;
}

void zero(GaussMatrix& m) { std::fill(m.data().begin(), m.data().end(), 0.0); }
void zero(GaussVector& v) { std::fill(v.data().begin(), v.data().end(), 0.0); }

double digamma(double v) {
  // Boost's default policy evaluates a double argument in long double and narrows the
  // result with a check, so a result past the largest double raises its overflow error
  // ("numeric overflow") instead of becoming an infinity.
  return boost::math::digamma(v);
}

}  // namespace

// Completes a symmetric matrix of which only the upper triangle was computed, as both invertSigma
// and addScatter leave it. Anything below the diagonal is overwritten.
void copyUpperToLower(GaussMatrix& m) {
  for (size_t r = 1; r < m.size1(); ++r)
    for (size_t c = 0; c < r; ++c) m(r, c) = m(c, r);
}

// Rounds up without floating point: n = 10 and partSize = 4 give 9 / 4 + 1 = 3. With n = 0 and
// partSize above 1 the division truncates to 0, giving one part with an empty range. partSize must
// be positive.
int numberOfParts(int64_t n, int partSize) { return static_cast<int>((n - 1) / partSize + 1); }

// Calls fn(part, from, to) on half-open ranges; n = 10 and partSize = 4 give [0,4), [4,8), [8,10).
// Without a pool the parts run in order on the calling thread, with the same boundaries, so both
// routes fill the same slots.
void forEachPart(thread_coop* pool, int64_t n, int partSize, const std::function<void(int, int, int)>& fn) {
  const int parts = numberOfParts(n, partSize);
  auto range = [&](int k, int& from, int& to) {
    // The product is formed in 64 bits because (k + 1) * partSize can pass the int range even when
    // the clamped bound does not. The bounds themselves are ints, so n must fit in one.
    from = static_cast<int>(static_cast<int64_t>(k) * partSize);
    to = static_cast<int>(std::min<int64_t>(n, static_cast<int64_t>(k + 1) * partSize));
  };
  if (!pool) {
    for (int k = 0; k < parts; ++k) {
      int from, to;
      range(k, from, to);
      fn(k, from, to);
    }
    return;
  }
  std::vector<std::future<void>> futures;
  futures.reserve(static_cast<size_t>(parts));
  for (int k = 0; k < parts; ++k) {
    int from, to;
    range(k, from, to);
    // fn is captured by reference, which holds because the wait below keeps this frame alive until
    // the tasks end; k, from and to change with each turn and are captured by value.
    futures.push_back(submitTask(pool, [&fn, k, from, to] { fn(k, from, to); }));
  }
  pool->wait_all(futures.begin(), futures.end());
}

// ---------------------------------------------------------------- MultivariateGaussian

MultivariateGaussian::MultivariateGaussian(int n)
    : numAnnotations(n),
      mu(static_cast<size_t>(n), 0.0),
      sigma(static_cast<size_t>(n), static_cast<size_t>(n), 0.0),
      cachedSigmaInverse(static_cast<size_t>(n), static_cast<size_t>(n), 0.0),
      sigmaInverseRows(static_cast<size_t>(n), nullptr) {}

// Maps a draw u in [0, 1) to [-4, 4), so 0.25 becomes -2. One draw is used per dimension, in index
// order, so a given generator state reproduces the same mean.
void MultivariateGaussian::initRandomMu(Random48* random) {
  for (int i = 0; i < numAnnotations; ++i) mu(i) = 8 * random->nextDouble() - 4;
}

// Builds sigma as L * L^T from a random lower triangular L. Diagonal entries of L have magnitude
// at least 0.55 for u >= 0, never zero, which makes sigma positive definite.
void MultivariateGaussian::initRandomSigma(Random48* random) {
  const size_t n = static_cast<size_t>(numAnnotations);
  GaussMatrix l(n, n, 0.0);
  for (size_t c = 0; c < n; ++c)
    for (size_t r = c; r < n; ++r) {
      // Two draws per entry, magnitude then sign, column by column; another order would give a
      // different matrix for the same seed. For example u = 0.2 with bit 1 gives -(0.25 + 0.55) =
      // -0.8.
      const double u = random->nextDouble();
      const int bit = random->next(1);
      l(r, c) = (1.25 * u + 0.55) * (bit == 1 ? -1.0 : 1.0);
    }
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      double s = 0;
      for (size_t k = 0; k < n; ++k) s += l(i, k) * l(j, k);
      sigma(i, j) = s;
    }
}

// Plain Euclidean distance that ignores sigma, so it needs no precompute call: mean (1, 2) and x
// (4, 6) give 9 + 16 = 25.
double MultivariateGaussian::distanceFromMeanSquared(const double* x) const {
  const double* m = mu.data().begin();
  double s = 0;
  for (int i = 0; i < numAnnotations; ++i) {
    const double d = m[i] - x[i];
    s += d * d;
  }
  return s;
}

// Inverts through the Cholesky factor, so a sigma that is not positive definite throws. Both
// checks come before the final copy, so a throw leaves the previous cached inverse in place; sigma
// itself is not changed.
void MultivariateGaussian::invertSigma() {
  GaussMatrix copy;
  if (choleskyOfCopy(sigma, copy) != 0) throw std::runtime_error("Singular matrix");
  const int n = numAnnotations;
  int info = 0;
  if (n > 0) dpotri_("L", &n, copy.data().begin(), &n, &info, 1);
  if (info != 0) throw std::runtime_error("Failed matricx inverse");
  // The inverse fills only the upper triangle in this layout, with remains of the factorisation
  // input below it; evaluation reads whole rows, so the mirror is required.
  copyUpperToLower(copy);
  // Element-wise, so the storage (and the row pointers into it) stays where it is.
  std::copy(copy.data().begin(), copy.data().end(), cachedSigmaInverse.data().begin());
}

// Log10 of the normalising factor (2 pi)^(-n/2) * det^(-1/2). With n = 2 and det = 100 that is
// -log10(2 pi) - 1, about -1.798.
double MultivariateGaussian::denominatorLog10() const {
  const double logDet = logDeterminant(sigma, [](double v) { return std::log10(v); }, kLog10MinNormal);
  return -numAnnotations * 0.5 * kLog10TwoPi - 0.5 * logDet;
}

// The pointers refer to this object's own matrix storage, so they must be set again if that
// storage is ever reallocated.
void MultivariateGaussian::setInverseRows() {
  const size_t n = static_cast<size_t>(numAnnotations);
  for (size_t i = 0; i < n; ++i) sigmaInverseRows[i] = cachedSigmaInverse.data().begin() + i * n;
}

double MultivariateGaussian::precomputeForEvaluation() {
  invertSigma();
  setInverseRows();
  cachedDenomLog10 = denominatorLog10();
  return cachedDenomLog10;
}

// Returns the cached constant plus the quadratic form d^T * inverse * d scaled to log10. After
// precomputeForVariationalBayes the same code yields the variational score, since that call scales
// the inverse and replaces the constant. Only local buffers are written.
double MultivariateGaussian::evaluateDatumLog10(const Datum* datum) const {
  const int n = numAnnotations;
  double stackD[kStackDims];
  std::vector<double> heapD;  // only for dimensions past the stack buffer
  double* d = stackD;
  if (n > kStackDims) {
    heapD.resize(static_cast<size_t>(n));
    d = heapD.data();
  }
  const double* x = datum->x.data();
  const double* m = mu.data().begin();
  for (int i = 0; i < n; ++i) d[i] = x[i] - m[i];
  double q = 0;
  for (int i = 0; i < n; ++i) {
    const double* row = sigmaInverseRows[static_cast<size_t>(i)];
    double y = 0;
    for (int j = 0; j < n; ++j) y += row[j] * d[j];
    q += y * d[i];
  }
  return cachedDenomLog10 + kMinusHalfLog10E * q;
}

// ---------------------------------------------------------- BayesianMultivariateGaussian

BayesianMultivariateGaussian::BayesianMultivariateGaussian(int n, double shrinkage, double dirichlet,
                                                           double prior_counts)
    : MultivariateGaussian(n),
      hp_a(prior_counts),
      hp_b(shrinkage),
      hp_lambda(dirichlet),
      shrinkageSigma(static_cast<size_t>(n), static_cast<size_t>(n), 0.0),
      scatterSigma(static_cast<size_t>(n), static_cast<size_t>(n), 0.0) {}

// Adds eps to the diagonal until sigma has a factor, and leaves the inverse cached. With n = 3 it
// tests shifts of 0, eps and 2 eps; after those fail it inverts with 3 eps and returns false, or
// throws if that is still not enough.
bool BayesianMultivariateGaussian::ensurePositiveDefinite(double eps) {
  const size_t n = sigma.size1();
  // A component with almost no weight has no usable scatter, so its sigma becomes eps times the
  // identity and probSum is held at a divisor above zero.
  if (probSum < 1e-10) {
    probSum = 1e-10;
    zero(sigma);
    for (size_t i = 0; i < n; ++i) sigma(i, i) = eps;
  }
  GaussMatrix copy;
  for (size_t attempt = 0; attempt < n; ++attempt) {
    const int info = choleskyOfCopy(sigma, copy);
    if (info == 0) {
      invertSigma();
      return true;
    }
    // Negative info reports a bad argument, not a failed pivot, so a larger diagonal would not
    // help. invertSigma factors the same matrix again and throws on the same info.
    if (info < 0) {
      invertSigma();
      return false;
    }
    for (size_t i = 0; i < n; ++i) sigma(i, i) += eps;
  }
  invertSigma();
  return false;
}

namespace {

// "%5.6f" values joined by tabs.
std::string formatValues(const double* v, size_t n, const char* sep) {
  std::string s;
  char num[64];
  for (size_t i = 0; i < n; ++i) {
    // %5.6f of a double fits in 64 bytes only below 1e56; longer values are sized first.
    int len = std::snprintf(num, sizeof num, "%5.6f", v[i]);
    // The returned length excludes the terminator, so a value of exactly 64 characters has already
    // been cut and needs the larger buffer.
    if (len >= static_cast<int>(sizeof num)) {
      std::string big(static_cast<size_t>(len) + 1, '\0');
      std::snprintf(&big[0], big.size(), "%5.6f", v[i]);
      big.resize(static_cast<size_t>(len));
      s += big;
    } else {
      s.append(num, static_cast<size_t>(len));
    }
    if (i + 1 < n) s += sep;
  }
  return s;
}

// The attribute stands on a separate declaration because GCC does not accept it in this position
// on a definition; it makes the compiler check arguments against the format.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list ap, ap2;
  va_start(ap, fmt);
  // The measuring pass consumes ap, so the writing pass needs its own copy. The extra byte for the
  // terminator is dropped at the end, and a formatting error yields an empty string.
  va_copy(ap2, ap);
  const int len = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(static_cast<size_t>(len > 0 ? len : 0) + 1, '\0');
  std::vsnprintf(&s[0], s.size(), fmt, ap2);
  va_end(ap2);
  s.resize(static_cast<size_t>(len > 0 ? len : 0));
  return s;
}

}  // namespace

void BayesianMultivariateGaussian::dump(FILE* out, const char* prefix) const {
  // Lines are built whole (of any length) and then written.
  const int n = numAnnotations;
  double det = 1.0;
  if (n > 0) {
    GaussMatrix copy = sigma;
    std::vector<int> pivots(static_cast<size_t>(n));
    int info = 0;
    // LU works for an indefinite sigma too, so a determinant can be printed where Cholesky would
    // fail. Reading the rows as columns only transposes the matrix, which keeps the determinant.
    // Each pivot different from its own 1-based index is a row swap and flips the sign: pivots {2,
    // 2} mean one swap.
    dgetrf_(&n, &n, copy.data().begin(), &n, pivots.data(), &info);
    for (int i = 0; i < n; ++i) {
      const double s = pivots[static_cast<size_t>(i)] == i + 1 ? 1.0 : -1.0;
      det = copy(i, i) * s * det;
    }
  }
  std::string line = format("%shp_a = %f, hp_b = %f, hp_lambda = %f, probSum = %f, cachedDenomLog10 = %f, det = %f\n",
                            prefix, hp_a, hp_b, hp_lambda, probSum, cachedDenomLog10, det);
  std::fputs(line.c_str(), out);
  line = std::string(prefix) + "mu = [ ";
  if (n > 0) line += formatValues(mu.data().begin(), static_cast<size_t>(n), "\t") + " ]";
  line += '\n';
  std::fputs(line.c_str(), out);
  for (int r = 0; r < n; ++r) {
    // Eight spaces match the width of "sigma = ", so each row's lead has the same length.
    line = r == 0 ? std::string(prefix) + "sigma = " : "        " + std::string(prefix);
    line += formatValues(sigma.data().begin() + static_cast<size_t>(r * n), static_cast<size_t>(n), "\t");
    line += '\n';
    std::fputs(line.c_str(), out);
  }
}

// Must run before each maximisation: finishMu and finishSigma add into mu and sigma, and
// accumMuAll adds into the part slots. It wipes the current mean and sigma, so weights that depend
// on them have to be computed first.
void BayesianMultivariateGaussian::resetAccumulators(int numParts, int mlMode) {
  probSum = mlMode != 0 ? 0.0 : 1e-10;
  zero(mu);
  zero(sigma);
  zero(shrinkageSigma);
  zero(scatterSigma);
  const size_t n = static_cast<size_t>(numAnnotations);
  const size_t parts = static_cast<size_t>(numParts);
  partProbSum.assign(parts, 0.0);
  partMu.resize(parts);
  partSigma.resize(parts);
  for (size_t k = 0; k < parts; ++k) {
    // Resizing without preserving leaves the contents unspecified, hence the zeroing after it.
    partMu[k].resize(n, false);
    zero(partMu[k]);
    partSigma[k].resize(n, n, false);
    zero(partSigma[k]);
  }
}

// Sums w * x and w over [from, to) in a local buffer and stores them once, replacing the output
// instead of adding to it. partSumOut must already have n entries.
void BayesianMultivariateGaussian::accumMu(const std::vector<Datum*>& data, const std::vector<double>& weights,
                                           GaussVector& partSumOut, double& weightSumOut, int from, int to) const {
  static TimerStats* const timer = getTimerStats("accumMu_compute");
  ScopedTimer t(timer);
  const int n = numAnnotations;
  double stackV[kStackDims];
  std::vector<double> heapV;
  double* v = stackV;
  if (n > kStackDims) {
    heapV.resize(static_cast<size_t>(n));
    v = heapV.data();
  }
  for (int j = 0; j < n; ++j) v[j] = 0;
  double s = 0;
  for (int i = from; i < to; ++i) {
    const double w = weights[static_cast<size_t>(i)];
    const double* x = data[static_cast<size_t>(i)]->x.data();
    for (int j = 0; j < n; ++j) v[j] = x[j] * w + v[j];
    s += w;
  }
  weightSumOut = s;
  for (int j = 0; j < n; ++j) partSumOut(j) = v[j];
}

// Leaves mu as the plain weighted data mean, not yet pulled towards m0, because the scatter pass
// must centre on it. The blend weights are kept for finishSigma.
void BayesianMultivariateGaussian::finishMu(int numParts, const GaussVector& m0, double beta0) {
  const size_t n = static_cast<size_t>(numAnnotations);
  for (size_t j = 0; j < static_cast<size_t>(numParts); ++j) {
    probSum += partProbSum[j];
    for (size_t i = 0; i < n; ++i) mu(i) += partMu[j](i);
  }
  if (probSum < 1e-10) probSum = 1e-10;
  for (size_t i = 0; i < n; ++i) mu(i) /= probSum;
  // With probSum = 30 and beta0 = 10 the data weight is 0.75, the prior weight 0.25 and c below is
  // 7.5; a mean 2 away from m0 in one dimension then adds 7.5 * 4 = 30 to the diagonal.
  dataWeight = probSum / (beta0 + probSum);
  priorWeight = 1 - dataWeight;
  const double c = dataWeight * beta0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) shrinkageSigma(i, j) = c * (mu(i) - m0(i)) * (mu(j) - m0(j));
}

namespace {

// Upper triangle (with the diagonal) of sum w_i d d^T over [from, to), d = x_i - mean,
// added into the row-major n x n block t.
inline void addScatter(const double* x, const double* mean, double w, int n, double* d, double* t) {
  // d is caller-owned scratch of n values, filled completely before the products use it. With d =
  // (1, 2) and w = 0.5, row 0 gains 0.5 and 1, and row 1 gains 2 on the diagonal.
  for (int r = 0; r < n; ++r) d[r] = x[r] - mean[r];
  for (int r = 0; r < n; ++r) {
    const double wd = w * d[r];
    double* row = t + static_cast<size_t>(r) * static_cast<size_t>(n);
    for (int c = r; c < n; ++c) row[c] += wd * d[c];
  }
}

}  // namespace

void BayesianMultivariateGaussian::accumSigma(const std::vector<Datum*>& data, const std::vector<double>& weights,
                                              const GaussVector& mean, GaussMatrix& partScatterOut, int from,
                                              int to) const {
  static TimerStats* const timer = getTimerStats("accumSigma_compute");
  ScopedTimer t(timer);
  const int n = numAnnotations;
  GaussMatrix scatter(static_cast<size_t>(n), static_cast<size_t>(n), 0.0);
  std::vector<double> d(static_cast<size_t>(n));
  double* out = n > 0 ? scatter.data().begin() : nullptr;
  for (int i = from; i < to; ++i)
    addScatter(data[static_cast<size_t>(i)]->x.data(), n > 0 ? mean.data().begin() : nullptr,
               weights[static_cast<size_t>(i)], n, d.data(), out);
  partScatterOut = scatter;
}

// Adds data scatter, prior S0 and the mean shift term. Part scatters hold upper triangles, so one
// mirror after the merge suffices, and it must precede adding them to sigma.
void BayesianMultivariateGaussian::finishSigma(int numParts, const GaussVector& m0, const GaussMatrix& S0, int mlMode,
                                               double beta0, double alpha0, double nu0) {
  const size_t n = static_cast<size_t>(numAnnotations);
  for (size_t j = 0; j < static_cast<size_t>(numParts); ++j) scatterSigma += partSigma[j];
  copyUpperToLower(scatterSigma);
  sigma += scatterSigma;
  sigma += S0;
  sigma += shrinkageSigma;
  // The mean moves towards the prior only now, after the scatter was taken around the data mean:
  // data weight 0.75, mean 4 and m0 = 0 give 3.
  for (size_t i = 0; i < n; ++i) mu(i) = dataWeight * mu(i) + priorWeight * m0(i);
  // In mode 0 the hyperparameters grow by the total weight and sigma stays an undivided sum, which
  // precomputeForVariationalBayes offsets through hp_a. Otherwise the whole sum, prior terms
  // included, is divided by probSum and the hyperparameters keep their values.
  if (mlMode == 0) {
    hp_a = nu0 + probSum;
    hp_b = beta0 + probSum;
    hp_lambda = alpha0 + probSum;
  } else {
    for (double& v : sigma.data()) v /= probSum;
  }
}

// The part count used to size the slots comes from the same formula forEachPart uses, so each k
// has a slot. Each parallel pass is waited for before its finish step, so the second pass reads a
// mean that no longer changes.
void BayesianMultivariateGaussian::maximizeGaussian(const std::vector<Datum*>& data,
                                                    const std::vector<double>& weights, const GaussVector& m0,
                                                    const GaussMatrix& S0, thread_coop* pool, double beta0,
                                                    double alpha0, double nu0, int partSize, int mlMode) {
  const int64_t n = static_cast<int64_t>(data.size());
  const int parts = numberOfParts(n, partSize);
  resetAccumulators(parts, mlMode);
  forEachPart(pool, n, partSize, [&](int k, int from, int to) {
    accumMu(data, weights, partMu[static_cast<size_t>(k)], partProbSum[static_cast<size_t>(k)], from, to);
  });
  finishMu(parts, m0, beta0);
  forEachPart(pool, n, partSize, [&](int k, int from, int to) {
    accumSigma(data, weights, mu, partSigma[static_cast<size_t>(k)], from, to);
  });
  finishSigma(parts, m0, S0, mlMode, beta0, alpha0, nu0);
}

// Serial estimate without any prior: values 1 and 3 with weight 1 each give mean 2 and variance (1
// + 1) / 2 = 1. It divides by the weight sum, floored so that zero weights do not divide by zero,
// and leaves the hyperparameters untouched.
void BayesianMultivariateGaussian::estimateFromWeights(const std::vector<Datum*>& data,
                                                       const std::vector<double>& weights) {
  const int n = numAnnotations;
  probSum = 0;
  zero(mu);
  for (size_t i = 0; i < data.size(); ++i) {
    const double w = weights[i];
    probSum += w;
    for (int j = 0; j < n; ++j) mu(j) += w * data[i]->x[static_cast<size_t>(j)];
  }
  probSum = std::max(probSum, 1e-10);
  for (int j = 0; j < n; ++j) mu(j) /= probSum;
  zero(sigma);
  zero(scatterSigma);
  std::vector<double> d(static_cast<size_t>(n));
  for (size_t i = 0; i < data.size(); ++i)
    if (n > 0) addScatter(data[i]->x.data(), mu.data().begin(), weights[i], n, d.data(), scatterSigma.data().begin());
  copyUpperToLower(scatterSigma);
  sigma += scatterSigma;
  for (double& v : sigma.data()) v /= probSum;
}

// Prepares evaluateDatumLog10 to return the expected log10 of weight times density under the
// variational posterior, without a 2 pi term. hp_a has to exceed n - 1 to keep each digamma
// argument positive: hp_a = 5 and n = 3 give 2.5, 2 and 1.5.
double BayesianMultivariateGaussian::precomputeForVariationalBayes(double sumHpLambda) {
  invertSigma();
  // Scaling follows a fresh inversion, so repeated calls do not compound it. In one dimension
  // sigma = 20 and hp_a = 10 give 10 / 20 = 0.5.
  for (double& v : cachedSigmaInverse.data()) v *= hp_a;
  setInverseRows();
  const int n = numAnnotations;
  double s = 0;
  for (int j = 0; j < n; ++j) s += digamma((hp_a - j) * 0.5);
  const double lnDet = logDeterminant(sigma, [](double v) { return std::log(v); }, kLnMinNormal);
  const double l = (s - lnDet + n * 0.6931471805599453) * 0.5;
  // Adds half the expected log determinant of the precision, the expected log mixture weight and
  // the penalty for an uncertain mean, all in natural logs; the division converts the sum to
  // log10, the unit evaluation works in.
  cachedDenomLog10 = (l + (digamma(hp_lambda) - digamma(sumHpLambda)) + (-n / (2 * hp_b))) / 2.302585092994046;
  return cachedDenomLog10;
}

// ------------------------------------------------------------ all components at once

void accumMuAll(const std::vector<Datum*>& data, const std::vector<std::vector<double>>& weights,
                std::vector<BayesianMultivariateGaussian*>& components, int from, int to, int part) {
  static TimerStats* const timer = getTimerStats("accumMu_compute");
  ScopedTimer t(timer);
  const size_t kCount = components.size();
  const size_t p = static_cast<size_t>(part);
  std::vector<double> sums(kCount, 0.0);
  std::vector<double*> out(kCount);
  // These pointers go straight into this part's slots, which must be sized beforehand and not
  // resized during the pass. The additions below build on the slot contents, so they rely on
  // resetAccumulators having zeroed them.
  for (size_t k = 0; k < kCount; ++k)
    out[k] = components[k]->numAnnotations > 0 ? components[k]->partMu[p].data().begin() : nullptr;
  for (int i = from; i < to; ++i) {
    const double* x = data[static_cast<size_t>(i)]->x.data();
    for (size_t k = 0; k < kCount; ++k) {
      const double w = weights[k][static_cast<size_t>(i)];
      sums[k] += w;
      double* v = out[k];
      for (int j = 0; j < components[k]->numAnnotations; ++j) v[j] += w * x[j];
    }
  }
  for (size_t k = 0; k < kCount; ++k) components[k]->partProbSum[p] += sums[k];
}

// Reads each datum once for all components, taking weights as [component][datum]. The components'
// means must be finished, since the deviations are taken from them.
void accumSigmaAll(const std::vector<Datum*>& data, const std::vector<std::vector<double>>& weights,
                   std::vector<BayesianMultivariateGaussian*>& components, int from, int to, int part) {
  static TimerStats* const timer = getTimerStats("accumSigma_compute");
  ScopedTimer t(timer);
  const size_t kCount = components.size();
  const size_t p = static_cast<size_t>(part);
  if (kCount == 0) return;
  // The first component's dimension sizes the matrices and the shared scratch d, so the components
  // must all have the same dimension.
  const int n = components[0]->numAnnotations;
  std::vector<GaussMatrix> scatter(kCount, GaussMatrix(static_cast<size_t>(n), static_cast<size_t>(n), 0.0));
  std::vector<double> d(static_cast<size_t>(n));
  if (n > 0) {
    for (int i = from; i < to; ++i) {
      const double* x = data[static_cast<size_t>(i)]->x.data();
      for (size_t k = 0; k < kCount; ++k)
        addScatter(x, components[k]->mu.data().begin(), weights[k][static_cast<size_t>(i)], n, d.data(),
                   scatter[k].data().begin());
    }
  }
  // Assignment replaces the slot, unlike the mean pass, which adds to it.
  for (size_t k = 0; k < kCount; ++k) components[k]->partSigma[p] = scatter[k];
}

// Same stages as maximizeGaussian, but each one completes for the whole set of components before
// the next begins, so the data is swept twice in total instead of twice per component.
void maximizeGaussians(const std::vector<Datum*>& data, const std::vector<std::vector<double>>& weights,
                       std::vector<BayesianMultivariateGaussian*>& components, const GaussVector& m0,
                       const GaussMatrix& S0, thread_coop* pool, double beta0, double alpha0, double nu0,
                       int partSize, int mlMode) {
  const int64_t n = static_cast<int64_t>(data.size());
  const int parts = numberOfParts(n, partSize);
  for (auto* g : components) g->resetAccumulators(parts, mlMode);
  forEachPart(pool, n, partSize,
              [&](int k, int from, int to) { accumMuAll(data, weights, components, from, to, k); });
  for (auto* g : components) g->finishMu(parts, m0, beta0);
  forEachPart(pool, n, partSize,
              [&](int k, int from, int to) { accumSigmaAll(data, weights, components, from, to, k); });
  for (auto* g : components) g->finishSigma(parts, m0, S0, mlMode, beta0, alpha0, nu0);
}

}  // namespace galvorin
