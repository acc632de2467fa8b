#include "algo/metrics/wgs_metrics.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "algo/algo.h"
#include "algo/metrics/metric_text_file.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/random48.h"
#include "base/timers.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"
#include "readdata/reference/interval.h"

namespace galvorin {

const int kWgsThresholds[kWgsThresholdCount] = {1, 5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 80, 90, 100};

// ------------------------------------------------------------------ statistics

void WgsCoverageStats::clear() {
  *this = WgsCoverageStats();
}

namespace {

void addHistogram(std::vector<int64_t>& into, const std::vector<int64_t>& from) {
  if (into.size() < from.size()) into.resize(from.size(), 0);
  for (size_t i = 0; i < from.size(); ++i) into[i] += from[i];
}

void countAt(std::vector<int64_t>& h, size_t index) {
  if (h.size() <= index) h.resize(index + 1, 0);
  ++h[index];
}

// The value at rank r (from 1) of a histogram given as ascending (key, count) pairs.
template <typename Pairs>
double atRank(const Pairs& pairs, int64_t r) {
  int64_t seen = 0;
  for (const auto& kc : pairs) {
    seen += kc.second;
    if (seen >= r) return static_cast<double>(kc.first);
  }
  return 0;
}

}  // namespace

void WgsCoverageStats::add(const WgsCoverageStats& o) {
  territory += o.territory;
  excMapq += o.excMapq;
  excDupe += o.excDupe;
  excUnpaired += o.excUnpaired;
  excBaseq += o.excBaseq;
  excOverlap += o.excOverlap;
  excCapped += o.excCapped;
  for (int t = 0; t < kWgsThresholdCount; ++t) pctAtLeast[t] += o.pctAtLeast[t];
  addHistogram(baseQualityHistogram, o.baseQualityHistogram);
  addHistogram(unfilteredDepthHistogram, o.unfilteredDepthHistogram);
  addHistogram(depthHistogram, o.depthHistogram);
}

void WgsCoverageStats::finalize(const WgsMetricsParam& param) {
  double bases = 0;  // high-quality bases counted, at most the cap per position
  int64_t n = 0;
  for (size_t k = 0; k < depthHistogram.size(); ++k) {
    bases += static_cast<double>(k) * static_cast<double>(depthHistogram[k]);
    n += depthHistogram[k];
  }
  const double excluded = excMapq + excDupe + excUnpaired + excBaseq + excOverlap + excCapped;
  const double all = bases + excluded;
  if (territory == 0) {
    // Nothing was walked, yet excluded reads may have been seen: their counts are
    // still shown as fractions, never as raw counts.
    const double f = all > 0 ? 1 / all : 0;
    excTotal = excluded * f;
    excMapq *= f, excDupe *= f, excUnpaired *= f, excBaseq *= f, excOverlap *= f, excCapped *= f;
    return;
  }
  const double dn = static_cast<double>(n);
  meanCoverage = bases / dn;
  double squares = 0;
  for (size_t k = 0; k < depthHistogram.size(); ++k) {
    const double d = static_cast<double>(k) - meanCoverage;
    squares += static_cast<double>(depthHistogram[k]) * d * d;
  }
  sdCoverage = std::sqrt(squares / (dn - 1));

  std::vector<std::pair<size_t, int64_t>> depths;
  for (size_t k = 0; k < depthHistogram.size(); ++k) depths.emplace_back(k, depthHistogram[k]);
  const bool odd = n % 2 == 1;
  const int64_t lowRank = odd ? (n + 1) / 2 : n / 2;
  const int64_t highRank = odd ? lowRank : n / 2 + 1;
  medianCoverage = (atRank(depths, lowRank) + atRank(depths, highRank)) / 2;

  std::map<double, int64_t> deviations;
  for (size_t k = 0; k < depthHistogram.size(); ++k)
    deviations[std::fabs(static_cast<double>(k) - medianCoverage)] += depthHistogram[k];
  if (n == 1) {
    madCoverage = deviations.begin()->first;
  } else {
    madCoverage = (std::trunc(atRank(deviations, lowRank)) + std::trunc(atRank(deviations, highRank))) / 2;
  }

  excTotal = excluded / all;
  excMapq /= all, excDupe /= all, excUnpaired /= all, excBaseq /= all, excOverlap /= all, excCapped /= all;
  for (double& p : pctAtLeast) p /= static_cast<double>(territory);

  int64_t q = 0, u = 0;
  for (int64_t c : baseQualityHistogram) q += c;
  for (int64_t c : unfilteredDepthHistogram) u += c;
  if (q == 0 || u == 0) return;
  std::vector<double> qd, dd;
  for (int64_t c : baseQualityHistogram) qd.push_back(static_cast<double>(c) / static_cast<double>(q));
  for (int64_t c : unfilteredDepthHistogram) dd.push_back(static_cast<double>(c) / static_cast<double>(u));
  hetSnpSensitivity = estimateHetSensitivity(qd, dd, param.sample_size, 3.0);
  hetSnpQ = std::round(-10 * std::log10(1 - hetSnpSensitivity));
}

std::string formatGeneral5(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.5g", v);
  return text;
}

std::string WgsCoverageStats::table(bool withBaseQualities) const {
  std::string out =
      "GENOME_TERRITORY\tMEAN_COVERAGE\tSD_COVERAGE\tMEDIAN_COVERAGE\tMAD_COVERAGE\tPCT_EXC_MAPQ\tPCT_EXC_DUPE\t"
      "PCT_EXC_UNPAIRED\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\tPCT_EXC_CAPPED\tPCT_EXC_TOTAL\tPCT_1X\tPCT_5X\tPCT_10X\t"
      "PCT_15X\tPCT_20X\tPCT_25X\tPCT_30X\tPCT_40X\tPCT_50X\tPCT_60X\tPCT_70X\tPCT_80X\tPCT_90X\tPCT_100X\t"
      "HET_SNP_SENSITIVITY\tHET_SNP_Q\t\n";
  out += std::to_string(territory) + '\t';
  std::vector<double> values{meanCoverage, sdCoverage, medianCoverage, madCoverage, excMapq,  excDupe,
                             excUnpaired,  excBaseq,   excOverlap,     excCapped,   excTotal};
  values.insert(values.end(), pctAtLeast, pctAtLeast + kWgsThresholdCount);
  values.push_back(hetSnpSensitivity);
  values.push_back(hetSnpQ);
  for (double v : values) out += formatGeneral5(v) + '\t';
  out += "\n\n";
  out += withBaseQualities ? "coverage\thigh_quality_coverage_count\tunfiltered_baseq_count\t\n"
                           : "coverage\thigh_quality_coverage_count\t\n";
  for (size_t i = 0; i < depthHistogram.size(); ++i) {
    out += std::to_string(i) + '\t' + std::to_string(depthHistogram[i]);
    if (withBaseQualities)
      out += '\t' + std::to_string(i < baseQualityHistogram.size() ? baseQualityHistogram[i] : 0);
    out += '\n';
  }
  return out;
}

// ------------------------------------------------------------------ sensitivity model

namespace {

// Rejection sampling of quality indexes by weight; gives up after 600 attempts.
class QualitySampler {
 public:
  explicit QualitySampler(const std::vector<double>& q) : weights_(q) {
    double m = 0;
    for (double v : q) m = std::max(m, v);
    for (double& w : weights_) w /= m;
  }
  int draw(Random48& random) const {
    const double size = static_cast<double>(weights_.size());
    for (int attempt = 0; attempt < 600; ++attempt) {
      const size_t i = static_cast<size_t>(random.nextDouble() * size);
      if (weights_[i] > random.nextDouble()) return static_cast<int>(i);
    }
    return 0;
  }

