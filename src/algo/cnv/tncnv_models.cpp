/*
 * Fits copy ratio and allele fraction per segment by Markov chain sampling and joins neighbouring
 * segments whose posteriors agree. ACNVModeller::fit() hands the SNP ranges to the allele-fraction
 * data, initialises both modellers, runs their chains and condenses the kept samples into a
 * summary per segment. fitAndMergeSegments() alternates fits with merges and ends on a fit,
 * because writeOutputs() works from the samples and needs them to match the current segments. Both
 * chains draw from one generator, so the order of the draws is part of the result.
 */
#include "algo/cnv/tncnv_models.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <boost/math/special_functions/beta.hpp>

#include "base/error_catalog.h"
#include "base/logger.h"
#include "base/logmath.h"
#include "base/run_files.h"

namespace galvorin {
namespace cnv {

namespace {

const Logger& modelLogger() {
  static const Logger logger("TNcnv");
  return logger;
}

// Marks a segment without data of one kind: its mean or minor fraction is NaN in the samples, and
// similarSummaries() and combineSummaries() test for a NaN mode.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLog10E = 0.43429448190325182765;  // log10(e)

// The s-th value of every kept sample vector, in the order kept.
template <class Samples>
std::vector<PosteriorSummary> summariesPerSegment(size_t numSegments, const Samples& kept, double alpha,
                                                  const ModeSearch& maximise) {
  std::vector<PosteriorSummary> out;
  out.reserve(numSegments);
  // The samples are stored sample first and segment second, so this buffer gathers one segment's
  // column at a time. With 50 kept samples and 3 segments, posteriorSummary() is called three
  // times with 50 values.
  std::vector<double> values(kept.size());
  for (size_t s = 0; s < numSegments; ++s) {
    for (size_t i = 0; i < kept.size(); ++i) values[i] = kept[i][s];
    out.push_back(posteriorSummary(values, alpha, maximise));
  }
  return out;
}

}  // namespace

// A segment with no targets or no SNPs keeps the default range of ModelSegment, so the indices of
// an empty CombinedSegment range are not carried over.
ModelSegment toModelSegment(const CombinedSegment& c) {
  ModelSegment m;
  m.contig = c.contig;
  m.start = c.start;
  m.end = c.end;
  if (c.targetCount > 0) m.firstTarget = c.firstTarget, m.endTarget = c.endTarget;
  if (c.snpCount > 0) m.firstSnp = c.firstSnp, m.endSnp = c.endSnp;
  return m;
}

// left must come directly before right on the same contig, since the end is taken from right
// without a comparison. Target ranges 3-7 and 7-9 become 3-9.
ModelSegment mergeSegments(const ModelSegment& left, const ModelSegment& right) {
  auto unite = [](int32_t& first, int32_t& end, int32_t otherFirst, int32_t otherEnd) {
    if (otherEnd <= otherFirst) return;
    // An empty range is replaced, not widened: its indices are placeholders, and taking their
    // minimum could pull in items that belong to neither segment.
    if (end <= first) {
      first = otherFirst;
      end = otherEnd;
      return;
    }
    first = std::min(first, otherFirst);
    end = std::max(end, otherEnd);
  };
  ModelSegment m = left;
  m.end = right.end;
  unite(m.firstTarget, m.endTarget, right.firstTarget, right.endTarget);
  unite(m.firstSnp, m.endSnp, right.firstSnp, right.endSnp);
  return m;
}

// ---------------------------------------------------------------- copy ratio

void CopyRatioModeller::initialize(const std::vector<ModelSegment>& segments, const std::vector<double>& signal) {
  // fit() calls this again on the same object after merging, so all that an earlier chain left,
  // including its samples, is dropped first.
  segments_ = segments;
  outlierIndicators.clear();
  targetValues_.clear();
  meanSamples.clear();
  indicatorSamples.clear();
  varianceSamples.clear();
  outlierProbabilitySamples.clear();
  noVariance_.clear();
  minValue = 2147483647.0;
  maxValue = -2147483647.0;
  numTargets = 0;

  segmentMeans.assign(segments_.size(), kNaN);
  double varianceSum = 0;
  size_t withVariance = 0;
  for (size_t s = 0; s < segments_.size(); ++s) {
    const ModelSegment& seg = segments_[s];
    std::vector<double> values;
    if (seg.numTargets() > 0) {
      // The bounds are checked before any iterator is formed, the negative case first because the
      // cast to size_t would hide a sign.
      if (seg.firstTarget < 0 || static_cast<size_t>(seg.endTarget) > signal.size())
        throw std::invalid_argument("TNcnv: segment targets outside the copy-ratio values.");
      values.assign(signal.begin() + seg.firstTarget, signal.begin() + seg.endTarget);
    }
    double sum = 0;
    for (double x : values) {
      ++numTargets;
      minValue = std::min(minValue, x);
      maxValue = std::max(maxValue, x);
      sum += x;
    }
    const double n = static_cast<double>(values.size());
    // For a segment without targets this is 0 / 0, which gives NaN; runChain() keeps such a mean
    // NaN.
    const double mean = sum / n;
    segmentMeans[s] = mean;
    if (values.size() >= 2) {
      double sq = 0, dev = 0;
      for (double x : values) {
        sq += (x - mean) * (x - mean);
        dev += x - mean;
      }
      // dev would be 0 in exact arithmetic; subtracting dev * dev / n removes the rounding error
      // of the mean. Values 1 and 3 give mean 2, sq 2, dev 0 and a variance of 2.
      varianceSum += (sq - dev * dev / n) / (n - 1);
      ++withVariance;
    } else {
      noVariance_.push_back(s);
    }
    // Empty segments get an entry too, so that index s means the same segment in the flags, the
    // values and the means.
    outlierIndicators.emplace_back(values.size(), false);
    targetValues_.push_back(std::move(values));
  }
  // A segment with fewer than two values has no sample variance; counting it would
  // make the whole chain NaN, so the shared variance starts from the others.
  if (withVariance == 0)
    throw std::invalid_argument(
        "TNcnv: no segment has two or more target values, so the copy-ratio variance cannot be estimated.");
  for (size_t s : noVariance_)
    modelLogger().warn("Segment %s:%u-%u has %d target value(s); it is left out of the initial copy-ratio variance.",
                       segments_[s].contig.c_str(), segments_[s].start, segments_[s].end, segments_[s].numTargets());
  // The segments weigh the same whatever their target count: variances of 0.04 and 0.02 start the
  // chain at 0.03.
  initialVariance = varianceSum / withVariance;
  const double S = static_cast<double>(segments_.size());
  // These are step widths for the slice sampler. With 4 segments, 100 targets and a variance of
  // 0.02, varianceWidth is sqrt(0.0004) / 10 = 0.002 and meanWidth is sqrt(0.0008), about 0.028,
  // the standard error of a mean over 25 targets, the average segment.
  varianceWidth = std::sqrt(2 * initialVariance / numTargets) / 10;
  meanWidth = std::sqrt(S * initialVariance / numTargets);
  // Outliers are modelled as uniform over the observed range, so with values spanning 4 units the
  // log density is -log(4), about -1.386.
  logOutlierDensity = -std::log(maxValue - minValue);
  variance = initialVariance;
  outlierProbability = 0.05;
}

// Gaussian log likelihood of the targets not flagged as outliers, as a function of the variance.
// The constant term with 2 pi is left out, since it shifts the density equally for every v. A
// segment without targets adds nothing, so its NaN mean does not reach the total.
double CopyRatioModeller::logVarianceDensity(double v) const {
  const double halfLogV = 0.5 * std::log(v);
  double total = 0;
  for (size_t s = 0; s < targetValues_.size(); ++s) {
    const std::vector<double>& values = targetValues_[s];
    const std::vector<bool>& outlier = outlierIndicators[s];
    const double m = segmentMeans[s];
    for (size_t i = 0; i < values.size(); ++i) {
      if (outlier[i]) continue;
      const double d = values[i] - m;
      total += -d * d / (2 * v) - halfLogV;
    }
  }
  return total;
}

// The variance is fixed while m varies, so its log term can be dropped here too. If all targets of
// the segment are flagged, the density is flat and just the limits passed by runChain() confine
// the draw.
double CopyRatioModeller::logMeanDensity(size_t s, double m) const {
  const std::vector<double>& values = targetValues_[s];
  const std::vector<bool>& outlier = outlierIndicators[s];
  double total = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (outlier[i]) continue;
    const double d = values[i] - m;
    total += -d * d / (2 * variance);
  }
  return total;
}

// Each sweep draws the variance, the outlier probability, the segment means and the outlier flags
// in turn, each given the latest values of the others. The initial state counts as sample 0, so
// numSamples = 100 with numBurnin = 50 runs 99 sweeps and keeps those numbered 50 to 99.
void CopyRatioModeller::runChain(Random48& g, int32_t numSamples, int32_t numBurnin) {
  for (int32_t i = 1; i < numSamples; ++i) {
    // The lower limit stays above zero because the density divides by v and takes its logarithm.
    variance = sliceSample(
        g, [this](double v) { return logVarianceDensity(v); }, 1e-10, 10, variance, varianceWidth);

    int64_t outliers = 0;
    for (const std::vector<bool>& bits : outlierIndicators) outliers += std::count(bits.begin(), bits.end(), true);
    // Draws from the beta posterior by inverting its distribution function at a uniform number.
    // The prior Beta(5, 95) has mean 0.05, the starting value; 10 outliers among 900 targets give
    // Beta(15, 985) with mean 0.015.
    outlierProbability = boost::math::ibeta_inv(5.0 + outliers, 95.0 + numTargets - outliers, g.nextDouble());

    for (size_t s = 0; s < segments_.size(); ++s) {
      // An empty segment takes no random numbers, so it does not shift the draws of the segments
      // after it.
      segmentMeans[s] = targetValues_[s].empty()
                            ? kNaN
                            : sliceSample(
                                  g, [this, s](double m) { return logMeanDensity(s, m); }, minValue, maxValue,
                                  segmentMeans[s], meanWidth);
    }

    const double logOutlier = (std::log(outlierProbability) + logOutlierDensity) * kLog10E;
    // Here the 2 pi term matters, unlike in the densities above, because the inlier density is
    // weighed against the outlier density. Both are turned into log10 for normalizeLog10().
    const double logInlierBase = std::log(1 - outlierProbability) - 0.5 * std::log(2 * M_PI * variance);
    for (size_t s = 0; s < segments_.size(); ++s) {
      const std::vector<double>& values = targetValues_[s];
      std::vector<bool>& bits = outlierIndicators[s];
      for (size_t k = 0; k < values.size(); ++k) {
        const double d = values[k] - segmentMeans[s];
        double p[2] = {logOutlier, (logInlierBase - d * d / (2 * variance)) * kLog10E};
        normalizeLog10(p, p + 2);
        // After normalising, p[0] is the outlier's share, so a target with p[0] = 0.3 is flagged
        // in about 30% of draws. One random number is used per target, whatever the outcome.
        bits[k] = p[0] > g.nextDouble();
      }
    }

    if (i >= numBurnin) {
      varianceSamples.push_back(variance);
      outlierProbabilitySamples.push_back(outlierProbability);
      meanSamples.push_back(segmentMeans);
      indicatorSamples.push_back(outlierIndicators);
    }
  }
}

std::vector<PosteriorSummary> CopyRatioModeller::segmentSummaries(double alpha, const ModeSearch& maximise) const {
  if (segments_.empty()) return {};
  return summariesPerSegment(segments_.size(), meanSamples, alpha, maximise);
}

// ---------------------------------------------------------------- allele fraction

void AllelicFractionModeller::initialize(const std::vector<ModelSegment>& segments, AlleleFractionData* data) {
  segments_ = segments;
  data_ = data;
  // The fit has to run before the getters below, which return its results; these become the
  // chain's starting point. data is borrowed and must stay alive through runChain().
  data_->fitModel();
  meanBias = data_->meanBias();
  biasVariance = data_->biasVariance();
  outlierProbability = data_->outlierProbability();
  minorFractions = data_->segmentFractions();

  AlleleFractionData& d = *data_;
  // Each width is measured around the fitted value of one parameter while the others stay at
  // theirs, so all of them must be set before this.
  meanBiasWidth = estimateSliceWidth([&](double x) { return d.totalLogLikelihood(x, biasVariance, outlierProbability); },
                                     meanBias);
  biasVarianceWidth = estimateSliceWidth(
      [&](double x) { return d.totalLogLikelihood(meanBias, x, outlierProbability); }, biasVariance);
  outlierProbabilityWidth = estimateSliceWidth(
      [&](double x) { return d.totalLogLikelihood(meanBias, biasVariance, x); }, outlierProbability);
  minorFractionWidths.assign(minorFractions.size(), 0);
  for (size_t s = 0; s < minorFractions.size(); ++s)
    minorFractionWidths[s] = estimateSliceWidth(
        [&](double f) { return d.segmentLogLikelihood(s, meanBias, biasVariance, outlierProbability, f); },
        minorFractions[s]);

  meanBiasSamples.clear();
  biasVarianceSamples.clear();
  outlierProbabilitySamples.clear();
  minorFractionSamples.clear();
}

// Follows the sweep and burn-in scheme of the copy-ratio chain, but keeps no outlier flags: the
// outlier probability goes straight into the likelihood. numSamples = 200 with numBurnin = 100
// keeps 100 samples.
void AllelicFractionModeller::runChain(Random48& g, int32_t numSamples, int32_t numBurnin) {
  AlleleFractionData& d = *data_;
  std::vector<double> next(minorFractions.size());
  for (int32_t i = 1; i < numSamples; ++i) {
    meanBias = sliceSample(
        g, [&](double x) { return d.totalLogLikelihood(x, biasVariance, outlierProbability); }, 0, 5, meanBias,
        meanBiasWidth);
    biasVariance = sliceSample(
        g, [&](double x) { return d.totalLogLikelihood(meanBias, x, outlierProbability); }, 0, 1, biasVariance,
        biasVarianceWidth);
    outlierProbability = sliceSample(
        g, [&](double x) { return d.totalLogLikelihood(meanBias, biasVariance, x); }, 0, 0.1, outlierProbability,
        outlierProbabilityWidth);
    for (size_t s = 0; s < minorFractions.size(); ++s) {
      // The number of fractions comes from the data object, not from segments_, hence the bounds
      // check before the SNP count is read. A segment without SNPs becomes NaN and uses no random
      // numbers.
      next[s] = (s < segments_.size() && segments_[s].numSnps() <= 0)
                    ? kNaN
                    : sliceSample(
                          g,
                          [&](double f) { return d.segmentLogLikelihood(s, meanBias, biasVariance, outlierProbability, f); },
                          0, 0.5, minorFractions[s], minorFractionWidths[s]);
    }
    minorFractions = next;
    // totalLogLikelihood() takes no fractions as arguments, so the data object must hold the new
    // ones before the next sweep draws the shared parameters.
    d.setSegmentFractions(minorFractions);
    if (i >= numBurnin) {
      meanBiasSamples.push_back(meanBias);
      biasVarianceSamples.push_back(biasVariance);
      outlierProbabilitySamples.push_back(outlierProbability);
      minorFractionSamples.push_back(minorFractions);
    }
  }
}

std::vector<PosteriorSummary> AllelicFractionModeller::segmentSummaries(double alpha,
                                                                        const ModeSearch& maximise) const {
  // The samples are indexed by segment, so the data object must have supplied at least one
  // fraction per segment.
  if (segments_.empty()) return {};
  return summariesPerSegment(segments_.size(), minorFractionSamples, alpha, maximise);
}

// ---------------------------------------------------------------- the joint modeller

ACNVModeller::ACNVModeller(AlleleFractionData* data, std::vector<ModelSegment> segments,
                           const std::vector<double>* signal, int32_t numCopyRatioSamples, int32_t numCopyRatioBurnin,
                           int32_t numAlleleFractionSamples, int32_t numAlleleFractionBurnin, ModeSearch maximise)
    : segments_(std::move(segments)),
      data_(data),
      signal_(signal),
      numCopyRatioSamples_(numCopyRatioSamples),
      numCopyRatioBurnin_(numCopyRatioBurnin),
      numAlleleFractionSamples_(numAlleleFractionSamples),
      numAlleleFractionBurnin_(numAlleleFractionBurnin),
      maximise_(std::move(maximise)) {}

void ACNVModeller::fit() {
  std::vector<std::pair<int32_t, int32_t>> ranges;
  ranges.reserve(segments_.size());
  // Segments without SNPs get a range as well, so that segment s of the data object remains
  // segment s here.
  for (const ModelSegment& s : segments_) ranges.emplace_back(s.firstSnp, s.endSnp);
  data_->setSnpSegments(ranges);

  // Seed 42 scrambled by the multiplier: the state 0x5DEECE647 for both chains.
  generator_.setSeed(42);
  copyRatio_.initialize(segments_, *signal_);
  alleleFraction_.initialize(segments_, data_);
  copyRatio_.runChain(generator_, numCopyRatioSamples_, numCopyRatioBurnin_);
  // Seeding again makes the allele-fraction chain independent of how many random numbers the
  // copy-ratio chain used.
  generator_.setSeed(42);
  alleleFraction_.runChain(generator_, numAlleleFractionSamples_, numAlleleFractionBurnin_);
  copyRatioSummaries_ = copyRatio_.segmentSummaries(0.05, maximise_);
  alleleFractionSummaries_ = alleleFraction_.segmentSummaries(0.05, maximise_);
}

bool similarSummaries(const PosteriorSummary& a, const PosteriorSummary& b, double threshold) {
  if (std::isnan(a.mode) || std::isnan(b.mode)) return true;
  const double d = std::fabs(a.mode - b.mode);
  return d < threshold * (a.upper - a.lower) || d < threshold * (b.upper - b.lower);
}

// Weights each mode by the inverse square of its half interval, as if that were a standard
// deviation. Modes 1.0 +/- 0.1 and 1.3 +/- 0.2 have weights 100 and 25, giving 1.06 +/- 0.089. If
// one mode is NaN, the other summary is taken unchanged.
PosteriorSummary combineSummaries(const PosteriorSummary& a, const PosteriorSummary& b) {
  if (std::isnan(a.mode)) return std::isnan(b.mode) ? a : b;
  if (std::isnan(b.mode)) return a;
  const double sa = (a.upper - a.lower) / 2, sb = (b.upper - b.lower) / 2;
  const double w = 1 / (1 / (sa * sa) + 1 / (sb * sb));
  PosteriorSummary out = a;
  out.mode = (b.mode / (sb * sb) + a.mode / (sa * sa)) * w;
  out.lower = out.mode - std::sqrt(w);
  out.upper = out.mode + std::sqrt(w);
  return out;
}

// One greedy pass from left to right that keeps the three lists parallel. The segments must be in
// genome order, because only neighbours in the list are compared.
void mergeSimilarSegments(std::vector<ModelSegment>& segments, std::vector<PosteriorSummary>& copyRatio,
                          std::vector<PosteriorSummary>& alleleFraction, double copyRatioThresh,
                          double alleleFractionThresh) {
  if (segments.empty()) return;
  if (copyRatio.size() != segments.size() || alleleFraction.size() != segments.size())
    throw std::logic_error("TNcnv: one posterior summary of each kind per segment is needed for merging.");
  std::vector<ModelSegment> segs{segments[0]};
  std::vector<PosteriorSummary> cr{copyRatio[0]}, af{alleleFraction[0]};
  for (size_t i = 1; i < segments.size(); ++i) {
    const ModelSegment& s = segments[i];
    // The comparison uses the combined summary of everything joined so far, not that of the
    // previous input segment, so a run of segments can collapse in one pass.
    if (s.contig == segs.back().contig && similarSummaries(cr.back(), copyRatio[i], copyRatioThresh) &&
        similarSummaries(af.back(), alleleFraction[i], alleleFractionThresh)) {
      segs.back() = mergeSegments(segs.back(), s);
      cr.back() = combineSummaries(cr.back(), copyRatio[i]);
      af.back() = combineSummaries(af.back(), alleleFraction[i]);
    } else {
      segs.push_back(s);
      cr.push_back(copyRatio[i]);
      af.push_back(alleleFraction[i]);
    }
  }
  segments = std::move(segs);
  copyRatio = std::move(cr);
  alleleFraction = std::move(af);
}

// The cnv:: prefix is needed because this member hides the free function of the same name.
// Afterwards the summaries fit the merged segments, but the samples in both modellers still belong
// to the old list until fit() runs again.
void ACNVModeller::mergeSimilarSegments(double copyRatioThresh, double alleleFractionThresh) {
  cnv::mergeSimilarSegments(segments_, copyRatioSummaries_, alleleFractionSummaries_, copyRatioThresh,
                            alleleFractionThresh);
}

namespace {

// Writes twelve values, three plus nine deciles, without a trailing tab; the caller adds the
// separator or the line end.
void printSummaryValues(FILE* f, const PosteriorSummary& p) {
  std::fprintf(f, "%.8f\t%.8f\t%.8f\t", p.mode, p.lower, p.upper);
  for (int k = 0; k < 9; ++k) std::fprintf(f, k < 8 ? "%.8f\t" : "%.8f", p.deciles[k]);
}

void closeChecked(FILE* f, const std::string& path) {
  // The stream's error flag is sticky, so one test here covers all the unchecked prints before it.
  // errno is saved before fclose() can change it, with EIO standing in when it is 0.
  const bool writeFailed = std::ferror(f) != 0;
  const int err = writeFailed ? (errno ? errno : EIO) : 0;
  if (std::fclose(f) != 0 || writeFailed)
    throw std::runtime_error(
        formatError("Failed to close file %s: %s\n", path.c_str(), std::strerror(writeFailed ? err : errno)));
}

}  // namespace

void ACNVModeller::writeOutputs(const std::string& prefix, const std::string& sampleName) const {
  const PosteriorSummary afBiasVariance = posteriorSummary(alleleFraction_.biasVarianceSamples, 0.05, maximise_);
  const PosteriorSummary afMeanBias = posteriorSummary(alleleFraction_.meanBiasSamples, 0.05, maximise_);
  const PosteriorSummary afOutlier = posteriorSummary(alleleFraction_.outlierProbabilitySamples, 0.05, maximise_);
  const std::vector<PosteriorSummary> afSegments = alleleFraction_.segmentSummaries(0.05, maximise_);
  const PosteriorSummary crOutlier = posteriorSummary(copyRatio_.outlierProbabilitySamples, 0.05, maximise_);
  const std::vector<PosteriorSummary> crSegments = copyRatio_.segmentSummaries(0.05, maximise_);
  const PosteriorSummary crVariance = posteriorSummary(copyRatio_.varianceSamples, 0.05, maximise_);
  // A merge without a later fit() leaves samples for a longer segment list. Checking before any
  // file is opened means no output is touched in that case.
  if (crSegments.size() != segments_.size() || afSegments.size() != segments_.size())
    throw std::logic_error("TNcnv: the last fit does not match the current segments.");

  const std::string paths[3] = {prefix + ".seg", prefix + ".af.param", prefix + ".cr.param"};
  // Under temporary names, renamed together once all three are written.
  OutputFile outs[3];
  FILE* files[3] = {nullptr, nullptr, nullptr};
  for (int k = 0; k < 3; ++k) {
    try {
      outs[k] = OutputFile(paths[k]);
      files[k] = openWriteStream(outs[k].writePath(), "w");
    } catch (const std::runtime_error&) {
      files[k] = nullptr;
    }
    if (!files[k]) {
      // Exceptions from opening were turned into a null stream above, so this one path closes the
      // files already open for both kinds of failure.
      for (int j = 0; j < k; ++j) std::fclose(files[j]);
      throw std::runtime_error("Failed to open file " + paths[k]);
    }
  }
  // Once a close fails the remaining files are still closed before the error leaves.
  auto closeRest = [&](int from) {
    for (int j = from; j < 3; ++j) std::fclose(files[j]);
  };

  FILE* seg = files[0];
  std::fputs("Sample\tChromosome\tStart\tEnd\tNum_Targets\tNum_SNPs\tSegment_Mean_Post_Mode\tSegment_Mean_Post_Lo\t"
             "Segment_Mean_Post_Hi\t",
             seg);
  // These headings must keep the column order of printSummaryValues(): mode, lower, upper, then
  // the deciles.
  for (int p = 10; p <= 90; p += 10) std::fprintf(seg, "Segment_Mean_Post_%d\t", p);
  std::fputs("MAF_Post_Mode\tMAF_Post_Lo\tMAF_Post_Hi\t", seg);
  for (int p = 10; p <= 90; p += 10) std::fprintf(seg, p < 90 ? "MAF_Post_%d\t" : "MAF_Post_%d", p);
  std::fputc('\n', seg);
  for (size_t s = 0; s < segments_.size(); ++s) {
    const ModelSegment& m = segments_[s];
    std::fprintf(seg, "%s\t%s\t%u\t%u\t", sampleName.c_str(), m.contig.c_str(), m.start, m.end);
    std::fprintf(seg, "%d\t%d\t", m.numTargets(), m.numSnps());
    printSummaryValues(seg, crSegments[s]);
    std::fputc('\t', seg);
    printSummaryValues(seg, afSegments[s]);
    std::fputc('\n', seg);
  }
  try {
    closeChecked(seg, paths[0]);
  } catch (...) {
    // closeChecked() has closed its own file even when it throws, so closing resumes with the next
    // one.
    closeRest(1);
    throw;
  }

  auto writeParamFile = [](FILE* f, const std::vector<std::pair<const char*, const PosteriorSummary*>>& rows) {
    std::fputs("Parameter\tPost_Mode\tPost_Lo\tPost_Hi", f);
    for (int p = 10; p <= 90; p += 10) std::fprintf(f, "\tPost_%d", p);
    std::fputc('\n', f);
    for (const auto& row : rows) {
      std::fprintf(f, "%s\t", row.first);
      printSummaryValues(f, *row.second);
      std::fputc('\n', f);
    }
  };
  writeParamFile(files[1], {{"MEAN_BIAS", &afMeanBias}, {"BIAS_VARIANCE", &afBiasVariance},
                            {"OUTLIER_PROBABILITY", &afOutlier}});
  try {
    closeChecked(files[1], paths[1]);
  } catch (...) {
    closeRest(2);
    throw;
  }
  writeParamFile(files[2], {{"VARIANCE", &crVariance}, {"OUTLIER_PROBABILITY", &crOutlier}});
  // No other stream is open by now, so a failure can simply propagate; commit() is then not
  // reached for any of the three files.
  closeChecked(files[2], paths[2]);
  for (OutputFile& out : outs) out.commit();
}

// With segmentMergingIter = 2 and resampleAfterIterations = 1 this runs at most fit, merge, fit,
// merge, fit. With segmentMergingIter = 0 just the first fit runs.
void fitAndMergeSegments(ACNVModeller& modeller, int32_t segmentMergingIter, int32_t resampleAfterIterations,
                         double copyRatioThresh, double alleleFractionThresh, FILE* debug) {
  modeller.fit();
  for (int32_t i = 1; i <= segmentMergingIter; ++i) {
    const size_t before = modeller.segments().size();
    modeller.mergeSimilarSegments(copyRatioThresh, alleleFractionThresh);
    const size_t after = modeller.segments().size();
    if (debug)
      std::fprintf(debug, "Iteration %d: before merging: %u segments, after merging: %u segments.\n", i,
                   static_cast<unsigned>(before), static_cast<unsigned>(after));
    // A fit is still needed when nothing merged in this round: with resampleAfterIterations = 0, a
    // first round from 10 to 8 segments and a second that stays at 8 leave samples for 10, which
    // writeOutputs() would reject.
    if (after == before) {
      if (debug) std::fputs("Number of segments have converged. \nPerforming final model fitting.\n", debug);
      modeller.fit();
      return;
    }
    if (i == segmentMergingIter) {
      if (debug) std::fputs("Performing final model fitting.\n", debug);
      modeller.fit();
      return;
    }
    // Zero means no fit between rounds, and testing it first also avoids a division by zero. The
    // next round then compares the combined summaries instead of fresh ones.
    if (resampleAfterIterations != 0 && i % resampleAfterIterations == 0) modeller.fit();
  }
}

}  // namespace cnv
}  // namespace galvorin
