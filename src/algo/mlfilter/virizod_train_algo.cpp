// VIRizodTrain: trains the learned somatic filter's model from pairs of truth and call
// VCFs named in a JSON parameter file. The traversal only collects: every engine feeds
// the records of every pair, step by step, to its VIRizodTrain clone, which keeps one
// labelled row per call; the rows reach the algorithm in genome order (pairs taken in
// turn at one position). Finish trains
// the SNP forest, then the INDEL one, picks their cutoffs, writes the tuning report and
// the model file VIRizodApply reads. Hidden from the help listing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/algo.h"
#include "algo/calling/model_file.h"
#include "algo/mlfilter/glibc_rand.h"
#include "algo/mlfilter/virizod.h"
#include "algo/mlfilter/virizod_train.h"
#include "algo/mlfilter/virizod_training.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/run_files.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"

namespace galvorin {
namespace {

class VIRizodTrainAlgo : public Algo {
 public:
  class Engine;
  struct Result : Algo::Result {
    std::unique_ptr<VariantModel::Result> model;
  };

  VIRizodTrainAlgo(RunContext* context, int argc, char** argv) : Algo(context, argc, argv), rand_(1024) {
    static const OptionDescriptor kOptions[] = {
        {"param", required_argument, 'p', "Model Parameter File"},
        {"seed", required_argument, 's', "RandomTrees Seed"},
        {nullptr, 0, 0, nullptr},
    };
    OptionSet options(kOptions);
    if (helpMode()) {
      std::fprintf(stderr,
                   "Usage for %s: \n driver -r reference.fasta [driver_options] \\\n"
                   "        --algo %s [algo_options]  \\\n"
                   "        --param/-p modelParam.json \n\n",
                   name_.c_str(), name_.c_str());
      options.printHelp(stderr, "Options for %s:\n", name_.c_str());
      return;
    }
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      if (c == 'p') paramFile_ = optarg;
      else if (c == 's') seed_ = static_cast<int32_t>(std::strtol(optarg, nullptr, 10));
      else throw std::invalid_argument(name_ + ": unkown option");
    }
    if (optind < argc) throw std::invalid_argument(name_ + ": extra argument");
    FAHandle* reference = context_ ? context_->reference : nullptr;
    if (!reference) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
    if (paramFile_.empty()) throw std::invalid_argument(name_ + ": no param file available");
    declareInput(paramFile_);

    const nlohmann::json doc = readParams();
    try {
      configure(doc, reference);
    } catch (const nlohmann::json::exception& e) {
      // The library's reason, with the file it was found in.
      throw std::invalid_argument(paramFile_ + ": " + e.what());
    }
    // The shuffles' generator is this object's own (srand(1024)'s sequence), so no
    // other draw in the run moves it; the trees take one seed each.
    treeSeeds_ = drawTreeSeeds(seed_, trees_ * 2);
    if (const char* dump = std::getenv("GALVORIN_VIRIZOD_TRAIN_DUMP")) dumpDir_ = dump;
  }

  ~VIRizodTrainAlgo() override {
    model_.reset();
    for (TrainingInput& in : inputs_) delete in.header;
  }

  void prepare() override {
    if (context_ && context_->mode == kModeHelp) return;
    Algo::prepare();
    model_->reset();
  }

  Algo::Engine* createEngine(RunContext* walkerContext, int) override;

  void merge(const Shard&, Algo::Result* result, int) override {
    if (!result) return;
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r) throw std::logic_error(name_ + ": shard result of another kind");
    model_->merge(r->model.get());
  }

  void finish() override {
    if (!model_) return;
    if (tuningOn_) {
      try {
        tuningOut_ = OutputFile(tuningFile_);
      } catch (const std::runtime_error&) {
        throw std::runtime_error("Failed to open the tuning info file to write.");
      }
      checkWriteOpen(tuningOut_.writePath());
      tuning_.open(tuningOut_.writePath(), std::ios::out | std::ios::trunc);
      if (!tuning_) throw std::runtime_error("Failed to open the tuning info file to write.");
    }
    TrainingSettings s;
    s.forest = forest_;
    s.trainingPercentage = trainingPercentage_;
    s.treeSeeds = treeSeeds_;
    s.tuning = tuningOn_ ? &tuning_ : nullptr;
    s.pool = context_ ? context_->pool : nullptr;
    s.dumpDir = dumpDir_;
    for (int v = 0; v < 2; ++v) {
      std::fprintf(stderr, "Start building %s Model.\n", kVariantTypes[v]);
      models_[v] = trainVariantType(s, model_->bucket(v), v, rand_);
    }
    if (tuningOn_) {
      tuning_.close();
      if (tuning_.bad() || tuning_.fail())
        throw std::runtime_error(
            formatError("%s: Failed to write file %s: %s\n", name_.c_str(), tuningFile_.c_str(), std::strerror(errno)));
    }
    saveForestModels(modelFile_, models_, snpFeatures_, indelFeatures_);
    if (tuningOn_) tuningOut_.commit();
  }