 private:
  std::vector<double> weights_;
};

}  // namespace

double estimateHetSensitivity(const std::vector<double>& qualities, const std::vector<double>& depths, int samples,
                              double logOdds) {
  if (samples <= 0 || depths.empty() || qualities.empty()) return 0;
  const size_t n = std::min<size_t>(depths.size(), 1001);
  const size_t s = static_cast<size_t>(samples);
  const QualitySampler sampler(qualities);
  Random48 random(51);
  // sums[k * s + t]: the sum of the first k qualities of trial t.
  std::vector<int32_t> sums(n * s);
  for (size_t t = 0; t < s; ++t) {
    int32_t sum = 0;
    for (size_t k = 0; k < n; ++k) {
      sums[k * s + t] = sum;
      sum += sampler.draw(random);
    }
  }
  std::vector<double> thresholds(n);
  for (size_t k = 0; k < n; ++k) thresholds[k] = (static_cast<double>(k) * 0.3010299956639812 + logOdds) * 10;
  // detect[k * n + d]: the fraction of trials whose k alternate qualities reach the
  // threshold of depth d.
  std::vector<double> detect(n * n, 0.0);
  for (size_t k = 0; k < n; ++k) {
    int32_t* row = &sums[k * s];
    std::sort(row, row + s);
    size_t i = 0, j = 0;
    while (i < n && j < s) {
      if (thresholds[i] > row[j]) {
        ++j;
      } else {
        detect[k * n + i] = static_cast<double>(s - j) / static_cast<double>(s);
        ++i;
      }
    }
  }
  double result = 0;
  std::vector<double> previous, binomial;
  for (size_t d = 0; d < n; ++d) {
    // binomial[k]: the chance of k alternate reads among d at a heterozygous site.
    if (d == 0) {
      binomial = {1.0};
    } else if (d == 1) {
      binomial = {0.5, 0.5};
    } else {
      binomial.assign(d + 1, 0.0);
      binomial[0] = std::pow(0.5, static_cast<double>(d));
      for (size_t j = 1; j < d; ++j) binomial[j] = (0.5 * static_cast<double>(d) / static_cast<double>(j)) * previous[j - 1];
      binomial[d] = binomial[0];
    }
    for (size_t k = 0; k <= d; ++k) result += binomial[k] * depths[d] * detect[k * n + d];
    previous.swap(binomial);
  }
  return result;
}

// ------------------------------------------------------------------ algorithm

namespace {

TimerStats* fetchRefTimer() {
  static TimerStats* const t = getTimerStats("fetch_ref");
  return t;
}
TimerStats* fetchTimer() {
  static TimerStats* const t = getTimerStats("fetch");
  return t;
}
TimerStats* overlapTimer() {
  static TimerStats* const t = getTimerStats("find_overlaps");
  return t;
}

class WgsMetricsAlgo : public Algo {
 public:
  class Engine;
  class Result : public Algo::Result {
   public:
    WgsCoverageStats stats;
  };

