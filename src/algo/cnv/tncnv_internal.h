// TNcnv's engine and per-shard result, for this folder's files only.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "algo/cnv/allelic_fraction.h"
#include "algo/cnv/tncnv.h"
#include "algo/cnv/tncnv_models.h"

namespace galvorin {
class Read;

namespace cnv {

// The modellers' view of this run's allele-fraction data and fit.
class AllelicFractionView : public AlleleFractionData {
 public:
  explicit AllelicFractionView(AllelicFraction& af) : af_(af) {}
  void setSnpSegments(const std::vector<std::pair<int32_t, int32_t>>& ranges) override {
    std::vector<SiteRange> segments;
    segments.reserve(ranges.size());
    for (const auto& r : ranges)
      segments.push_back(SiteRange{static_cast<uint32_t>(r.first), static_cast<uint32_t>(r.second)});
    af_.setSegments(std::move(segments));
  }
  void fitModel() override { af_.fitAlleleFractionModel(); }
  double meanBias() const override { return af_.meanBias; }
  double biasVariance() const override { return af_.biasVariance; }
  double outlierProbability() const override { return af_.outlierProbability; }
  const std::vector<double>& segmentFractions() const override { return af_.segmentFractions; }
  void setSegmentFractions(const std::vector<double>& fractions) override { af_.segmentFractions = fractions; }
  double segmentLogLikelihood(size_t s, double meanBias, double biasVariance, double outlierProbability,
                              double f) const override {
    return af_.segmentLogLikelihood(s, meanBias, biasVariance, outlierProbability, f);
  }
  double totalLogLikelihood(double meanBias, double biasVariance, double outlierProbability) const override {
    return af_.totalLogLikelihood(meanBias, biasVariance, outlierProbability);
  }

 private:
  AllelicFraction& af_;
};

// The posterior-mode search of the modellers: a maximising Brent search.
double brentModeSearch(const std::function<double(double)>& objective, double lo, double hi, double start,
                       int32_t maxIterations, double relativeThreshold, double absoluteThreshold);

class TNcnv::Result : public Algo::Result {
 public:
  std::vector<HetSite> tumorHetSites;
  std::vector<HetSite> normalHetSites;
};

inline std::vector<HetSite>& resultNormalSites(TNcnv::Result& r) { return r.normalHetSites; }
inline std::vector<HetSite>& resultTumorSites(TNcnv::Result& r) { return r.tumorHetSites; }

// One per walker. Per step: the reference of the window, the positions inside targets
// (from the target cursor, which never moves backwards within a shard), base counts of
// both samples there, then the site test of each such position.
class TNcnv::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, TNcnv* algo);
  void beginShard() override;
  void process(Locus from, Locus to) override;
  Algo::Result* endShard() override;

 private:
  void countRead(Read& read, Locus from, Locus until, std::vector<BaseCounts>& counts);

  TNcnv* tn_;
  std::vector<char> reference_;
  uint32_t targetCursor_ = 0;
  std::string currentContig_;
  std::vector<BaseCounts> tumorCounts_;
  std::vector<BaseCounts> normalCounts_;
  std::vector<bool> marked_;
  std::vector<Read*> reads_;
  std::vector<HetSite> normalHetSites_;
  std::vector<HetSite> tumorHetSites_;
};

}  // namespace cnv
}  // namespace galvorin
