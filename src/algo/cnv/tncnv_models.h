// The Bayesian models of TNcnv over a list of combined segments, fitted by slice-
// sampling Markov chains, the merging of neighbours whose posteriors agree, and the
// three output tables.
//
// CopyRatioModeller: a mean log2 copy ratio per segment, one shared variance, and
// outlier targets (uniform over the value range) at an outlier probability.
// AllelicFractionModeller: a minor-allele fraction per segment and three global
// allelic-bias parameters, with the likelihoods of the SNP data behind
// AlleleFractionData. ACNVModeller owns both and reseeds the generator before each
// chain, so a fit of the same segments and data repeats exactly.
//
// Single-threaded; every object here belongs to one finishing run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/cnv/combined_segment.h"
#include "algo/cnv/tncnv_sampling.h"
#include "base/random48.h"

namespace galvorin {
namespace cnv {

// One combined segment: [start, end) on its contig (0-based), the targets
// [firstTarget, endTarget) as indexes into the copy-ratio signal, and the SNP sites
// [firstSnp, endSnp) as indexes into the allele-fraction data's sites.
struct ModelSegment {
  std::string contig;
  uint32_t start = 0;
  uint32_t end = 0;
  int32_t firstTarget = 0;
  int32_t endTarget = 0;
  int32_t firstSnp = 0;
  int32_t endSnp = 0;
  int32_t numTargets() const { return endTarget - firstTarget; }
  int32_t numSnps() const { return endSnp - firstSnp; }
};

// The modellers' view of a combined segment (its ranges of -1, -1 read as empty).
ModelSegment toModelSegment(const CombinedSegment& c);

// The left segment extended to the right one's end, with the union of both index
// ranges (an empty range does not widen the other).
ModelSegment mergeSegments(const ModelSegment& left, const ModelSegment& right);

// The allele-fraction data and its likelihoods as the modellers need them.
class AlleleFractionData {
 public:
  virtual ~AlleleFractionData() = default;
  // One SNP segment per range [first, end) of site indexes, in order.
  virtual void setSnpSegments(const std::vector<std::pair<int32_t, int32_t>>& ranges) = 0;
  // The maximum-likelihood fit of the three global parameters and segment fractions.
  virtual void fitModel() = 0;
  virtual double meanBias() const = 0;
  virtual double biasVariance() const = 0;
  virtual double outlierProbability() const = 0;
  virtual const std::vector<double>& segmentFractions() const = 0;
  virtual void setSegmentFractions(const std::vector<double>& fractions) = 0;
  // Natural-log likelihood of SNP segment s at minor fraction f.
  virtual double segmentLogLikelihood(size_t s, double meanBias, double biasVariance, double outlierProbability,
                                      double f) const = 0;
  // Sum over SNP segments at the current segment fractions.
  virtual double totalLogLikelihood(double meanBias, double biasVariance, double outlierProbability) const = 0;
};

class CopyRatioModeller {
 public:
  virtual ~CopyRatioModeller() = default;

  // `signal` holds the value of every target; a segment's values are
  // signal[firstTarget .. endTarget - 1]. Throws std::invalid_argument when no
  // segment has two values (no variance to start from).
  void initialize(const std::vector<ModelSegment>& segments, const std::vector<double>& signal);
  // numSamples - 1 iterations; those from numBurnin on are kept.
  void runChain(Random48& g, int32_t numSamples, int32_t numBurnin);
  std::vector<PosteriorSummary> segmentSummaries(double alpha, const ModeSearch& maximise) const;

  // Segments with fewer than two values, left out of the initial variance.
  const std::vector<size_t>& segmentsWithoutVariance() const { return noVariance_; }

  std::vector<double> segmentMeans;
  std::vector<std::vector<bool>> outlierIndicators;
  double variance = 0;
  double outlierProbability = 0;
  std::vector<std::vector<double>> meanSamples;
  std::vector<std::vector<std::vector<bool>>> indicatorSamples;
  std::vector<double> varianceSamples;
  std::vector<double> outlierProbabilitySamples;

  double initialVariance = 0;
  double varianceWidth = 0;
  double minValue = 0;
  double maxValue = 0;
  double meanWidth = 0;
  double logOutlierDensity = 0;
  int32_t numTargets = 0;

 private:
  double logVarianceDensity(double v) const;
  double logMeanDensity(size_t s, double m) const;