  WgsMetricsAlgo(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    static const OptionDescriptor kOptions[] = {
        {"min_map_qual", required_argument, 0, "Minimum read mapping quality (default: 20)"},
        {"min_base_qual", required_argument, 0, "Minimum base quality (default: 20)"},
        // The blank is part of the name, so the listing shows it; --coverage_cap is
        // taken as its unambiguous abbreviation.
        {"coverage_cap ", required_argument, 0, "Maximum coverage limit for histogram"},
        {"include_unpaired", required_argument, 0,
         "Count unpaired reads, and paired reads with one end\nunmapped (default: false)"},
        {"base_qual_histogram", required_argument, 0, "Report base quality histogram (default:false)"},
        {"sample_size", required_argument, 0,
         "Sample Size used for Theoretical Het Sensitivity\nsampling (default: 10000)"},
        {nullptr, 0, 0, nullptr},
    };
    OptionSet options(kOptions);
    if (helpMode()) {
      fprintf(stderr,
              "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s \\\n"
              "         wgs_metrics.txt\n\n",
              name_.c_str(), name_.c_str());
      options.printHelp(stderr, "Options for %s:\n", name_.c_str());
      return;
    }
    param_.reset(new WgsMetricsParam);
    const std::string header = metricsHeaderLine(context_, argc, argv);
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      if (c != 0) throw std::invalid_argument(name_ + ": invalid option" + std::string(1, static_cast<char>(c)));
      const std::string option = kOptions[index].name;
      const char* value = optarg ? optarg : "";
      if (option == "min_map_qual") {
        param_->min_map_qual = static_cast<int32_t>(std::strtol(value, nullptr, 10));
      } else if (option == "min_base_qual") {
        param_->min_base_qual = static_cast<int32_t>(std::strtol(value, nullptr, 10));
      } else if (option == "coverage_cap ") {
        param_->coverage_cap = static_cast<int32_t>(std::strtol(value, nullptr, 10));
      } else if (option == "sample_size") {
        param_->sample_size = static_cast<int32_t>(std::strtol(value, nullptr, 10));
      } else {
        bool& flag = option == "include_unpaired" ? param_->include_unpaired : param_->base_qual_histogram;
        if (!std::strcmp(value, "true")) {
          flag = true;
        } else if (!std::strcmp(value, "false")) {
          flag = false;
        } else {
          throw std::invalid_argument(name_ + ": set true or false for argument " + option);
        }
      }
    }
    if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
    if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
    const std::string path = argv[optind];
    if (param_->coverage_cap < 1) throw std::invalid_argument(name_ + ": coverage_cap should be a positive number");
    const bool ref = context_ && context_->reference;
    const bool bam = context_ && context_->cache;
    if (!ref && !bam) throw std::invalid_argument(formatError("%s: Missing reference and bam input", name_.c_str()));
    if (!ref) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
    if (!bam) throw std::invalid_argument(formatError("%s: Missing bam input", name_.c_str()));
    if (!output_.open(path))
      throw std::invalid_argument(name_ + ": failed to create output file " + path + ": " + std::strerror(errno));
    std::fprintf(output_.stream(), "%s\n", header.c_str());
    stats_.baseQualityHistogram.assign(127, 0);
    stats_.unfilteredDepthHistogram.assign(static_cast<size_t>(param_->coverage_cap) + 1, 0);
    stats_.depthHistogram.assign(static_cast<size_t>(param_->coverage_cap) + 1, 0);
  }

