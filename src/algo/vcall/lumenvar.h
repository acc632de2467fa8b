// Lumenvar: the germline haplotype caller whose calls the learned germline model
// filters. It is the Vadeduzode's engine run with its own option table and defaults:
// the variant types to call are an option (breakends too), chimeric reads are kept
// when breakends are called, adaptors are trimmed only when asked, fragments past long
// single-base repeats can be trimmed (trim_str_errors), assembly has its own
// base-quality floor (min_base_qual_asm, 6), the multi-k-mer assembler is the default
// (assemble_mode 8), and PID/PGT phasing is written in every emit mode.
//
// A model file's algo_param may tune the numeric and enumerated options and the
// annotations; the options that name files or samples, or merge, are refused.
#pragma once

#include "algo/vcall/vadeduzode.h"

namespace galvorin {

class Lumenvar : public Vadeduzode {
 public:
  using QualityLikelihoodTable = QualLikelihoodTable;
  using AssembleMetrics = AssemblyHistograms;

  Lumenvar(RunContext* context, int argc, char** argv);

  // The option table (51 rows) and the options a model file may set.
  static const OptionDescriptor* options();
  static std::set<std::string> modelTuningOptions();
};

}  // namespace galvorin
