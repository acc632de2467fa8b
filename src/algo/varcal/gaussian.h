// The components of the recalibration's mixture models: a multivariate normal over the
// n annotation values of a Datum (MultivariateGaussian) and its variational-Bayes form
// with hyper-parameters and per-part accumulators (BayesianMultivariateGaussian).
//
// Densities are log10. Matrices are dense n x n row-major (uBLAS); LAPACK receives
// that storage as it is, so with uplo "L" it factors what is the row-major upper
// triangle (the same symmetric matrix either way).
//
// A component is prepared once (precomputeForEvaluation for plain maximum-likelihood
// scoring, precomputeForVariationalBayes for the E-step) and then scores any number of
// data, from many threads at once, through evaluateDatumLog10, which only reads.
//
// Failures of the inverse throw std::runtime_error "Singular matrix" (no Cholesky
// factor) or "Failed matricx inverse" (the inverse itself failed).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include <boost/numeric/ublas/matrix.hpp>
#include <boost/numeric/ublas/vector.hpp>

#include "algo/varcal/varcal.h"

namespace galvorin {

class Random48;
class thread_coop;

using GaussVector = boost::numeric::ublas::vector<double>;
using GaussMatrix = boost::numeric::ublas::matrix<double, boost::numeric::ublas::row_major>;

// log10(2 pi), -0.5 log10(e), and the log10 / ln of the smallest normal double: the
// floor taken for a determinant whose factorisation failed.
constexpr double kLog10TwoPi = 0.798179868358115;
constexpr double kMinusHalfLog10E = -0.21714724095162588;
constexpr double kLog10MinNormal = -307.6526555685888;
constexpr double kLnMinNormal = -708.3964185322641;

// Mirrors the upper triangle of a square matrix into its lower one.
void copyUpperToLower(GaussMatrix& m);

class MultivariateGaussian {
 public:
  explicit MultivariateGaussian(int n);
  virtual ~MultivariateGaussian() = default;

  // mu[i] = 8 * nextDouble - 4, in order.
  void initRandomMu(Random48* random);
  // sigma = L * L^T with L lower triangular, drawn column by column (a double, then a
  // sign bit, per entry): magnitudes in [0.55, 1.8).
  void initRandomSigma(Random48* random);
  double distanceFromMeanSquared(const double* x) const;
  // cachedSigmaInverse = sigma^-1 (sigma itself and the row pointers untouched).
  void invertSigma();
  // log10 of the normal density's constant for covariance sigma; a sigma that has no
  // Cholesky factor prints a line and takes the smallest normal double as determinant.
  double denominatorLog10() const;
  // Prepares plain scoring: inverse, row pointers, constant; returns the constant.
  double precomputeForEvaluation();
  // cachedDenomLog10 - 0.5 log10(e) * d^T M d with d = x - mu and M the matrix the
  // last preparation left behind the row pointers. Reads only; allocates nothing for
  // n up to kStackDims.
  double evaluateDatumLog10(const Datum* datum) const;

  static constexpr int kStackDims = 64;

  int32_t numAnnotations;
  GaussVector mu;
  GaussMatrix sigma;
  GaussMatrix cachedSigmaInverse;
  std::vector<const double*> sigmaInverseRows;
  double cachedDenomLog10 = 0.0;

 protected:
  void setInverseRows();
};

class BayesianMultivariateGaussian : public MultivariateGaussian {
 public:
  BayesianMultivariateGaussian(int n, double shrinkage, double dirichlet, double prior_counts);

  // Adds eps to the diagonal until sigma has a Cholesky factor (at most n times), then
  // inverts it; a component without weight first becomes eps * I. True when a
  // factorisation succeeded.
  bool ensurePositiveDefinite(double eps);
  // The component as text: hyper-parameters with the LU determinant, the mean, sigma.
  void dump(FILE* out, const char* prefix) const;

  // The maximisation over parts of the data (see gaussian.cpp for the sums).
  void resetAccumulators(int numParts, int mlMode);
  void accumMu(const std::vector<Datum*>& data, const std::vector<double>& weights, GaussVector& partSumOut,
               double& weightSumOut, int from, int to) const;
  void finishMu(int numParts, const GaussVector& m0, double beta0);
  void accumSigma(const std::vector<Datum*>& data, const std::vector<double>& weights, const GaussVector& mean,
                  GaussMatrix& partScatterOut, int from, int to) const;
  void finishSigma(int numParts, const GaussVector& m0, const GaussMatrix& S0, int mlMode, double beta0,
                   double alpha0, double nu0);
  void maximizeGaussian(const std::vector<Datum*>& data, const std::vector<double>& weights, const GaussVector& m0,
                        const GaussMatrix& S0, thread_coop* pool, double beta0, double alpha0, double nu0,
                        int partSize, int mlMode);
  // A plain weighted mean and covariance on the calling thread; hyper-parameters kept.
  void estimateFromWeights(const std::vector<Datum*>& data, const std::vector<double>& weights);
  // Prepares variational scoring (M = hp_a * sigma^-1) and returns the expected log
  // density constant in log10; sumHpLambda is the mixture's sum of hp_lambda.
  double precomputeForVariationalBayes(double sumHpLambda);

  double probSum = 0.0;
  double hp_a;
  double hp_b;
  double hp_lambda;
  GaussMatrix shrinkageSigma;
  GaussMatrix scatterSigma;
  double dataWeight = 0.0;
  double priorWeight = 0.0;
  std::vector<double> partProbSum;
  std::vector<GaussVector> partMu;
  std::vector<GaussMatrix> partSigma;
};

// The number of parts of n data in parts of partSize: (n - 1) / partSize + 1,
// truncating, so n = 0 gives one empty part unless partSize is 1.
int numberOfParts(int64_t n, int partSize);

void accumMuAll(const std::vector<Datum*>& data, const std::vector<std::vector<double>>& weights,
                std::vector<BayesianMultivariateGaussian*>& components, int from, int to, int part);
void accumSigmaAll(const std::vector<Datum*>& data, const std::vector<std::vector<double>>& weights,
                   std::vector<BayesianMultivariateGaussian*>& components, int from, int to, int part);
void maximizeGaussians(const std::vector<Datum*>& data, const std::vector<std::vector<double>>& weights,
                       std::vector<BayesianMultivariateGaussian*>& components, const GaussVector& m0,
                       const GaussMatrix& S0, thread_coop* pool, double beta0, double alpha0, double nu0,
                       int partSize, int mlMode);

// Runs fn(part, from, to) for each part of n data, as pool tasks awaited in part order
// or, without a pool, one after another; the first exception in part order reaches the
// caller after every part has ended.
void forEachPart(thread_coop* pool, int64_t n, int partSize, const std::function<void(int, int, int)>& fn);

}  // namespace galvorin