  std::vector<ModelSegment> segments_;
  std::vector<std::vector<double>> targetValues_;
  std::vector<size_t> noVariance_;
};

class AllelicFractionModeller {
 public:
  virtual ~AllelicFractionModeller() = default;

  // Fits the data by maximum likelihood and starts the chain there; `data` is not
  // owned and must outlive the modeller's use.
  void initialize(const std::vector<ModelSegment>& segments, AlleleFractionData* data);
  void runChain(Random48& g, int32_t numSamples, int32_t numBurnin);
  std::vector<PosteriorSummary> segmentSummaries(double alpha, const ModeSearch& maximise) const;

  double meanBias = 0;
  double biasVariance = 0;
  double outlierProbability = 0;
  std::vector<double> minorFractions;
  std::vector<double> meanBiasSamples;
  std::vector<double> biasVarianceSamples;
  std::vector<double> outlierProbabilitySamples;
  std::vector<std::vector<double>> minorFractionSamples;
  double meanBiasWidth = 0;
  double biasVarianceWidth = 0;
  double outlierProbabilityWidth = 0;
  std::vector<double> minorFractionWidths;

 private:
  std::vector<ModelSegment> segments_;
  AlleleFractionData* data_ = nullptr;
};

class ACNVModeller {
 public:
  // `data` and `signal` are not owned. `maximise` finds the posterior modes.
  ACNVModeller(AlleleFractionData* data, std::vector<ModelSegment> segments, const std::vector<double>* signal,
               int32_t numCopyRatioSamples, int32_t numCopyRatioBurnin, int32_t numAlleleFractionSamples,
               int32_t numAlleleFractionBurnin, ModeSearch maximise);
  virtual ~ACNVModeller() = default;

  // Both chains afresh from the current segments, each from the fixed seed; then the
  // per-segment summaries. Throws the summaries' errors when nothing is kept.
  void fit();
  // One left-to-right pass merging same-contig neighbours whose copy-ratio and
  // allele-fraction summaries are both similar.
  void mergeSimilarSegments(double copyRatioThresh, double alleleFractionThresh);
  // prefix.seg, prefix.af.param, prefix.cr.param. All summaries are computed before
  // any file is opened, and all three files are opened before any is written.
  void writeOutputs(const std::string& prefix, const std::string& sampleName) const;

  const std::vector<ModelSegment>& segments() const { return segments_; }
  const std::vector<PosteriorSummary>& copyRatioSummaries() const { return copyRatioSummaries_; }
  const std::vector<PosteriorSummary>& alleleFractionSummaries() const { return alleleFractionSummaries_; }
  const CopyRatioModeller& copyRatio() const { return copyRatio_; }
  const AllelicFractionModeller& alleleFraction() const { return alleleFraction_; }

 private:
  std::vector<ModelSegment> segments_;
  AlleleFractionData* data_;
  const std::vector<double>* signal_;
  Random48 generator_;
  int32_t numCopyRatioSamples_, numCopyRatioBurnin_, numAlleleFractionSamples_, numAlleleFractionBurnin_;
  ModeSearch maximise_;
  std::vector<PosteriorSummary> copyRatioSummaries_;
  std::vector<PosteriorSummary> alleleFractionSummaries_;
  CopyRatioModeller copyRatio_;
  AllelicFractionModeller alleleFraction_;
};

// Similarity of two posterior summaries under a threshold: a NaN mode is similar to
// anything; otherwise the modes differ by less than T interval widths of either.
bool similarSummaries(const PosteriorSummary& a, const PosteriorSummary& b, double threshold);
// Precision-weighted combination (intervals read as +-1 sd); deciles stay a's.
PosteriorSummary combineSummaries(const PosteriorSummary& a, const PosteriorSummary& b);
// The merge pass over parallel lists (one summary of each kind per segment); never
// across contigs, and a merged segment is compared again with the next.
void mergeSimilarSegments(std::vector<ModelSegment>& segments, std::vector<PosteriorSummary>& copyRatio,
                          std::vector<PosteriorSummary>& alleleFraction, double copyRatioThresh,
                          double alleleFractionThresh);

// The first fit, then up to segmentMergingIter merge passes with refits (every
// resampleAfterIterations passes, and a final one), progress lines to `debug` when it
// is not null.
void fitAndMergeSegments(ACNVModeller& modeller, int32_t segmentMergingIter, int32_t resampleAfterIterations,
                         double copyRatioThresh, double alleleFractionThresh, FILE* debug);

}  // namespace cnv
}  // namespace galvorin
