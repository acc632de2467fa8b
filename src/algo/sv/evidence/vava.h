// VAva: the structural-variant evidence pass. Over the sharded traversal each walker's
// engine collects, per step, soft-clip breakpoints of the tumor (clusters of reads that
// share a clipped end) and abnormal read pairs of both samples (vava_evidence.h), and
// writes them as VCF-shaped lines to two per-shard files; merge feeds those files, in
// genome order, to two sorters, and finish writes the sorted, indexed evidence files
//
//   <output>.data.vcf.gz   one line per consensus breakpoint of the tumor
//   <output>.mat.vcf.gz    one line per read of a non-proper pair, under its mate
//
//   driver -r ref.fa -i tumor.bam [-i normal.bam] --algo VAva --tumor_sample T
//          [--normal_sample N] [options] output
//
// The algorithm is hidden (group "__INTERNAL__"): its users are the composite somatic
// caller, which builds it with the embedding constructor, and the SV engine, which
// reads the two files.
//
// Shard files are created exclusively in the job directory or, without one, in a
// private directory beside the output (algo/shard_directory.h), one pair per shard.
//
// Thread-safety: settings are read-only after construction; each engine owns its shard
// files; merge and finish run on the merger thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/shard_directory.h"

namespace galvorin {

class VcfSorter;

class VAva : public Algo {
 public:
  // The settings of the whole structural-variant subsystem: the evidence pass reads
  // some, the SV engine the others. Copied by value.
  struct OncoSVAlgoParam {
    int32_t max_locus_gap = 0;
    int32_t min_read_support = 3;
    int32_t max_seq_padding = 150;
    int32_t min_mut_len = 10;
    int32_t init_min_read_support = 1;
    int32_t gaptolinit = 20;
    int32_t MinSVSize = 150;
    int32_t MaxSVSize = 1000000;
    int32_t MinMutLen = 40;
    int32_t MinReadSupport = 8;
    int32_t InitMinMutLen = 70;
    int32_t InitMinReadSupport = 5;
    int32_t minMatchLen = 40;
    int32_t minReadPairSupport = 10;
    int32_t isize_margin = 500;
    int32_t min_maq_sv = 6;
    int32_t syn_mode = 0;
    int32_t min_isize = -500;
    int32_t max_isize = 1000;
    int32_t pairend_mode = 1;
    int32_t min_read_support_override = -1000;
    bool min_maq_sv_given = false;
    bool max_sv_size_given = false;
    bool min_sv_size_given = false;
    uint32_t read_mask = 0;
    uint32_t read_mask_locked = 0;
    std::string read_flag_mask;
    std::string sv_type;

    // Changes nothing; the composite caller calls it after setting its own defaults.
    void init() {}
  };

  // Combined-word read masks (extended flags << 16 | BAM flag): unmapped, QC-failed,
  // duplicate and mapping quality 255 stay out; all but duplicate are locked.
  static constexpr uint32_t kReadMask = 0x40604;
  static constexpr uint32_t kReadMaskLocked = 0x40204;

  class Engine;
  class Result;

  // The registered form: options, one output argument, then the sample check.
  VAva(RunContext* context, int argc, char** argv);
  // The embedding form: the record's integer fields and flags, read_flag_mask and
  // sv_type are copied (its masks are not); then normal sample, tumor sample, output,
  // breakpoint path and pair path; then the sample check.
  VAva(RunContext* context, const std::string& algoName, const OncoSVAlgoParam& param, const std::string& normalSample,
       const std::string& tumorSample, const std::string& output, const std::string& dataPath,
       const std::string& matePath);
  ~VAva() override;

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  std::vector<std::string> outputFiles() const override;

  const OncoSVAlgoParam& param() const { return param_; }
  int tumorIndex() const { return tumorIndex_; }
  int normalIndex() const { return normalIndex_; }
  const std::string& dataPath() const { return dataPath_; }
  const std::string& matePath() const { return matePath_; }
  const std::string& output() const { return output_; }
  const ShardDirectory& shardDirectory() const { return shardDir_; }
  // The embedded form's evidence files go beside the output even with a job directory:
  // set when the embedding caller keeps them, as the job directory goes with the run.
  bool besideOutput = false;
  // Set by an embedding caller whose own finish does not read the evidence files again
  // (a sharded run's partial outputs): they are then written under temporary names and
  // take their names at the run's end, like every output.
  bool evidenceIsFinal = false;

 private:
  void sampleCheck();

  OncoSVAlgoParam param_;
  std::string tumorSample_, normalSample_;
  int tumorIndex_ = -1, normalIndex_ = -1;
  std::string output_;
  std::string dataPath_, matePath_;
  bool embedded_ = false;
  std::unique_ptr<VcfSorter> dataSorter_, mateSorter_;
  ShardDirectory shardDir_;
};

// The per-shard files of one shard, breakpoint file first.
class VAva::Result : public Algo::Result {
 public:
  ~Result() override;  // removes files that were never merged
  std::string dataPath, matePath;
};

// One (read-group sample name, sample index) of the merged read-input header.
struct SampleGroup {
  std::string sample;
  int32_t index = -1;
};
// The tumor and normal sample indexes of the read groups, in header order; throws
// std::invalid_argument "<algo>: multiple tumor sample id", ": multiple normal sample
// id", ": unmatched sample name", ": tumor sample id not initialized" or ": normal
// sample id not initialized". An empty normal name means tumor only.
void assignSampleIndexes(const std::string& algoName, const std::vector<SampleGroup>& groups,
                         const std::string& tumorSample, const std::string& normalSample, int& tumorIndex,
                         int& normalIndex);

}  // namespace galvorin
