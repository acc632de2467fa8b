// The command line of the composite somatic caller: the parameter and file records of
// its SNV/indel detector, the SV detector's record, the process-wide syn thresholds and
// the kind of run, all read by one parser so that the algorithm object and the tests
// see exactly the same configuration.
//
// Thread-safety: parsing writes the process-wide syn thresholds; it runs while an
// algorithm is constructed, before any engine reads them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "algo/VAva/vava.h"
#include "algo/assembler/feature_collection.h"

namespace galvorin {

struct RunContext;

// Numeric option readers shared by every option of the caller. Automatic base (0x.. hex,
// leading 0 octal); a text without a number or a value outside [lo, hi] throws
// std::runtime_error with the catalogued message naming the algorithm and option.
int32_t parseIntOption(const char* text, const char* option, const std::string& algo, int32_t lo, int32_t hi);
double parseDoubleOption(const char* text, const char* option, const std::string& algo, double lo, double hi);

class DAdavoziruruRazoBase {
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
};

class DAdavoziruruRazo : public DAdavoziruruRazoBase {
 public:
  struct Param : DAdavoziruruRazoBase::Param {
    double sig_thresh_factor = 0.5;
    double tumor_af_floor = 0.0;
    double normal_af_floor = 0.2;
    int32_t syn_mode = 0;
  };
};

// The four process-wide syn threshold tables, indexed by the names below.
struct SynThresholds {
  static constexpr int kCount = 14;
  static constexpr int kTables = 4;
  static const char* const kPrefixes[kTables];  // "snv:", "indel:", "snv:chrx:", "indel:chrx:"
  static const char* const kNames[kCount];
  // table index (order of kPrefixes) x entry
  static double values[kTables][kCount];
};

struct SomarixConfig {
  enum RunKind { kOrdinary, kSharded, kSvSolver, kMerge };

  std::string output;
  std::vector<std::string> partials;  // merge runs: the partial files after the output
  std::string snv_vcf, sv_data_file, sv_mate_file, sv_vcf;
  int32_t sv_mask_ext = 1000;
  std::optional<std::string> sv_map_cmd;
  bool output_sv_pileup = false, sv_debug = false, sv_solver = false, keep_tmp_output = false;
  int32_t merge_mode = 0;
  bool disable_sv = false, disable_snv_indel = false;
  RunKind kind = kOrdinary;

  DAdavoziruruRazo::Param param;
  DAdavoziruruRazoBase::Inputs inputs;
  VAva::OncoSVAlgoParam sv_param;
  // The SV detector's file-and-sample record.
  std::string sv_normal_sample, sv_tumor_sample, sv_output_base, sv_data_path, sv_mate_path;
  bool sv_min_map_qual_given = false;

  std::map<std::string, std::optional<std::string>> options;  // last value of each option
};

// Parses one `--algo Somarix ... output` group (argv[0] the name as typed). `syndbgmode`
// is the environment's value, or null when unset. Throws on the first fault, with the
// message the user sees.
SomarixConfig parseSomarixCommandLine(const RunContext* context, int argc, char** argv, const char* syndbgmode);

// The usage text and option help of help mode.
void printSomarixHelp(FILE* out, const std::string& name);

}  // namespace galvorin
