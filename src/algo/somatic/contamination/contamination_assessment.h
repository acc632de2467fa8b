// ContaminationAssessment: the fraction of foreign DNA per sample, read group or the
// whole input, from population allele frequencies at sites where the sampled person is
// homozygous for the minor (ALT) allele: every read there that shows the major allele
// is an error or foreign DNA.
//
//   driver -r ref.fa -i in.bam --algo ContaminationAssessment --pop_vcf pop.vcf.gz
//          --genotype_vcf gt.vcf.gz [--type SAMPLE|READGROUP|META] [--base_report f] out.txt
//
// Flow: the constructor reads the options; prepare opens both VCFs and the base report;
// each walker's Engine (contamination_engine.cpp) collects, per window, the bases the
// reads show at the usable sites and turns each (site, category) with enough bases into
// a ContaminationData record (log-likelihood per contamination bin, counts, p); merge
// folds shard results in genome order; finish (contamination_estimate.cpp) writes one
// row per category. A run without usable data writes the header only, logs a WARN and
// records exit status 1-4 (exitStatus()), which the driver returns once every group
// has finished and the outputs are closed.
//
// The pieces below the algorithm class are free functions and small types so that the
// unit tests and the benchmark reach them without a run.
//
// Thread-safety: settings are read-only after construction; engines own their VCF
// clones and shard results; merge and finish run on one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/metrics/metric_text_file.h"

namespace galvorin {

class VCFCache;
class Read;

namespace contamination {

// The population's alleles at one site; maf <= 0.5 is the minor allele's frequency.
struct PopulationAlleles {
  char major = 0;
  char minor = 0;
  double maf = 0;
};

// Reads "<pop>?{X=f,Y...}" from an INFO text (any one character between the name and
// '{', e.g. CEU={A=0.2,G=0.8} or CEU:{...}; XCEU= matches too). False when absent or
// malformed (no '}', no ',' before it, no '=' between '{' and ','). f > 0.5 makes the
// first allele the major one; 0.5 keeps it as the minor one.
bool parsePopulationField(const char* info, const std::string& population, PopulationAlleles& out);

// True when the sample column's value at FORMAT's first "GT" key is exactly "1/1". The
// sample column ends at a tab or NUL.
bool isHomAltGenotype(const char* format, const char* sample);

// The sites of a window [first, end) as a prefix-count index.
class SparseEvents {
 public:
  // Positions ascending; those outside [first, end) are left out. Throws
  // std::out_of_range ("in SparseEvents::getEventCntBefore") for a position outside
  // [first, end] and std::runtime_error("assertion fail") for unsorted input.
  void init(uint32_t first, uint32_t end, const std::vector<uint32_t>& positions);
  // Number of event positions below x, first <= x <= last; else std::out_of_range.
  uint64_t getEventCntBefore(uint32_t x) const;
  const std::vector<uint32_t>& events() const { return events_; }

 private:
  std::vector<uint64_t> count_;
  std::vector<uint32_t> events_;
  uint32_t first_ = 0, last_ = 0;
};

// (int)ceil(100 / precision) + 1; 0 for a precision that gives no bin (not above 0, or
// so small that the count overflows an int).
int contaminationBins(double precision);

// One (site, category) of the estimate.
struct ContaminationData {
  const char* contig = nullptr;  // the run's contig name (outlives the record)
  uint32_t pos = 0;              // 0-based
  std::vector<double> logLik;    // natural-log likelihood sum per bin
  int64_t basesMatching = 0;     // selected bases showing the minor allele
  int64_t basesMismatching = 0;  // ... the major allele
  int64_t basesOther = 0;
  double popFit = 0;
  double p = 0;                  // P(mismatching fraction >= 0.5)
};

// p = 1 - I_0.5(major + 1, minor + 1) (Boost.Math's complement of the regularised
// incomplete beta); 0.5^(minor+1) when major is 0.
double probMajorAtLeastHalf(int64_t major, int64_t minor);

// The per-base likelihood terms of one site (maf fixed): ln of the chance of a minor /
// major base of quality q under each bin's contamination fraction, computed once per
// quality seen and then added in base order (the same values as one logarithm per base
// and bin).
class SiteTerms {
 public:
  void reset(int bins, double maf);
  // Adds the base's terms to d.logLik (size bins) and to d.popFit (once per bin).
  void addMinor(ContaminationData& d, uint8_t q);
  void addMajor(ContaminationData& d, uint8_t q);
  // Likelihood terms computed (bins per quality and allele) since the cache last
  // changed its frequency.
  uint64_t computed() const { return computed_; }

