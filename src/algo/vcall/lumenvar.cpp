#include "algo/vcall/lumenvar.h"

namespace galvorin {

namespace {

const OptionDescriptor kOptions[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"var_type", required_argument, 0,
     "Variant types to call: comma separated list of\nsnp, indel or bnd (default: snp,indel)"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident, all or gvcf\n(default: variant)"},
    {"filter_chimeric_reads", required_argument, 0, "Filter out chimeric reads during genotyping"},
    {"genotype_model", required_argument, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"given", required_argument, 0, "Call only the variants given in a vcf file"},
    {"gq_bands", required_argument, 0, "GQ band thresholds (default: 1-60,60-99/10,99)"},
    {"indel_heterozygosity", required_argument, 0, nullptr},
    {"kmer_sizes", required_argument, 0, nullptr},
    {"kmer_missing_rate", required_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"max_alt_alleles", required_argument, 0, nullptr},
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 10)"},
    {"min_map_qual", required_argument, 0, nullptr},
    {"pcr_indel_model", required_argument, 0,
     "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", required_argument, 0,
     "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid samples)"},
    {"phmm_chunk_size", required_argument, 0, nullptr},
    {"phmm_param", required_argument, 0, nullptr},
    {"ploidy", required_argument, 0, "Sample ploidy (default: 2)"},
    {"prune_factor", required_argument, 0, "Pruning factor in the kmer graph (default: 2)"},
    {"refconf_margin", required_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"sample", required_argument, 0, nullptr},
    {"trim_adaptor", no_argument, 0, "Trim off adaptor bases"},
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
    {"trim_str_errors", required_argument, 0, nullptr},
    {"assemble_mode", required_argument, 0, nullptr},
    {"assemble_qlen", required_argument, 0, nullptr},
    {"resample_depth", required_argument, 0, nullptr},
    {"resample_read_len", required_argument, 0, nullptr},
    {"fg_min_base_qual", required_argument, 0, nullptr},
    {"fg_min_depth", required_argument, 0, nullptr},
    {"fg_min_indel_support", required_argument, 0, nullptr},
    {"fg_min_indel_ratio", required_argument, 0, nullptr},
    {"fg_min_snp_support", required_argument, 0, nullptr},
    {"fg_min_snp_ratio", required_argument, 0, nullptr},
    {"fg_min_scaffold_support", required_argument, 0, nullptr},
    {"fg_max_haplotype", required_argument, 0, nullptr},
    {"fg_extend_softclip", required_argument, 0, nullptr},
    {"fg_extend_softclip_thresh", required_argument, 0, nullptr},
    {"bam_output", required_argument, 0, nullptr},
    {"max_region_size", required_argument, 0, nullptr},
    {"expect_dcov_MK", required_argument, 0, nullptr},
    {"output_assemble_metric", no_argument, 0, nullptr},
    {"clean_nocall_base", required_argument, 0, nullptr},
    {"min_base_qual_asm", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"coalign_hap", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

Vadeduzode::Flavour lumenvarFlavour() {
  Vadeduzode::Flavour f;
  f.options = kOptions;
  f.defaults.assemble_mode = 8;
  f.defaults.clipMode = 0;
  f.defaults.minBaseQualCopy = 6;
  f.asmQualFollowsMinBaseQual = false;
  f.phaseEveryMode = true;
  f.chimericFollowsBnd = true;
  f.modelTuning = Lumenvar::modelTuningOptions();
  return f;
}

}  // namespace

const OptionDescriptor* Lumenvar::options() { return kOptions; }

std::set<std::string> Lumenvar::modelTuningOptions() {
  // A model tunes how calls are made, never what is read or written or for whom: the
  // file and sample options and merge stay the command line's, and so do the flags
  // (a model's algo_param gives every option a value).
  static const char* const kRefused[] = {"bam_output", "given", "dbsnp", "sample", "merge"};
  std::set<std::string> out;
  for (const OptionDescriptor* o = kOptions; o->name; ++o) {
    if (o->has_arg != required_argument) continue;
    bool refused = false;
    for (const char* r : kRefused) refused = refused || std::string(r) == o->name;
    if (!refused) out.insert(o->name);
  }
  return out;
}

Lumenvar::Lumenvar(RunContext* context, int argc, char** argv) : Vadeduzode(context, argc, argv, lumenvarFlavour()) {}

namespace {
const TemplateAlgoBuilder<Lumenvar> kBuilder("Lumenvar", "Lumenvar");
}  // namespace

}  // namespace galvorin
