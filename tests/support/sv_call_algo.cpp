// "_SVCall" (group "_test"): the SV road of the composite somatic caller on its own.
// It runs VAva embedded over the traversal and, in finish, DetectSVs on the two
// evidence files it wrote; the evidence files are removed again on every path.
//
//   testdriver -r ref.fa -i tumor.bam [-i normal.bam] --algo _SVCall --tumor_sample T
//       [--normal_sample N] [--syn_mode] [--svtype LIST] [--MinSVSize N] [--MaxSVSize N]
//       [--min_map_qual N] [--min_isize N] [--max_isize N] [--sv_map_cmd CMD]
//       [--sv_debug] [--pairend_mode N] [--coverage_prefix P]... output.vcf[.gz]
//
// The option names are the composite caller's; --svtype selects the SV types here
// (the caller accepts it without effect). --coverage_prefix names the "<P>_<contig>.bpu"
// depth files of one sample, repeated per sample (the ratio is second over first).
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/sv/engine/sv_driver.h"
#include "algo/sv/evidence/vava.h"
#include "algo/algo.h"
#include "base/options.h"
#include "base/run_files.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace {

const OptionDescriptor kOptions[] = {
    {"tumor_sample", required_argument, 0, nullptr}, {"normal_sample", required_argument, 0, nullptr},
    {"syn_mode", no_argument, 0, nullptr},           {"svtype", required_argument, 0, nullptr},
    {"MinSVSize", required_argument, 0, nullptr},    {"MaxSVSize", required_argument, 0, nullptr},
    {"min_map_qual", required_argument, 0, nullptr}, {"min_isize", required_argument, 0, nullptr},
    {"max_isize", required_argument, 0, nullptr},    {"sv_map_cmd", required_argument, 0, nullptr},
    {"sv_debug", no_argument, 0, nullptr},           {"coverage_prefix", required_argument, 0, nullptr},
    {"pairend_mode", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

int32_t decimal(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

void dropEvidence(const std::string& path) {
  if (path.empty()) return;
  for (const std::string& p : {path, path + ".tbi"}) {
    ::unlink(p.c_str());
    forgetRunFile(p);
  }
}

class SvCall : public Algo {
 public:
  SvCall(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    if (helpMode()) return;
    OptionSet options(kOptions);
    std::map<std::string, std::string> given;
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      if (c != 0) throw std::invalid_argument(name_ + ": unknown option ");
      const std::string key = kOptions[index].name;
      if (key == "coverage_prefix")
        coverage_.push_back(optarg);
      else
        given[key] = optarg ? optarg : "";
    }
    VAva::OncoSVAlgoParam p;
    p.init();
    for (const auto& [key, value] : given) {
      if (key == "tumor_sample") tumor_ = value;
      else if (key == "normal_sample") normal_ = value;
      else if (key == "syn_mode") p.syn_mode = 1;
      else if (key == "svtype") p.sv_type = value;
      else if (key == "MinSVSize") p.MinSVSize = decimal(value), p.min_sv_size_given = true;
      else if (key == "MaxSVSize") p.MaxSVSize = decimal(value), p.max_sv_size_given = true;
      else if (key == "min_map_qual") p.min_maq_sv = decimal(value), p.min_maq_sv_given = true;
      else if (key == "min_isize") p.min_isize = decimal(value);
      else if (key == "max_isize") p.max_isize = decimal(value);
      else if (key == "sv_map_cmd") mapCmd_ = value, hasMapCmd_ = true;
      else if (key == "sv_debug") debug_ = true;
      else if (key == "pairend_mode") p.pairend_mode = decimal(value);
    }
    if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
    if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
    output_ = argv[optind];
    svengine::requireAvailableStages(name_, p, hasMapCmd_ ? mapCmd_.c_str() : nullptr);
    declareOutput(output_);
    if (output_.size() > 3 && output_.compare(output_.size() - 3, 3, ".gz") == 0) declareOutput(output_ + ".tbi");
    vava_ = std::make_unique<VAva>(context, name_, p, normal_, tumor_, output_ + "_sv.data", "", "");
  }
  // A run that fails before finish leaves no evidence file either.
  ~SvCall() override {
    if (!vava_) return;
    dropEvidence(vava_->dataPath());
    dropEvidence(vava_->matePath());
  }

  void prepare() override {
    Algo::prepare();
    vava_->prepare();
  }
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override {
    return vava_->createEngine(walkerContext, algoIndex);
  }
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override {
    vava_->merge(shard, result, algoIndex);
  }
  void finish() override {
    struct Cleanup {
      const VAva& v;
      ~Cleanup() {
        dropEvidence(v.dataPath());
        dropEvidence(v.matePath());
      }
    } cleanup{*vava_};
    vava_->finish();
    const std::vector<Contig>& contigs = context_->cache->header()->contigs;
    const std::string reference = context_->reference ? context_->reference->path() : std::string();
    DetectSVs(name_, context_->pool, vava_->dataPath(), vava_->matePath(), output_.c_str(), vava_->param(),
              {normal_, tumor_}, hasMapCmd_ ? mapCmd_.c_str() : nullptr, reference.c_str(), nullptr, coverage_,
              contigs, debug_, context_->reference, context_->cache, vava_->tumorIndex(), vava_->param(),
              context_->temp_dir);
  }

 private:
  std::unique_ptr<VAva> vava_;
  std::string tumor_, normal_, output_, mapCmd_;
  bool hasMapCmd_ = false, debug_ = false;
  std::vector<std::string> coverage_;
};

const TemplateAlgoBuilder<SvCall> kSvCall("_SVCall", "_test");

}  // namespace
}  // namespace galvorin
