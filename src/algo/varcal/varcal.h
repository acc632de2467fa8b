// VarCal's shared records: the parameter record every mixture model copies, and the
// per-record data the models train on and score.
//
// The algorithm itself (options, data collection, training pipeline, outputs) joins
// class VarCal here; the statistics below it (gaussian.h, gaussian_mixture.h) need only
// these records.
#pragma once

#include <cstdint>
#include <vector>

#include "base/random48.h"

namespace galvorin {

class MultivariateGaussian;

// The recalibration's generator under the name its callers know it by: the
// java.util.Random sequence, step for step.
namespace JavaUtil {
using Random = Random48;
}

class VarCal {
 public:
  // The variational-Bayes mixture's parameters, filled from the options of the same
  // names; a model keeps a whole copy taken when it is built.
  struct Param {
    double shrinkage = 1.0;
    double dirichlet = 0.001;
    double prior_counts = 20.0;
    double max_mq = 0.0;
    int32_t max_gaussians = -1;  // chosen by variant type after parsing
    int32_t max_neg_gaussians = 2;
    int32_t kmeans_iter = 100;
    int32_t max_iter = 150;
    int32_t min_iter = 2;
    int32_t min_training_variants = 1000;
    int32_t iter_for_marginal = 20;
    int32_t iter_for_marginal_mode = 0;
    double std_thresh = 10.0;
    double prob_tol = 0.002;
    double min_accept_lod = -2000.0;
    double bad_lod_thresh = -5.0;
    int32_t consistent = 0;
    int32_t partsize = 131072;
    int32_t debug = 0;
  };
};

// What a mixture model reads and writes of one record.
struct Datum {
  Datum() = default;
  Datum(const Datum&) = default;
  Datum& operator=(const Datum&) = default;
  virtual ~Datum() = default;

  // Resizes the annotation values (new values 0.0) and the missing flags (new flags
  // true) to n.
  virtual void setNumAnnotations(int n) {
    x.resize(static_cast<size_t>(n), 0.0);
    missing.resize(static_cast<size_t>(n), true);
  }

  double prior = 2.0;  // Phred while collecting, log10 odds once the shard ends
  double lod = 0.0;    // the score (VQSLOD once both models have run)
  int32_t culpritIndex = -1;  // the worst annotation, -1 for none
  std::vector<double> x;      // annotation values in annotation-list order; NaN = missing
  // One flag per annotation, true = missing. An empty vector means "look at x": an
  // annotation is then missing where its value is NaN.
  std::vector<bool> missing;
  // k-means scratch: the Gaussian the datum belongs to, null for none.
  const MultivariateGaussian* assignment = nullptr;
};

struct VariantDatum : Datum {
  bool known = false;
  bool truth = false;
  bool training = false;
  bool bad = false;
  bool ti = false;   // a single-ALT SNP whose change is a transition
  bool snp = false;  // a single-ALT SNP
  bool outlier = false;
  bool aggregate = false;
  int32_t consensusCount = 0;
  int16_t variantType = 0;  // 1 SNP, 2 indel, 4 MNP
  int16_t altCount = 0;
  double qual = 0.0;
  uint32_t position = 0;  // 0-based start
  int32_t refLength = 0;
  int32_t contig = -1;  // index in the reference contig list, -1 when absent
};

}  // namespace galvorin