 private:
  const double* terms(int kind, uint8_t q);
  int bins_ = 0;
  double maf_ = 0;
  std::vector<double> cache_[2];
  std::vector<uint8_t> have_[2];
  uint64_t computed_ = 0;
};

// Settings of the estimate.
struct EstimateSettings {
  double trimFrac = 0.01;
  double trimThresh = 0.95;
  int bins = 1001;
  bool debug = false;  // diagnostic bit 2 listings on standard error
};

// One category's estimate: the percent values of the row and the bins behind them.
struct Estimate {
  double contamination = 0, width = 0, low = 0, high = 0;
  size_t used = 0, trimmed = 0;
  size_t maxIndex = 0, lo = 0, hi = 0;
};

// Number of leading records (sorted by p, largest first) to trim: with
// m = floor(size * trimFrac) >= 1, those with p >= trimThresh, at most m.
size_t trimCount(const std::vector<ContaminationData*>& sorted, double trimFrac, double trimThresh);

// The 95% interval [lo, hi] grown from the maximum bin mi over the normalised weights
// P; throws std::runtime_error("error in compute contanmination error bar") when it
// would have to grow past the last bin.
void intervalBins(const std::vector<double>& P, size_t mi, size_t& lo, size_t& hi);

// Sorts the records by p (stable, largest first), trims, sums and fills the estimate.
// The records stay owned by the caller.
Estimate estimateRecords(std::vector<ContaminationData*>& records, const EstimateSettings& settings);

// The base-report line (no fixed buffer: long names print whole).
std::string baseReportLine(const char* category, const char* contig, uint32_t pos0, char ref, char major, char minor,
                           double maf, int majorCount, int minorCount, const int counts[4]);

extern const char* const kTableHeader;
extern const char* const kBaseReportHeader;

}  // namespace contamination

class ContaminationAssessment : public Algo {
 public:
  class Engine;
  // One shard's results (and the accumulated one). Owns its records.
  struct Result : public Algo::Result {
    ~Result() override;
    std::string baseReportTemp;
    int64_t basesScanned = 0;
    int64_t populationSites = 0;
    int64_t homAltSites = 0;
    int64_t coveredSites = 0;
    int64_t usedSites = 0;
    std::vector<std::vector<contamination::ContaminationData*>> siteData;
  };

  enum Type { kSample = 0, kReadGroup = 1, kMeta = 2 };

  struct Settings {
    int type = kMeta;
    int minBaseQual = 20;
    int minMapQual = 20;
    double trimFrac = 0.01;
    double trimThresh = 0.95;
    double precision = 0.1;
    int minBaseCount = 500;
    std::string population = "CEU";
    int trimInterval = 0;
    int minDepth = 0;
    int minGenotypeDepth = 50;
    double minGenotypeRatio = 0.8;
    double minUgLikelihood = 5;
    std::string popVcf, genotypeVcf, baseReport;
    uint32_t readFlagMask = 0x704;
    int bins = 1001;
  };

  ContaminationAssessment(RunContext* context, int argc, char** argv);
  ~ContaminationAssessment() override;

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  std::vector<std::string> outputFiles() const override;

  const Settings& settings() const { return settings_; }
  const std::string& outputPath() const { return output_; }
  // Categories from the merged input header.
  size_t categoryCount() const;
  const char* categoryName(size_t k) const;
  // Category of a read (its read group's sample index or index; 0 for META); -1 for
  // none.
  int categoryOf(const Read& read) const;
  int debugLevel() const { return dbglevel_; }
  const VCFCache* populationVcf() const { return popVcf_.get(); }
  const VCFCache* genotypeVcf() const { return gtVcf_.get(); }
  // The status a run without usable data ends with (1-4), 0 otherwise.
  int exitStatus() const override { return status_; }

 private:
  void estimateCategory(size_t k);
  void closeBaseReport();
  void refusePopulationWithoutField() const;

  Settings settings_;
  std::string output_;
  std::unique_ptr<VCFCache> popVcf_, gtVcf_;
  MetricTextFile out_, baseReport_;
  std::unique_ptr<Result> total_;
  int dbglevel_ = 0;
  int status_ = 0;
  int rowsWritten_ = 0;
};

}  // namespace galvorin
