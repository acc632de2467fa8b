// The end of a Somarix run: the detectors closed, the SVs solved from the evidence, and
// both call sets joined into the output.
#include <unistd.h>

#include <map>
#include <stdexcept>

#include "algo/sv/engine/sv_driver.h"
#include "algo/somatic/composite/somarix.h"
#include "algo/somatic/composite/somarix_merge.h"
#include "base/run_files.h"
#include "base/temp_file.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {

void Somarix::finish() {
  const int mode = context_ ? context_->mode : kModeTraversal;
  if (mode == kModeHelp || mode == kModeNonTraversal) return;
  SomarixConfig& c = config_;
  VAva::OncoSVAlgoParam stageParam;
  stageParam.init();
  int tumorSampleIndex = -1;
  bool solve = false;
  if (sv_) {
    stageParam = sv_->param();
    tumorSampleIndex = sv_->tumorIndex();
    sv_->finish();
    c.sv_data_file = sv_->dataPath();
    c.sv_mate_file = sv_->matePath();
    sv_.reset();
    solve = true;
  } else if (c.sv_solver) {
    // Only for its checked samples and read masks: the evidence files are given, so
    // nothing of its own output machinery is set up.
    VAva solver(context_, "Somarix", c.sv_param, c.sv_normal_sample, c.sv_tumor_sample, c.sv_output_base,
                c.sv_data_path, c.sv_mate_path);
    stageParam = solver.param();
    tumorSampleIndex = solver.tumorIndex();
    solve = true;
  }
  if (snv_) {
    snv_->finish();
    c.snv_vcf = snv_->writtenOutput();
    snvName_ = snv_->output();
    snv_.reset();
  }
  if (mode == kModeShardedTraversal) return;
  if (solve) solveSVs(tumorSampleIndex, stageParam);
  mergeFinalVcf();
}

void Somarix::solveSVs(int tumorSampleIndex, const VAva::OncoSVAlgoParam& stageParam) {
  SomarixConfig& c = config_;
  if (c.disable_sv) return;
  std::vector<std::string> pileups;
  if (c.output_sv_pileup) pileups = {"sv_normal_pileup", "sv_tumor_pileup"};
  const std::string& tmp = context_->temp_dir;
  // Without a job directory both go beside the output under unique names, made
  // exclusively, so a user's file of the plain name is never taken.
  // Kept SV calls must outlive the job directory, which the run removes.
  const std::string dir = scratchDirectory(c.keep_tmp_output ? std::string() : tmp, c.output);
  c.sv_vcf = Algo::tempfile(dir, c.output + "_sv.vcf.gz", 7);
  trackRunFile(c.sv_vcf + ".tbi");  // a failing run takes the index with the file
  const std::string mapTmp = Algo::tempfile(dir, c.sv_vcf + "_map_tmp", 0);
  std::vector<Contig> contigs;
  std::map<std::string, int> indexOf;
  std::string referencePath;
  if (context_->reference) {
    context_->reference->getContigs(contigs, indexOf);
    referencePath = context_->reference->path();
  }
  DetectSVs(name(), context_->pool, c.sv_data_file, c.sv_mate_file, c.sv_vcf.c_str(), c.sv_param,
            {c.sv_normal_sample, c.sv_tumor_sample}, mapCommand(), referencePath.c_str(), mapTmp.c_str(), pileups,
            contigs, c.sv_debug, context_->reference, context_->cache, tumorSampleIndex, stageParam, tmp,
            /*intermediateOutput=*/true);
}

void Somarix::mergeFinalVcf() {
  const SomarixConfig& c = config_;
  if (c.disable_sv) return;
  std::vector<Contig> contigs;
  std::map<std::string, int> indexOf;
  if (context_->reference) context_->reference->getContigs(contigs, indexOf);
  mergeSomarixVcf(name(), c.snv_vcf, c.sv_vcf, c.output, contigs, c.sv_mask_ext, snvName_);
  finished_ = true;
  if (!c.keep_tmp_output) removeTemporaries();
}

void Somarix::removeTemporaries() {
  SomarixConfig& c = config_;
  if (c.kind != SomarixConfig::kOrdinary && c.kind != SomarixConfig::kSvSolver) return;
  auto drop = [](std::string& path) {
    if (path.empty()) return;
    for (const std::string& p : {path, path + ".tbi"}) forgetRunFile(p);
    removeWithIndex(path);
    path.clear();
  };
  if (sv_ && c.sv_data_file.empty() && c.sv_data_path.empty()) c.sv_data_file = sv_->dataPath();
  if (sv_ && c.sv_mate_file.empty() && c.sv_mate_path.empty()) c.sv_mate_file = sv_->matePath();
  if (ownsSnvVcf_) {
    if (snv_ && c.snv_vcf.empty()) c.snv_vcf = snv_->output();
    drop(c.snv_vcf);
  }
  drop(c.sv_vcf);
  if (c.sv_data_path.empty()) drop(c.sv_data_file);
  if (c.sv_mate_path.empty()) drop(c.sv_mate_file);
}

}  // namespace galvorin
