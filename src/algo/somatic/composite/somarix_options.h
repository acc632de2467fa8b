// The command line of the composite somatic caller: the parameter and file records of
// its SNV/indel detector (with its syn thresholds), the SV detector's record and
// the kind of run, all read by one parser so that the algorithm object and the tests
// see exactly the same configuration.
//
// Thread-safety: parsing touches no shared state; each configuration carries its own
// syn thresholds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "algo/sv/evidence/vava.h"
#include "algo/somatic/composite/somarix_detector.h"

namespace galvorin {

struct RunContext;

// Numeric option readers shared by every option of the caller. Automatic base (0x.. hex,
// leading 0 octal); a text without a number or a value outside [lo, hi] throws
// std::runtime_error with the catalogued message naming the algorithm and option.
int32_t parseIntOption(const char* text, const char* option, const std::string& algo, int32_t lo, int32_t hi);
double parseDoubleOption(const char* text, const char* option, const std::string& algo, double lo, double hi);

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
