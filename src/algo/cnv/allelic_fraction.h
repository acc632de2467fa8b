// The tumor's heterozygous SNP sites and the allele-fraction model over them.
//
// At a het site the reads show the alt allele with probability f / (f + (1 - f) λ):
// f is the alt allele's fraction (the minor fraction of the site's SNP segment, or one
// minus it), λ an allelic bias that favours the reference and follows a gamma
// distribution of mean μ and variance σ², and a site is an outlier (alt fraction
// uniform on [0, 1]) with probability π. The model's likelihoods are approximations
// used only for maximising (no binomial coefficients).
//
// AllelicFraction holds the sites grouped by contig, the SNP segments as site index
// ranges [start, end) over that list, and the fitted parameters. It is used by one
// thread, the one finishing a TNcnv run; its optimiser is its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "algo/cnv/brent_optimizer.h"
#include "algo/cnv/target_weight_matrix.h"
#include "base/random48.h"

namespace galvorin {
namespace cnv {

// One het site of one sample: 0-based position, the reference letter's count and the
// count of the other A/C/G/T reads.
struct HetSite {
  std::string contig;
  uint32_t position = 0;
  int32_t refCount = 0;
  int32_t altCount = 0;
  bool operator==(const HetSite& o) const {
    return contig == o.contig && position == o.position && refCount == o.refCount && altCount == o.altCount;
  }
};

// Site indexes [start, end) of one SNP segment.
struct SiteRange {
  uint32_t start = 0;
  uint32_t end = 0;
};

// ln of the likelihood of alt/ref reads at bias λ and alt fraction f, the minor allele
// being either one (a two-way log-sum).
double siteLogLikelihood(int32_t alt, int32_t ref, double bias, double f);
// The same with λ integrated out against Gamma(alpha, beta) by a Laplace-type
// approximation at the integrand's mode. Arguments are not range-checked: NaN and
// infinities propagate.
double hetLogLikelihood(int32_t alt, int32_t ref, double alpha, double beta, double f);

// The tumor het-site file: tab-separated contig, 1-based position, ref count, alt
// count; a "CONTIG" header line and "#" lines skipped. Throws std::invalid_argument
// naming the file when it cannot be opened, std::runtime_error naming the file and
// the line for an ill-formed line (fewer than four fields, a position or count that
// is not a number or out of range, a position of 0).
std::vector<HetSite> readTumorHetFile(const std::string& path);

class AllelicFraction {
 public:
  AllelicFraction() = default;
  virtual ~AllelicFraction() = default;

  // The sites as the caller has them (every contig in one run, in reference order).
  void setInputSites(std::vector<HetSite> sites) { inputSites_ = std::move(sites); }
  // Reorders the input sites by contig name in byte order (chr10 before chr2), the
  // order inside a contig kept, into sites().
  void groupSitesByContig();
  // Names the site targets, resets the optimiser, fills the per-site fraction cache
  // at the cache bias and restarts the coin.
  void prepareSites();
  // The tie-breaking coin of segment merging: the run's own generator, restarted by
  // prepareSites() at the state of seed 42, so every run tosses the same sequence.
  bool coin() { return coin_.nextBoolean(); }

  const std::vector<HetSite>& sites() const { return sites_; }
  const std::vector<std::string>& contigRuns() const { return contigRuns_; }
  // "contig_position" (0-based) of every site, in site order.
  const std::vector<std::string>& siteTargetNames() const { return siteTargetNames_; }
  // One-base targets [position, position + 1) named as above, one per site in site
  // order, for segmenting per-site signals; valid until the sites change.
  const std::vector<const CnvTarget*>& siteTargets() const { return siteTargetPointers_; }

  // The SNP segments as site ranges over sites().
  void setSegments(std::vector<SiteRange> segments) { segments_ = std::move(segments); }
  const std::vector<SiteRange>& segments() const { return segments_; }

  // One segmentation of a per-site signal (sites() order) into site ranges, contig by
  // contig; the copy-number segmentation in a run, anything in a test.
  using Segmenter = std::function<std::vector<SiteRange>(const std::vector<double>& signal)>;
  // One pass: the site fractions at the current mean bias, segmented.
  void segmentSitesOnce(const Segmenter& segmenter);
  // Passes with a model refit between them, until a pass repeats the breakpoints of any
  // earlier pass (then one more pass is made) or `maximum` passes are done (a maximum
  // below 1 does nothing). Returns the number of passes.
  int segmentSites(int32_t maximum, const Segmenter& segmenter);
  // A directory for the per-pass debug dumps ("segmentation_signal" and "segments"
  // files under fresh names), or empty for none.
  void setDumpDirectory(std::string dir) { dumpDirectory_ = std::move(dir); }

  double segmentLogLikelihood(size_t segment, double meanBias, double biasVariance, double outlierProbability,
                              double f) const;
  double totalLogLikelihood(double meanBias, double biasVariance, double outlierProbability) const;
  // The maximising minor fraction of every site in [0, 0.5] at this bias (from the
  // cache when the bias is the cache's within 1e-8).
  std::vector<double> estimateSiteFractions(double bias) const;
  double fitMeanBias() const;
  double fitBiasVariance() const;
  double fitOutlierProbability() const;
  std::vector<double> fitSegmentFractions() const;
  void initialSegmentFractions();
  // The whole fit from fixed starting values: alternately the three global parameters
  // and the segment fractions, until the log-likelihood moves by less than 0.5 (at
  // least two and at most 50 rounds). Returns the number of rounds.
  int fitAlleleFractionModel();

  double meanBias = 1.0;
  double biasVariance = 0.1;
  double outlierProbability = 0.01;
  double cacheBias = 1.0;
  std::vector<double> siteFractionCache;
  std::vector<double> segmentFractions;

 private:
  BrentOptimizer optimizer_;
  Random48 coin_{42};
  std::vector<HetSite> sites_;
  std::vector<HetSite> inputSites_;
  std::vector<std::string> contigRuns_;
  std::vector<std::string> sortedContigs_;
  std::vector<std::string> siteTargetNames_;
  std::vector<CnvTarget> siteTargets_;
  std::vector<const CnvTarget*> siteTargetPointers_;
  std::vector<SiteRange> segments_;
  std::string dumpDirectory_;
  // Per site of sites(), the likelihood terms that depend on the counts only:
  // lnGamma(alt + 1), lnGamma(ref + 1), lnGamma(alt + ref + 2). Filled with the sites;
  // when it does not match them, segmentLogLikelihood() computes the terms itself.
  struct SiteCountTerms {
    double lnGammaAlt1;
    double lnGammaRef1;
    double lnGammaDepth2;
  };
  std::vector<SiteCountTerms> siteCountTerms_;
};

}  // namespace cnv
}  // namespace galvorin
