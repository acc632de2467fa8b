// GaussianMixtureModel: the variational-Bayes Gaussian mixture behind variant quality
// recalibration. VarCal builds a positive model (good training sites) and a negative
// one (the worst-scoring data); positive minus negative log10 likelihood plus the prior
// is the VQSLOD, and findCulprit names the annotation that drives it.
//
// Life of a model: construct; set `pool`; train (random means, k-means, random
// covariances, then E-step / M-step / weight update until the weights settle, and one
// maximum-likelihood pass); evaluateData, as often as wanted.
//
// Every pass over the data is split into chunks of `partsize` consecutive data, one
// pool task per chunk, awaited in chunk order; what crosses chunks is combined on the
// calling thread in chunk order, so the numbers do not depend on the thread count.
// The shared generator is only drawn on the calling thread: evaluation derives one
// generator per chunk from it (or, with `consistent`, runs the chunks in order on the
// calling thread with the shared generator itself).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/varcal/gaussian.h"
#include "algo/varcal/varcal.h"

namespace galvorin {

class Random48;
class thread_coop;

class GaussianMixtureModel {
 public:
  // random: the run's shared generator, not owned.
  GaussianMixtureModel(int numGaussians, int numAnnotations, const VarCal::Param& param, Random48* random);
  virtual ~GaussianMixtureModel();
  GaussianMixtureModel(const GaussianMixtureModel&) = delete;
  GaussianMixtureModel& operator=(const GaussianMixtureModel&) = delete;

  // Fits the model on the listed data's x. Throws std::invalid_argument for max_iter
  // below 1, and what the Gaussians throw ("Singular matrix", ...).
  void train(const std::vector<Datum*>& data);
  void initRandomModel(const std::vector<Datum*>& data, int iterations);
  void EStep(const std::vector<Datum*>& data);
  // The M-step over all Gaussians with the model's priors.
  void MStep(const std::vector<Datum*>& data);
  // New log10 mixture weights from the Gaussians' probSum; returns the summed change.
  double updateMixtureWeights();
  // Final maximum-likelihood pass on the last responsibilities, then regularisation.
  void evaluateModelParam(const std::vector<Datum*>& data);

  // Sets every datum's lod: the log10 likelihood, or (contrastive) prior + lod - the
  // log10 likelihood. A NaN likelihood clears `valid` and stops the evaluation.
  void evaluateData(const std::vector<Datum*>& data, bool contrastive);
  double evaluateDatum(Datum* datum, Random48* random) const;
  // The likelihood averaged over standard-normal draws of the missing annotations
  // (the draws stay in x).
  double evaluateDatumMarginalized(Datum* datum, Random48* random) const;
  // log10 likelihood of annotation a alone under the one-dimensional marginals; NaN
  // when it is missing.
  double marginalLog10(const Datum* datum, int a) const;

  bool isReady() const { return valid.load(std::memory_order_relaxed); }
  void dump(FILE* out) const;

  int32_t numGaussians;
  VarCal::Param param;
  GaussVector empiricalMu;
  GaussMatrix empiricalSigma;
  std::vector<BayesianMultivariateGaussian*> gaussians;  // owned
  std::vector<double> mixtureWeightLog10;
  std::vector<std::vector<double>> responsibilities;
  bool readyForEvaluation = false;
  std::atomic<bool> valid{true};
  Random48* random;
  thread_coop* pool = nullptr;

 private:
  void kmeansAssign(const std::vector<Datum*>& data);
  void kmeansUpdate(const std::vector<Datum*>& data);
  void forEachChunk(size_t n, const std::function<void(int, int, int)>& fn) const;
  void evaluateChunk(const std::vector<Datum*>& data, int from, int to, bool contrastive, Random48* random);
  int numAnnotations_;
};

// Sets each datum's culpritIndex: the annotation with the smallest difference of the
// one-annotation log10 likelihoods (positive minus negative), ignoring annotations
// missing in either; the lowest index on ties; -1 when there is none.
void findCulprit(const std::vector<Datum*>& data, const GaussianMixtureModel& positive,
                 const GaussianMixtureModel& negative);

// Four bytes of the given device (by default /dev/urandom) as a little-endian signed
// 32-bit seed; bytes that never arrived stay zero, after a perror line.
int32_t readUrandomSeed(const char* path = "/dev/urandom");

// The seed of evaluation chunk c derived from the shared generator's draw m.
int32_t chunkSeed(int32_t m, int c);

}  // namespace galvorin