  std::vector<std::string> outputFiles() const override {
    if (!output_.isOpen()) return {};
    return {output_.path()};
  }

  void merge(const Shard&, Algo::Result* result, int) override {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (r) stats_.add(r->stats);
  }

  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;

  void finish() override {
    if (!output_.isOpen()) return;
    stats_.finalize(*param_);
    const std::string text = stats_.table(param_->base_qual_histogram);
    std::fwrite(text.data(), 1, text.size(), output_.stream());
    if (!output_.close())
      throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", name_.c_str(),
                                           output_.path().c_str(), std::strerror(errno)));
    output_.commit();
  }

  const WgsMetricsParam& param() const { return *param_; }

 private:
  std::unique_ptr<WgsMetricsParam> param_;
  MetricTextFile output_;
  WgsCoverageStats stats_;
};

class WgsMetricsAlgo::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, WgsMetricsAlgo* algo) : Algo::Engine(walkerContext, algo), param_(algo->param()) {}

  void beginShard() override {
    Algo::Engine::beginShard();
    stats_.clear();
    const Shard& shard = context_->shard;
    hasInterval_ = shard.interval != nullptr;
    intervalStart_ = hasInterval_ ? shard.interval->start : 0;
    lowerBoundAtStart_ = hasInterval_ ? previousIntervalEnd(context_->intervals, shard.contig, intervalStart_) : 0;
  }

  void process(Locus from, Locus to) override;

  Algo::Result* endShard() override {
    auto* r = new Result;
    r->stats = stats_;
    return r;
  }

 private:
  static bool realBase(char b) { return b != 'N' && b != 'n' && b != '.'; }

  // Bases of the aligned elements (M, = and X) over the whole alignment.
  static double alignedLength(const Read& r) {
    CigarCursor c;
    beginCigarWalk(r, c, r.pos, r.end, cigarkind::SNP);
    double n = 0;
    while (nextCigarEvent(r, c)) n += c.refEnd - c.refStart;
    return n;
  }

  // Calls f(offset in the step, read offset) for every aligned base of `r` in
  // [from, until) (within the step) that lies on a real reference base.
  template <typename F>
  void forAlignedBases(const Read& r, Locus from, Locus until, F&& f) const {
    CigarCursor c;
    beginCigarWalk(r, c, from, until, cigarkind::SNP);
    while (nextCigarEvent(r, c)) {
      uint32_t off = c.readStart;
      for (uint32_t p = c.refStart; p < c.refEnd; ++p, ++off)
        if (realBase(refBases_[p - stepFrom_])) f(p - stepFrom_, off);
    }
  }

  // Adds the good bases of `r` into `depth` (indexed from `origin`); the others are
  // excluded for their quality.
  void countGoodBases(Read& r, Locus from, Locus until, Locus origin, std::vector<uint32_t>& depth) {
    const char* bases = r.getBases();
    const uint8_t* quals = r.getQuals();
    const int minQual = param_.min_base_qual;
    forAlignedBases(r, from, until, [&](uint32_t p, uint32_t off) {
      const int q = quals[off];
      if (q > 2 && bases[off] != 'N' && q >= minQual) {
        ++depth[p + stepFrom_ - origin];
      } else {
        stats_.excBaseq += 1;
      }
    });
  }

  const WgsMetricsParam& param_;
  WgsCoverageStats stats_;
  std::vector<char> refBases_;
  Locus stepFrom_ = 0;  // reference position of refBases_[0]
  std::vector<Read*> reads_, kept_;
  std::vector<uint32_t> unfiltered_, depth_, groupDepth_;
  std::unordered_map<std::string_view, uint32_t> groupOf_;
  std::vector<std::vector<Read*>> groups_;
  Locus intervalStart_ = 0;
  Locus lowerBoundAtStart_ = 0;
  bool hasInterval_ = false;
};

