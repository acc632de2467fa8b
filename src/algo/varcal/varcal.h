// VarCal: training of the variant quality recalibration, and the records its statistics
// share (the parameter record every mixture model copies, the per-record data the models
// train on and score).
//
// Life of a run: the constructor parses the options; prepare opens the input, resource
// and aggregate VCFs; each walker's engine turns the records starting in each step into
// VariantDatum values and marks them from the resources; merge appends the shards in
// genome order; finish jitters, normalises, trains the positive and negative mixtures,
// scores the input's records (VQSLOD) and writes the recalibration VCF, the tranches
// file and the optional plot data. Every draw comes from one generator, in a fixed
// order, so a fixed seed gives the same outputs for any thread count.
//
// Errors: options and inputs throw std::invalid_argument / std::runtime_error from the
// constructor and prepare; training and writing failures throw from finish, which the
// driver reports before it removes the run's outputs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "base/random48.h"
#include "base/run_files.h"

namespace galvorin {

class MultivariateGaussian;
class GaussianMixtureModel;
class VCFCache;

// The recalibration's generator under the name its callers know it by: the
// java.util.Random sequence, step for step.
namespace JavaUtil {
using Random = Random48;
}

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

class VarCal : public Algo {
 public:
  class Engine;
  struct Result;
  // The negative training set must hold at least this many sites per component and
  // annotation of the negative model, or the run is refused.
  static constexpr int kMinNegativeSitesPerDimension = 10;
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

  // One training resource: its reader and what its sites say about a record.
  struct Resource {
    Resource();
    ~Resource();
    Resource(Resource&&) noexcept;
    std::unique_ptr<VCFCache> cache;
    bool known = false;
    bool training = false;
    bool bad = false;
    bool truth = false;
    bool consensus = false;
    double prior = 0.0;  // Phred-scaled
    std::string name;
  };

  VarCal(RunContext* context, int argc, char** argv);
  ~VarCal() override;

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  // Records are taken by the step they start in and merged in genome order, so the data
  // (and every draw after them) do not depend on the cut.
  bool shardIndependent() const override { return true; }

  // Fills `r` from "name,key=value,...": known, training, bad, truth and consensus take
  // a boolean, prior a double, other keys are ignored; then opens the resource's VCF.
  // Throws std::runtime_error for a text without a comma or a value that does not parse.
  static void parseResourceParam(Resource& r, const std::string& path, const std::string& text);

  // What the engines read (fixed once prepare has run).
  int32_t variantType() const { return variantType_; }
  const std::vector<std::string>& annotations() const { return annotations_; }
  const std::set<std::string>& ignoredFilters() const { return *ignoredFilters_; }
  const std::map<std::string, int>& contigIndex() const { return contigIndex_; }
  const std::vector<std::unique_ptr<VCFCache>>& aggregateCaches() const { return aggregateCaches_; }
  const std::vector<Resource>& resources() const { return resources_; }
  const VCFCache* inputCache() const { return input_.get(); }
  const Param& param() const { return param_; }
  const std::vector<VariantDatum>& data() const { return data_; }

 private:
  void recalibrate();
  void normalizeData(Random48& random);
  void createTranches(const std::vector<VariantDatum*>& scored);
  void writeRecalVcf(const std::vector<VariantDatum*>& scored);
  void writePlotData(const std::vector<VariantDatum*>& sample, GaussianMixtureModel& positive,
                     GaussianMixtureModel& negative);
  void denormalize(const std::vector<VariantDatum*>& list) const;
  void trainModel(GaussianMixtureModel& model, const std::vector<VariantDatum*>& set, const char* which);
  std::string inputsText() const;
  std::string displayName(size_t k) const;
  void dumpData(const char* stage, const std::vector<VariantDatum*>& list) const;
  void dumpModel(const char* which, const GaussianMixtureModel& model) const;

  int32_t variantType_ = 1;
  std::string variantTypeText_ = "SNP";
  bool allPoly_ = false;
  double targetTitv_ = 2.15;
  int32_t plotSampleSize_ = 1000;
  int32_t plotSimuSteps_ = 60;
  std::vector<std::string> annotations_;
  std::string outputPath_;
  std::string plotFile_;
  OutputFile plotOut_;  // plotFile_ under its temporary name, from recalibrate on
  std::string inputPath_;
  std::vector<double> trancheLevels_;
  std::string tranchesFile_;
  std::unique_ptr<std::set<std::string>> ignoredFilters_;
  std::vector<std::string> aggregatePaths_;
  std::vector<std::pair<std::string, std::string>> resourceSpecs_;
  std::vector<VariantDatum> data_;
  std::vector<double> means_;
  std::vector<double> sds_;
  Param param_;
  std::vector<Contig> contigs_;
  std::map<std::string, int> contigIndex_;
  std::unique_ptr<Random48> random_;
  std::vector<std::unique_ptr<VCFCache>> aggregateCaches_;
  std::vector<Resource> resources_;
  std::unique_ptr<VCFCache> input_;
  std::string commandLine_;
  int64_t seed_ = 0;
  std::string dumpPath_;  // test hook: the collected and training data, when set
};

}  // namespace galvorin

namespace galvorin {
namespace varcal {

// Type bits of a record's alleles against REF (1 SNP, 2 indel, 4 MNP; see
// applyvarcal::variantTypeBits, which this is), and the number of ALT texts.
int classifyVariant(const char* ref, const char* alt, int16_t* altCount = nullptr);

// The assembly named by a reference path: hg18, hg19, b36, b37 (also "v37"), hg38; hg19
// when none of them appears.
const char* guessAssembly(const std::string& referencePath);

// One recalibration VCF data line (without the line end's buffer limits).
std::string recalLine(const std::string& contig, const VariantDatum& d, const std::vector<std::string>& annotations);

// The Phred prior as log10 odds: q = 1 - 10^(-prior/10), log10(q) - log10(1 - q).
double priorLog10Odds(double phred);

}  // namespace varcal
}  // namespace galvorin
