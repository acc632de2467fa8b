// The SNV/indel detector of the composite somatic caller: an algorithm object of its
// own (prepare, engines, shard results, merge, finish) that is never registered; the
// composite caller constructs it and forwards every call to it.
//
// What it does here is its frame: the sample and input checks at construction, the
// process-wide tables and debug loci, the pair-HMM model, the VCF header (its FILTER,
// INFO and FORMAT rows, the tumor column first), the outputs (VCF, haplotype BAM, area
// info) and their per-shard files joined in genome order. Per shard an engine opens its
// files (prepareShard), hands every traversal step to processStep and, at the shard's
// end, what is left to processRegions; the region calling plugs in there.
//
// Positions are 0-based, intervals half-open. Construction errors are
// std::invalid_argument beginning with the algorithm name (file creation failures
// std::runtime_error); shard and merge failures std::runtime_error.
//
// Thread-safety: the tables and debug loci are written only while a detector is
// constructed; afterwards the detector is read-only to its engines, and merge and
// finish run on the merger thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/active_region.h"
#include "algo/assembler/feature_collection.h"
#include "algo/hmm/pair_hmm.h"
#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "algo/calling/vcalgo.h"
#include "algo/vcall/hap_bam_writer.h"
#include "base/run_files.h"
#include "readdata/bam/read_clip.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {

// The syn-mode filter thresholds: four tables of 14 values, indexed by kPrefixes and
// kNames. Each detector configuration holds its own copy, so two groups of one run
// never see each other's values.
struct SynThresholds {
  static constexpr int kCount = 14;
  static constexpr int kTables = 4;
  static const char* const kPrefixes[kTables];  // "snv:", "indel:", "snv:chrx:", "indel:chrx:"
  static const char* const kNames[kCount];
  static const double kDefaults[kTables][kCount];
  SynThresholds();
  // table index (order of kPrefixes) x entry
  double values[kTables][kCount];
};

class DAdavoziruruRazoBase : public VariantCallAlgo {
 public:
  // The feature-graph assembler reads this block through a reference.
  using FeatureGraphParam = FeatureParams;


  // Option bits.
  static constexpr uint8_t kNoMapqCap = 0x1;
  static constexpr uint8_t kIgnoreNormalLodLoc = 0x2;
  static constexpr uint8_t kFilterStrContraction = 0x4;

  struct Param {
    FeatureGraphParam fg;
    bool detect_pon = false;
    float min_tumor_allele_frac = 0.03f;
    float min_init_tumor_lod = 4.0f;
    float min_tumor_lod = 6.3f;
    float min_dbsnp_normal_lod = 5.5f;
    double min_normal_lod = 2.2f;  // the single-precision value, widened
    int32_t max_normal_alt_cnt = 1;
    double max_normal_alt_frac = 0.03;
    int32_t max_normal_alt_qsum = 20;
    int32_t read_mask = 0x40704;
    double min_init_normal_lod = 0.5;
    double tumor_contamination_frac = 0.0;
    double normal_contamination_frac = 0.0;
    int32_t contamination_downsample_mode = 1;
    int32_t active_min_map_qual = 20;
    double min_normalLOD_active = 1.0;
    int32_t max_normalAlt_active = 4;
    double max_fisher_pv_active = 0.0;
    uint8_t option_bits = 0;
    int32_t prune_factor = 2;
    int32_t min_base_qual = 15;
    int32_t min_base_qual_asm = 20;
    int32_t min_map_qual = 20;
    int32_t phmm_chunk_size = 12800;
    int32_t pcr_indel_model = 3;  // 0 none, 1 hostile, 2 aggressive, 3 conservative
    std::vector<int32_t> kmer_sizes{10, 25};
    int32_t assemble_mode = 1;
    int32_t resample_depth = 10000;
    int32_t resample_read_len = 100;
    double max_error_per_read = 2.0;
    double filter_t_alt_frac = 0.015;
    bool clip_by_minbq = false;
    bool ps_rank_sums = true;
    bool phasing = true;
    bool ann_entropy = false;
    std::string read_flag_mask;
    int32_t clip_mode = 2;

    // The shared defaults; the composite caller adjusts a few of them afterwards.
    void init();
  };

  struct Inputs {
    std::string normal_sample;
    std::string tumor_sample;
    std::string dbsnp;
    std::string area_info;
    std::string output;
    std::string bam_output;
    std::vector<std::string> cosmic;
    std::vector<std::string> pon;
    std::string command_line;
    std::string given;
    std::string tmp_output_base;
  };

  // One region's read spread over its haplotypes (somarix_area.h).
  struct AreaInfo {
    int32_t tot_read_cnt = 0;
    int32_t poor_read_cnt = 0;
    int32_t diploid_read_cnt = 0;
    int32_t hap_cnt = 0;
    int32_t phase_span = 0;
    double entropy = 0;
  };

  // What the region trimmer is handed for every assembled region.
  struct TrimSettings {
    int32_t indelPadding = 150;
    int32_t snvPadding = 20;
    int32_t maxExtension = 25;
    bool eventBoundaries = false;
    bool widenByDeletions = false;
  };

  class Engine;
  class Result;

  DAdavoziruruRazoBase(RunContext* context, const std::string& name, const Param& param, const Inputs& inputs);
  ~DAdavoziruruRazoBase() override;

  void prepare() override;
  // Closes the VCF, commits the haplotype BAM and closes the area-info file (a failed
  // write or close is an error of the run).
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  // The detector's FILTER, INFO and FORMAT rows, annotations and sample columns.
  virtual void addHeaderLines();