  const std::vector<std::unique_ptr<VCFCache>>& truthCaches() const { return truthCaches_; }
  const std::vector<std::unique_ptr<VCFCache>>& inputCaches() const { return inputCaches_; }
  VIRizodTrain& model() const { return *model_; }

 private:
  nlohmann::json readParams() {
    std::ifstream in(paramFile_);
    if (!in)
      throw std::invalid_argument(
          formatError("%s: Failed to open file %s: %s\n", name_.c_str(), paramFile_.c_str(), std::strerror(errno)));
    try {
      return nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
      throw std::invalid_argument(paramFile_ + ": " + e.what());
    }
  }

  void configure(const nlohmann::json& doc, FAHandle* reference) {
    if (!doc.is_object()) throw std::invalid_argument(paramFile_ + ": the parameter file holds no JSON object");
    if (!doc.contains("TruthVCF") || !doc.contains("InputVCF")) {
      std::string missing;
      for (const char* key : {"TruthVCF", "InputVCF"})
        if (!doc.contains(key)) missing += std::string(missing.empty() ? "" : ", ") + key;
      throw std::invalid_argument("Missing required inputs in Model Parameters File. " + paramFile_ +
                                  " lacks the key(s) " + missing +
                                  " (comma-separated VCF paths: the truth sets and, paired in order, the calls)");
    }
    const std::vector<std::string> truth = splitFeatures(doc["TruthVCF"].get<std::string>());
    const std::vector<std::string> calls = splitFeatures(doc["InputVCF"].get<std::string>());
    if (truth.size() != calls.size())
      throw std::invalid_argument(name_ + ": Number of thruth VCF files do not match number of training VCF files.");
    inputs_.reserve(2 * truth.size());
    for (size_t i = 0; i < truth.size(); ++i) {
      for (const std::string* path : {&truth[i], &calls[i]})
        if (!checkVcfContigs(reference, path->c_str(), true))
          throw std::invalid_argument(name_ + ": Contigs in vcf " + *path + " are not compatible with reference");
      for (int k = 0; k < 2; ++k) {
        const std::string& path = k == 0 ? truth[i] : calls[i];
        auto cache = std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param());
        TrainingInput in;
        in.cache = cache.get();
        in.header = new VCFHeader();
        in.label = k == 0 ? 1 : 0;
        inputs_.push_back(in);
        // A truth set may be sites-only: its header serves no expression.
        if (!cache->readHeader(*in.header) && k == 1)
          throw std::invalid_argument(name_ + ": Failed to read the header of " + path);
        declareInput(path);
        (k == 0 ? truthCaches_ : inputCaches_).push_back(std::move(cache));
      }
    }
    for (TrainingInput& in : inputs_) modelInputs_.inputs.push_back(&in);

    if (!doc.contains("Model_Params_File"))
      throw std::invalid_argument(name_ + ": Please provide a path to output model file by adding Model_Params_File.");
    modelFile_ = doc["Model_Params_File"].get<std::string>();
    if (doc.contains("Tuning_Info")) {
      tuningFile_ = doc["Tuning_Info"].get<std::string>();
      tuningOn_ = true;
    }
    if (doc.contains("Features")) {
      snpFeatures_ = indelFeatures_ = splitFeatures(doc["Features"].get<std::string>());
    } else {
      if (!doc.contains("FeaturesINDEL") || !doc.contains("FeaturesSNP"))
        throw std::invalid_argument(name_ + ": Features should be specified in Model Parameters File.");
      snpFeatures_ = splitFeatures(doc["FeaturesSNP"].get<std::string>());
      indelFeatures_ = splitFeatures(doc["FeaturesINDEL"].get<std::string>());
    }
    if (doc.contains("Preset_Params") && doc["Preset_Params"].is_object()) readPreset(doc["Preset_Params"]);
    // Refused here rather than at finish, after the whole traversal: no tree, or no
    // training row, could be grown from these.
    if (trees_ < 1)
      throw std::invalid_argument(name_ + ": max_num_of_tree_in_the_forest must be at least 1 (" +
                                  std::to_string(trees_) + ")");
    if (!(trainingPercentage_ > 0))
      throw std::invalid_argument(name_ + ": Training_Percentage must be above 0");

