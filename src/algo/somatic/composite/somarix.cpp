// Somarix at the algorithm level: construction of the detectors, prepare, the merge of
// shard results, metrics and the registration.
#include "algo/somatic/composite/somarix.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "algo/sv/engine/sv_driver.h"
#include "algo/somatic/composite/somarix_merge.h"
#include "base/run_files.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {

namespace {

bool endsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

std::string vcfIndexOf(const std::string& path) { return path + (endsWith(path, ".gz") ? ".tbi" : ".idx"); }

}  // namespace

Somarix::Somarix(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  if (helpMode()) {
    printSomarixHelp(stderr, name());
    return;
  }
  config_ = parseSomarixCommandLine(context, argc, argv, std::getenv("syndbgmode"));
  if (config_.kind == SomarixConfig::kMerge) {
    addSupportedMode(kModeNonTraversal);
    // Merged in finish, once the run has checked the output against the partials.
    declareOutput(config_.output);
    declareOutput(vcfIndexOf(config_.output));
    for (const std::string& p : config_.partials) declareInput(p);
    return;
  }
  addSupportedMode(kModeShardedTraversal);
  const SomarixConfig& c = config_;
  declareOutput(c.output);
  declareOutput(vcfIndexOf(c.output));
  if (c.kind == SomarixConfig::kSharded && !c.disable_sv)
    for (const std::string& p : {c.sv_data_path, c.sv_mate_path}) {
      declareOutput(p);
      declareOutput(vcfIndexOf(p));
    }
  if (c.kind == SomarixConfig::kOrdinary && !c.disable_sv && !c.inputs.output.empty()) {
    declareOutput(c.inputs.output);  // --pre_output: the SNV/indel calls, kept
    declareOutput(vcfIndexOf(c.inputs.output));
  }
  if (c.kind == SomarixConfig::kSvSolver) {
    declareInput(c.snv_vcf);
    declareInput(c.sv_data_file);
    declareInput(c.sv_mate_file);
  }
  if (!c.sv_solver) {
    snv_ = std::make_unique<DAdavoziruruRazo>(context, "Somarix", c.param, c.inputs);
    // In an ordinary run with SVs the calls are read again by finish: a temporary file
    // of the run is written in place, a kept --pre_output takes its name at the end like
    // every output (finish reads it under its temporary name).
    ownsSnvVcf_ = c.kind == SomarixConfig::kOrdinary && !c.disable_sv && c.inputs.output.empty();
    snv_->intermediateOutput = ownsSnvVcf_;
    // Kept intermediates must outlive the job directory, which the run removes.
    snv_->besideOutput = c.keep_tmp_output;
    if (!c.disable_sv)
      sv_ = std::make_unique<VAva>(context, "Somarix", c.sv_param, c.sv_normal_sample, c.sv_tumor_sample,
                                   c.sv_output_base, c.sv_data_path, c.sv_mate_path);
    if (sv_) sv_->besideOutput = c.keep_tmp_output;
    // A sharded run's evidence files are its partial outputs; nothing reads them here.
    if (sv_) sv_->evidenceIsFinal = c.kind == SomarixConfig::kSharded;
  }
  // What the SV engine will be asked to do is checked before any read is visited, so
  // that a run it cannot finish is refused at once instead of after the traversal.
  if (!c.disable_sv) svengine::requireAvailableStages(name(), c.sv_param, mapCommand());
}

Somarix::~Somarix() {
  if (!(finished_ && config_.keep_tmp_output)) removeTemporaries();
}

std::vector<std::string> Somarix::outputFiles() const {
  std::vector<std::string> out = Algo::outputFiles();
  if (snv_)
    for (const std::string& f : snv_->Algo::outputFiles()) out.push_back(f);
  return out;
}

std::vector<std::string> Somarix::inputFiles() const {
  std::vector<std::string> in = Algo::inputFiles();
  if (snv_)
    for (const std::string& f : snv_->Algo::inputFiles()) in.push_back(f);
  return in;
}

void Somarix::prepare() {
  const int mode = context_ ? context_->mode : kModeTraversal;
  if (mode == kModeNonTraversal && config_.kind == SomarixConfig::kMerge) {
    // A merge run's whole job, done where the other merges do theirs: a part it
    // refuses is the user's mistake, found before any output is committed.
    mergeSomarixPartials(name(), config_.merge_mode, config_.output, config_.partials,
                         context_ ? context_->threads : 1);
    return;
  }
  if (mode == kModeHelp || mode == kModeNonTraversal) return;
  Algo::prepare();
  if (snv_) snv_->prepare();
  if (sv_) sv_->prepare();
}

void Somarix::merge(const Shard& shard, Algo::Result* result, int algoIndex) {
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<Result*>(result);
  if (!r || config_.sv_solver) return;
  if (snv_ && r->snv) {
    DAdavoziruruRazoBase::Result* s = r->snv;
    r->snv = nullptr;
    snv_->merge(shard, s, algoIndex);
  }
  if (sv_ && r->sv) {
    VAva::Result* s = r->sv;
    r->sv = nullptr;
    sv_->merge(shard, s, algoIndex);
  }
}

Algo::Engine* Somarix::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

void Somarix::reportMetrics(JobMetrics& metrics) {
  metrics["output file size"].push_back(std::to_string(static_cast<long>(IOHandle::file_size(config_.output.c_str()))));
}

Somarix::Result::~Result() {
  delete snv;
  delete sv;
}

namespace {
const TemplateAlgoBuilder<Somarix> kBuilder("Somarix", "Somarix");
}  // namespace

}  // namespace galvorin