  // The process-wide debug loci, rebuilt from dbgloc by every construction. The base
  // code and per-quality tables the engines read are devu::baseCode and devu::phredRow.
  static const somatic::DebugLocations& debugLocations();
  // The "AD alt" and "QSS alt" lines of the depth and quality-sum annotators: off until
  // the first site listed under debug flag 0x100 turns them on for the rest of the run,
  // whichever region or thread listed it. Diagnostics only: no result reads it.
  std::atomic<bool>& annotatorDebugSwitch() { return annotatorDebug_; }

  Param param;
  std::string tumorName, normalName;
  int32_t tumorIndex = -1, normalIndex = -1;
  std::string dbsnpFile;
  std::vector<std::string> cosmicPaths, ponPaths;
  std::unique_ptr<VCFCache> dbsnpCache;
  std::vector<std::unique_ptr<VCFCache>> cosmicCaches, ponCaches;
  std::string areaInfoPath;
  OutputFile areaInfoOut;
  std::FILE* areaInfoFile = nullptr;
  std::string hapBamPath;
  std::unique_ptr<HapBamWriter> hapBam;
  std::unique_ptr<PairHMM> phmm;
  TrimSettings trim;

 protected:
  bool traversal() const;

 private:
  void checkSamples();
  void closeAreaInfo();
  std::atomic<bool> annotatorDebug_{false};
};

class DAdavoziruruRazo : public DAdavoziruruRazoBase {
 public:
  struct Param : DAdavoziruruRazoBase::Param {
    double sig_thresh_factor = 0.5;
    double tumor_af_floor = 0.0;
    double normal_af_floor = 0.2;
    int32_t syn_mode = 0;
    SynThresholds syn;
  };
  class Engine;

  // `name` is what messages begin with ("Somarix" from the composite caller). The syn
  // mode is the record's; nothing else decides it.
  DAdavoziruruRazo(RunContext* context, const std::string& name, const Param& param, const Inputs& inputs);
  ~DAdavoziruruRazo() override;

  void prepare() override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  void addHeaderLines() override;

  // The output path after prepare (a temporary file when a base name was given).
  const std::string& output() const { return outputPath; }

  Param xparam;
  std::string tmpOutputBase;
  // The temporary output goes beside the output even with a job directory: set when
  // the composite caller keeps it, as the job directory goes with the run.
  bool besideOutput = false;
};

// The shard's files: the VCF result (owned), the area-info and haplotype BAM shard
// paths (empty when not written).
class DAdavoziruruRazoBase::Result : public Algo::Result {
 public:
  ~Result() override;  // a result never merged takes its files with it
  std::string areaInfoPath;
  VariantCallAlgo::Result* vcf = nullptr;
  std::string hapBamPath;
};

// One engine per walker; it keeps its own copy of the parameters, cache clones and
// shard files.
class DAdavoziruruRazoBase::Engine : public VariantCallAlgo::Engine, public DAdavoziruruRazoBase::Param {
 public:
  Engine(RunContext* walkerContext, DAdavoziruruRazoBase* detector);
  ~Engine() override;

  void beginShard() override;
  void process(Locus from, Locus to) override;
  Algo::Result* endShard() override;

  // The shard start shared with the composite caller's engine: the VCF shard file, the
  // tracker, the read window [start - m, end + m + 600) with m = max(margin, 100), the
  // depth window, the caches' contig, the area-info and haplotype BAM shard files.
  void prepareShard();

  // Where region calling attaches. processStep receives every traversal step [from, to)
  // once the reads of the window [start, end) are available, and leaves `start` at the
  // first position whose reads it still needs (the walker releases the reads before
  // it); processRegions runs at the shard's end, after the tracker was cut at the
  // shard's end, for the regions the tracker still holds. The frame's own versions call
  // nothing (no active loci are looked for yet; processStep only lets the reads behind
  // the step go), so a shard writes only its header-less VCF part.
  virtual void processStep(Locus from, Locus to);
  virtual void processRegions();

  // Appends one region's area-info line to the shard's file (when area_info is set).
  void writeAreaInfo(const char* contig, Locus start, Locus end, const AreaInfo& info);
  // Creates the shard's temporary haplotype BAM (hapBamTempPath) and opens hapBamCopy on it.
  void openHapBam();

  DAdavoziruruRazoBase& detector;
  PairHMM* phmm;
  int32_t tumorIndex, normalIndex;
  std::unique_ptr<VCFCache> dbsnpClone;
  std::vector<std::unique_ptr<VCFCache>> cosmicClones, ponClones;
  std::unique_ptr<HapBamWriter> hapBamCopy;
  std::string hapBamPath;
  std::string areaTempPath, hapBamTempPath;  // empty until the shard's first line / region
  std::FILE* areaTempFile = nullptr;
  ActiveRegionTracker tracker;
  PositionWindow depthWindow;
  Locus lastRegionStart = 0, lastRegionEnd = 0;

 private:
  void closeAreaTemp();
  // A fresh shard file named after `base` and the shard.
  std::string shardFile(const std::string& base) const;
};

// The calling engine: active-locus detection per step, every settled region through
// region calling and the per-event caller into the shard's VCF, haplotype BAM and
// area-info files (somarix_snv_engine.cpp).
class DAdavoziruruRazo::Engine : public DAdavoziruruRazoBase::Engine {
 public:
  Engine(RunContext* walkerContext, DAdavoziruruRazo* detector);
  ~Engine() override;
  void beginShard() override;
  void processStep(Locus from, Locus to) override;
  void processRegions() override;
  DAdavoziruruRazo::Param xparam;

 private:
  struct Calling;
  std::unique_ptr<Calling> calling_;
};

}  // namespace galvorin