    model_ = std::make_unique<VIRizodTrain>(&modelInputs_, snpFeatures_, indelFeatures_);
    // Created in finish; refused here when it cannot be, before the traversal.
    if (tuningOn_ && outputFileProblem(tuningFile_) != 0)
      throw std::runtime_error("Failed to open the tuning info file to write.");
    // The model is sealed at finish, after the whole training: without a certificate
    // to seal it for, that work would be lost.
    const std::string sealing = modelCertificateProblem();
    if (!sealing.empty()) throw std::invalid_argument(name_ + ": cannot seal the model file: " + sealing);
    declareOutput(modelFile_);
    if (tuningOn_) declareOutput(tuningFile_);
  }

  void readPreset(const nlohmann::json& p) {
    // Integers: a number with a fraction is truncated; numbers are 32-bit floats; a
    // boolean must be true or false (a 1 is a type error).
    auto integer = [&](const char* key, int32_t& to) {
      if (!p.contains(key)) return;
      const nlohmann::json& v = p[key];
      to = v.is_number_float() ? static_cast<int32_t>(v.get<double>()) : v.get<int32_t>();
    };
    auto number = [&](const char* key, float& to) {
      if (p.contains(key)) to = p[key].get<float>();
    };
    auto boolean = [&](const char* key, bool& to) {
      if (p.contains(key)) to = p[key].get<bool>();
    };
    integer("max_depth", forest_.maxDepth);
    integer("min_sample_count", forest_.minSampleCount);
    number("regression_accuracy", forest_.regressionAccuracy);
    boolean("use_surrogates", forest_.useSurrogates);
    integer("max_categories", forest_.maxCategories);
    boolean("cal_var_importance", forest_.calcVarImportance);
    integer("nactive_vars", forest_.nactiveVars);
    integer("max_num_of_tree_in_the_forest", trees_);
    number("forest_accuracy", forest_.forestAccuracy);
    number("Training_Percentage", trainingPercentage_);
    forest_.ntrees = trees_;
  }

  std::string paramFile_, modelFile_, tuningFile_, dumpDir_;
  bool tuningOn_ = false;
  std::vector<std::string> snpFeatures_, indelFeatures_;
  ForestParams forest_ = [] {
    ForestParams p;
    p.nactiveVars = -1;
    return p;
  }();
  int32_t trees_ = 100;
  float trainingPercentage_ = 1.0f;
  std::vector<TrainingInput> inputs_;
  ModelInputs modelInputs_;
  std::vector<std::unique_ptr<VCFCache>> truthCaches_, inputCaches_;
  std::unique_ptr<VIRizodTrain> model_;
  ForestModel models_[2];
  int32_t seed_ = 2046;
  std::vector<int32_t> treeSeeds_;
  OutputFile tuningOut_;
  std::ofstream tuning_;
  GlibcRand rand_;
};

class VIRizodTrainAlgo::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, VIRizodTrainAlgo* algo) : Algo::Engine(walkerContext, algo) {
    for (size_t i = 0; i < algo->truthCaches().size(); ++i) {
      truth_.push_back(algo->truthCaches()[i]->clone());
      calls_.push_back(algo->inputCaches()[i]->clone());
    }
    model_.reset(algo->model().clone());
  }

  void beginShard() override {
    Algo::Engine::beginShard();
    for (auto& c : calls_) c->setContig(context_->shard.contig);
    for (auto& c : truth_) c->setContig(context_->shard.contig);
    // A fresh collector state: what the previous shard of this engine remembered must
    // not decide a label here, or labels would depend on which walker took the shard.
    model_.reset(static_cast<VIRizodTrainAlgo*>(algo_)->model().clone());
  }

  void process(Locus from, Locus to) override {
    start = to;
    if (to <= from) return;
    // All pairs' records of the step are sorted together: steps partition the records by
    // start, so the rows come out in one genome order whatever the step or shard grid,
    // and the training's draws from them do not depend on where the run was cut.
    tagged_.clear();
    for (size_t p = 0; p < truth_.size(); ++p) {
      for (int k = 0; k < 2; ++k) {
        VCFCache& cache = k == 0 ? *truth_[p] : *calls_[p];
        events_.clear();
        cache.fetch(from, to);
        cache.getEvents(from, to, events_);
        const int tag = static_cast<int>(2 * p) + k;
        // Only the step holding a record's start feeds it, so each is seen once.
        for (const VCFCache::Event* e : events_)
          if (static_cast<Locus>(e->start) >= from) tagged_.push_back({e, tag});
      }
    }
    std::stable_sort(tagged_.begin(), tagged_.end(), [](const Tagged& a, const Tagged& b) {
      const uint32_t as = static_cast<uint32_t>(a.e->start), bs = static_cast<uint32_t>(b.e->start);
      if (as != bs) return as < bs;
      const uint32_t ae = static_cast<uint32_t>(a.e->end), be = static_cast<uint32_t>(b.e->end);
      if (ae != be) return ae < be;
      return a.tag < b.tag;
    });
    for (const Tagged& t : tagged_) model_->add(t.tag, t.e);
  }

  Algo::Result* endShard() override {
    auto r = std::make_unique<Result>();
    r->model.reset(model_->makeResult());
    return r.release();
  }

 private:
  struct Tagged {
    const VCFCache::Event* e;
    int tag;
  };
  std::vector<std::unique_ptr<VCFCache>> truth_, calls_;
  std::unique_ptr<VariantModel> model_;
  std::vector<const VCFCache::Event*> events_;
  std::vector<Tagged> tagged_;
};

Algo::Engine* VIRizodTrainAlgo::createEngine(RunContext* walkerContext, int) {
  return new Engine(walkerContext, this);
}

[[maybe_unused]] TemplateAlgoBuilder<VIRizodTrainAlgo> virizodTrain("VIRizodTrain", "_VIRizodTrain_");

}  // namespace
}  // namespace galvorin
