// Somarix: the composite tumor/normal caller. It calls nothing itself during the
// traversal: it composes the SNV/indel detector (somarix_detector.h) and the SV
// evidence pass (VAva), forwards every framework call to both, and at the end solves
// the SVs (DetectSVs) and joins both call sets into one indexed VCF
// (somarix_merge.h).
//
//   driver -r ref.fa -i tumor.bam [-i normal.bam] --algo Somarix --tumor_sample T
//          [--normal_sample N] [options] out.vcf.gz
//
// Its constructor is the only place its command line is read (somarix_options.h); a
// merge run does its whole work there. Kinds of run:
//   ordinary   both detectors; the SNV/indel calls go to an intermediate VCF (the
//              temporary "<out>_pre" file, or --pre_output), the SV evidence to two
//              temporary files; finish solves and merges, then removes them unless
//              --keep_tmp_output;
//   sharded    the SNV/indel part in the output, the evidence in the two given files;
//   sv_solver  no traversal work; finish solves the given evidence and merges it with
//              --pre_output;
//   merge      joins partial files (in the constructor).
//
// Engines: one Somarix::Engine per walker, holding one engine per detector; its read
// window spans both. Results carry one sub-result per detector to its merge.
//
// Errors: std::invalid_argument for options, samples and inputs (beginning with the
// algorithm name), std::runtime_error for files; a refused run writes no output.
#pragma once

#include <memory>
#include <string>

#include "algo/sv/evidence/vava.h"
#include "algo/algo.h"
#include "algo/somatic/composite/somarix_detector.h"
#include "algo/somatic/composite/somarix_options.h"

namespace galvorin {

class Somarix : public Algo {
 public:
  class Engine;
  class Result;

  Somarix(RunContext* context, int argc, char** argv);
  ~Somarix() override;

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  void reportMetrics(JobMetrics& metrics) override;
  std::vector<std::string> outputFiles() const override;
  std::vector<std::string> inputFiles() const override;
  // True when the run has no SV detector (--disable_detector sv, or given alleles):
  // region pieces belong to the shard they start in and every shard cuts the regions
  // near its edges as an uncut run does, so the records, area-info lines and haplotype
  // BAM records are those of any cut, and the driver may cut finer. The SV evidence
  // is not: its clip clusters are gathered per step window, and a cut moves the
  // windows' edges.
  bool shardIndependent() const override { return config_.disable_sv && !config_.sv_solver; }

  // Solves the SVs of the two evidence files into sv_vcf (a temporary file).
  void solveSVs(int tumorSampleIndex, const VAva::OncoSVAlgoParam& stageParam);
  // Joins the SNV/indel calls and the passing SV calls into the output, then removes
  // the temporary files unless keep_tmp_output.
  void mergeFinalVcf();

  const SomarixConfig& config() const { return config_; }
  DAdavoziruruRazo* snvDetector() const { return snv_.get(); }
  VAva* svDetector() const { return sv_.get(); }

 private:
  SomarixConfig config_;
  std::unique_ptr<DAdavoziruruRazo> snv_;
  std::unique_ptr<VAva> sv_;
  // The intermediate files of the run (the SNV/indel calls unless --pre_output, the
  // evidence files unless given, the SV calls), each with its index; kept with
  // --keep_tmp_output. Also run by the destructor, so a run that fails before its end
  // leaves none behind.
  void removeTemporaries();
  bool ownsSnvVcf_ = false;  // the SNV/indel calls went to a temporary file
  std::string snvName_;      // the SNV/indel calls' own name (snv_vcf may be a temporary one)
  bool finished_ = false;
  // The aligner command of --sv_map_cmd (null when not given).
  const char* mapCommand() const { return config_.sv_map_cmd ? config_.sv_map_cmd->c_str() : nullptr; }
};

// Both sub-engines, either may be absent. beginShard and process keep the read window
// the union of theirs, so reads either detector still needs stay in the cache.
class Somarix::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, Somarix* algo);
  ~Engine() override;

  void beginShard() override;
  void process(Locus from, Locus to) override;
  Algo::Result* endShard() override;

  DAdavoziruruRazoBase::Engine* snvEngine() const { return snv_.get(); }
  Algo::Engine* svEngine() const { return sv_.get(); }

 private:
  std::unique_ptr<DAdavoziruruRazoBase::Engine> snv_;
  std::unique_ptr<Algo::Engine> sv_;
  bool svSolver_ = false;
};

// One shard's sub-results; merge hands each to its detector. Whatever is still held
// when the result goes (a run that fails before merging it) is released with it.
class Somarix::Result : public Algo::Result {
 public:
  ~Result() override;
  DAdavoziruruRazoBase::Result* snv = nullptr;
  VAva::Result* sv = nullptr;
};

}  // namespace galvorin