void WgsMetricsAlgo::Engine::process(Locus from, Locus to) {
  start = to;
  if (!context_->reference || !context_->cache || to <= from) return;
  refBases_.resize(to - from);
  int fetched;
  {
    ScopedTimer t(fetchRefTimer());
    fetched = context_->reference->fetch(context_->shard.contig, from, to, refBases_.data());
  }
  if (fetched <= 0) return;
  const uint32_t m = static_cast<uint32_t>(fetched);
  stepFrom_ = from;
  const Locus until = from + m;
  reads_.clear();
  {
    ScopedTimer t(fetchTimer());
    context_->cache->getReads(from, until, bamflag::kUnmapped | bamflag::kSecondary | bamflag::kQcFail, reads_);
  }
  // Reads that started before this bound were judged by an earlier step.
  const Locus bound = (hasInterval_ && from == intervalStart_) ? lowerBoundAtStart_ : from;

  kept_.clear();
  for (Read* r : reads_) {
    const bool fresh = r->pos >= bound;
    double* reason = nullptr;
    if (static_cast<int>(r->mapq) < param_.min_map_qual) {
      reason = &stats_.excMapq;
    } else if (r->flag & bamflag::kDuplicate) {
      reason = &stats_.excDupe;
    } else if (param_.include_unpaired ||
               (r->flag & (bamflag::kPaired | bamflag::kMateUnmapped)) == bamflag::kPaired) {
      kept_.push_back(r);
      continue;
    } else {
      reason = &stats_.excUnpaired;
    }
    if (fresh) *reason += alignedLength(*r);
  }

  const uint32_t cap = static_cast<uint32_t>(param_.coverage_cap);
  unfiltered_.assign(m, 0);
  for (Read* r : kept_) {
    const uint8_t* quals = r->getQuals();
    forAlignedBases(*r, from, until, [&](uint32_t p, uint32_t off) {
      const int q = quals[off];
      if (q > 2 && unfiltered_[p] < cap) {
        countAt(stats_.baseQualityHistogram, static_cast<size_t>(q));
        ++unfiltered_[p];
      }
    });
  }

  {
    ScopedTimer t(overlapTimer());
    groupOf_.clear();
    size_t used = 0;
    for (Read* r : kept_) {
      auto [it, fresh] = groupOf_.emplace(std::string_view(r->name), static_cast<uint32_t>(used));
      if (fresh) {
        if (groups_.size() <= used) groups_.emplace_back();
        groups_[used].clear();
        ++used;
      }
      groups_[it->second].push_back(r);
    }
    groups_.resize(used);
  }

  for (uint32_t p = 0; p < m; ++p) stats_.territory += realBase(refBases_[p]);

  depth_.assign(m, 0);
  for (auto& group : groups_) {
    if (group.size() == 1) {
      countGoodBases(*group[0], from, until, from, depth_);
      continue;
    }
    Locus lo = group[0]->pos, hi = group[0]->end;
    for (const Read* r : group) lo = std::min(lo, r->pos), hi = std::max(hi, r->end);
    lo = std::max(lo, from);
    hi = std::min(hi, until);
    if (hi <= lo) continue;
    groupDepth_.assign(hi - lo, 0);
    for (Read* r : group) countGoodBases(*r, lo, hi, lo, groupDepth_);
    for (Locus p = lo; p < hi; ++p) {
      const uint32_t c = groupDepth_[p - lo];
      if (c == 0) continue;
      ++depth_[p - from];
      if (c > 1) stats_.excOverlap += c - 1;
    }
  }

  for (uint32_t p = 0; p < m; ++p) {
    if (!realBase(refBases_[p])) continue;
    uint32_t d = depth_[p];
    if (d > cap) {
      stats_.excCapped += d - cap;
      d = cap;
    }
    countAt(stats_.depthHistogram, d);
    for (int t = 0; t < kWgsThresholdCount && kWgsThresholds[t] <= static_cast<int>(d); ++t) stats_.pctAtLeast[t] += 1;
    countAt(stats_.unfilteredDepthHistogram, std::min(unfiltered_[p], cap));
  }
}

Algo::Engine* WgsMetricsAlgo::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

[[maybe_unused]] TemplateAlgoBuilder<WgsMetricsAlgo> wgsMetricsAlgo("WgsMetricsAlgo", "Metrics");

}  // namespace
}  // namespace galvorin
