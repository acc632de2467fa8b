// The composite somatic caller's command line. The option loop only collects values;
// they are applied afterwards in one fixed order, so the first faulty value reported is
// the same whatever order the user typed them in.
#include "algo/somatic/composite/somarix_options.h"

#include <strings.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/algo.h"
#include "algo/command_line_header.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/parse.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {

// A threshold's option name is one of these prefixes followed by one of kNames, and the prefix's
// place is its table number: 0 snv, 1 indel, 2 snv:chrx, 3 indel:chrx. Both lists index kDefaults
// and values, so neither can be reordered alone.
const char* const SynThresholds::kPrefixes[kTables] = {"snv:", "indel:", "snv:chrx:", "indel:chrx:"};
const char* const SynThresholds::kNames[kCount] = {
    "syn_min_tlod_lowmq",          "syn_min_taf_lowmq",
    "syn_min_nlodf_lowmq",         "syn_min_nlod_lowmq_db",
    "syn_max_pv",                  "syn_max_pv2",
    "syn_alt_in_normal_qss",       "syn_alt_in_normal_nafhc_lowmq",
    "syn_alt_in_normal_nhc_lowmq", "syn_cluster_ecnt",
    "syn_cluster_min_ed",          "syn_homologuous_ecnt",
    "syn_multievents_alt_in_normal_ecnt", "syn_multievents_alt_in_normal_nhc_lowmq",
};
// Rows follow kPrefixes and columns follow kNames: row 2, column 4 is the default of
// snv:chrx:syn_max_pv, 0.05, against 0.0075 for snv:syn_max_pv in row 0.
const double SynThresholds::kDefaults[kTables][kCount] = {
    {16.8, 0.055, 0.45, 6.95, 0.0075, 0.0075, 0.0, 0.01, 1.5, 0.5, 12.5, 2.5, 1.5, 0.5},
    {20.55, 0.045, 2.95, 11.95, 0.01, 0.0075, 0.0, 0.02, 1.5, 0.5, 17.0, 7.5, 2.5, 3.5},
    {12.3, 0.06, 4.2, 9.7, 0.05, 0.05, 40.0, 0.03, 1.5, 0.5, 7.5, 2.5, 1.5, 0.5},
    {20.3, 0.0, 4.2, 9.7, 0.05, 0.05, 40.0, 0.03, 1.5, 0.5, 0.0, 4.5, 1.5, 0.5},
};

// Each object starts from its own copy of the defaults, so a threshold overridden for one
// configuration does not reach another. The raw copy needs values to have the element type and
// shape of kDefaults.
SynThresholds::SynThresholds() { std::memcpy(values, kDefaults, sizeof values); }

namespace {

// The int32 limits stand for an absent bound, so a range open at one end is worded by its real
// limit alone: 0 to INT32_MAX gives "not an integer >= 0", while 0 to 255 gives "out of range [0,
// 255]".
std::string intRangeText(int32_t lo, int32_t hi) {
  if (hi == INT32_MAX && lo != INT32_MIN) return "not an integer >= " + std::to_string(lo);
  if (lo == INT32_MIN && hi != INT32_MAX) return "not an integer <= " + std::to_string(hi);
  return "out of range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
}

// Words double ranges the same way, with -DBL_MAX and DBL_MAX as the open ends. Limits print with
// six decimals, so 0 to 1 reads "out of range [0.000000, 1.000000]".
std::string doubleRangeText(double lo, double hi) {
  char buf[1024];  // "%f" of DBL_MAX alone is 316 characters
  if (hi == DBL_MAX && lo != -DBL_MAX)
    std::snprintf(buf, sizeof buf, "not a double >= %f", lo);
  else if (lo == -DBL_MAX && hi != DBL_MAX)
    std::snprintf(buf, sizeof buf, "not a double <= %f", hi);
  else
    std::snprintf(buf, sizeof buf, "out of range [%f, %f]", lo, hi);
  return buf;
}

// Throws on both paths, which lets the two parsers below return their value straight after the
// check. A text with no number gets a message without the range; other failures name it.
[[noreturn]] void valueError(int rc, const char* text, const char* option, const std::string& algo,
                             const std::string& range) {
  if (rc == kParseNoNumber)
    throw std::runtime_error(formatError("%s: Invalid %s value %s\n", algo.c_str(), option, text));
  throw std::runtime_error(formatError("%s: %s val %s is %s\n", algo.c_str(), option, text, range.c_str()));
}

// Rows in the order of the option table; only those with a text are printed by the help.
std::vector<OptionDescriptor> optionTable() {
  std::vector<OptionDescriptor> t;
  // A row keeps the raw name pointer, so the name must be a literal or other storage that outlives
  // the table. The parse loop knows a row with letter 0 by its index, and a row with a letter by
  // that character.
  auto arg = [&](const char* n, const char* help = nullptr, char letter = 0) {
    t.push_back({n, required_argument, letter, help});
  };
  auto flag = [&](const char* n, const char* help = nullptr) { t.push_back({n, no_argument, 0, help}); };
  for (const char* n : {"max_locus_gap", "min_read_support", "max_seq_padding", "min_mut_len",
                        "init_min_read_support", "min_maq_sv", "sv_data_tmp_output", "sv_mate_tmp_output",
                        "MinSVSize", "MaxSVSize", "MinMutLen", "MinReadSupport", "InitMinMutLen",
                        "InitMinReadSupport", "gaptolinit", "svtype", "MinSVMatchedLen", "isize_margin",
                        "MinReadPairSupport"})
    arg(n);
  arg("normal_sample", "Normal sample name");
  arg("tumor_sample", "Tumor sample name");
  arg("min_map_qual");
  flag("syn_mode");
  arg("max_isize");
  arg("min_isize");
  arg("min_base_qual", "Minimal base quality to consider in calling\n(default: 15)");
  arg("min_base_qual_asm");
  arg("pcr_indel_model", "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)");
  arg("phasing", "Disable/enable phasing: 0 or 1 (default: 1)");
  arg("phmm_chunk_size");
  arg("prune_factor", "Pruning factor in the kmer graph (default: 2)");
  flag("trim_soft_clip", "Trim off soft-clipped bases");
  for (const char* n : {"assemble_mode", "resample_depth", "resample_read_len", "fg_min_base_qual", "fg_min_depth",
                        "fg_min_indel_support", "fg_min_indel_ratio", "fg_min_snp_support", "fg_min_snp_ratio",
                        "fg_min_scaffold_support", "fg_max_haplotype", "fg_extend_softclip",
                        "fg_extend_softclip_thresh"})
    arg(n);
  arg("dbsnp", "dbSNP file", 'd');
  arg("cosmic", "Cosmic file");
  arg("pon", "Panel-of-normal file");
  arg("min_init_tumor_lod", "Minimum tumorLOD for candidate selection (default: 4.0)");
  arg("min_init_normal_lod", "Minimum normalLOD for candidate selection (default: 0.5)");
  arg("min_tumor_lod", "Minimum tumorLOD (default: 6.3)");
  arg("min_normal_lod", "Minimum normalLOD (default: 2.2)");
  arg("min_dbsnp_normal_lod", "Minimum normalLOD at dbSNP site (default: 5.5)");
  for (const char* n : {"max_normal_alt_cnt", "max_normal_alt_qsum", "max_normal_alt_frac", "min_tumor_allele_frac"})
    arg(n);
  arg("tumor_contamination_frac", "Estimated tumor contamination fraction (default: 0.)");
  arg("normal_contamination_frac", "Estimated normal contamination fraction (default: 0.)");
  for (const char* n : {"contamination_downsample_mode", "kmer_sizes", "no_mapq_cap", "ignore_normal_lod_loc",
                        "filter_str_contraction", "max_error_per_read", "clip_by_minbq", "filter_t_alt_frac",
                        "min_normalLOD_active", "max_normalAlt_active", "max_fisher_pv_active", "area_info"})
    arg(n);
  arg("given", "Call only the variants given in a vcf file");
  flag("ann_entropy");
  arg("bam_output");
  // The names must outlive the parser: kept in a static store built once.
  static const std::vector<std::string> synNames = [] {
    std::vector<std::string> v;
    for (const char* p : SynThresholds::kPrefixes)
      for (const char* n : SynThresholds::kNames) v.push_back(std::string(p) + n);
    return v;
  }();
  // Pointers are taken only once the list is complete: growing the vector moves its strings, which
  // can leave an earlier c_str() dangling.
  for (const std::string& n : synNames) arg(n.c_str());
  arg("sv_mask_ext", "Mask range for detected sv (default: 1000)");
  arg("sv_map_cmd", "Command to re-align low mapping qual reads");
  flag("output_sv_pileup");
  flag("sv_debug");
  arg("read_flag_mask");
  arg("disable_detector", "Disable variant detector: snv_indel or sv");
  arg("enable_detector");
  flag("merge");
  flag("merge_sv_data");
  flag("merge_sv_mate");
  flag("sv_solver");
  flag("keep_tmp_output");
  arg("pre_output");
  // The null row marks the end, because OptionSet is handed the table's data() without a count.
  t.push_back({nullptr, 0, 0, nullptr});
  return t;
}

// Built on first use, then shared by the help and the parser. The index reported by the parser is
// a row number in this same vector, so rows must not move afterwards.
const std::vector<OptionDescriptor>& options() {
  static const std::vector<OptionDescriptor> table = optionTable();
  return table;
}

}  // namespace

// The bounds that reject a value also word its error, so the message cannot drift from the check.
int32_t parseIntOption(const char* text, const char* option, const std::string& algo, int32_t lo, int32_t hi) {
  int v = 0;
  const int rc = parseIntInRange(text, &lo, &hi, &v);
  if (rc != kParseOk) valueError(rc, text, option, algo, intRangeText(lo, hi));
  return v;
}

double parseDoubleOption(const char* text, const char* option, const std::string& algo, double lo, double hi) {
  double v = 0;
  const int rc = parseDoubleInRange(text, &lo, &hi, &v);
  if (rc != kParseOk) valueError(rc, text, option, algo, doubleRangeText(lo, hi));
  return v;
}

// Sets the fields listed and leaves the others as they are. The parser calls it before its own
// adjustments, some of which replace values set here; calling it later would undo them.
void DAdavoziruruRazoBase::Param::init() {
  max_normal_alt_cnt = 1;
  prune_factor = 2;
  min_base_qual_asm = 20;
  min_base_qual = 15;
  phmm_chunk_size = 12800;
  // An index into the parser's list of model names, where 1 is HOSTILE; parseSomarixCommandLine
  // replaces it with 3, CONSERVATIVE, before reading options.
  pcr_indel_model = 1;
  assemble_mode = 1;
  resample_depth = 10000;
  resample_read_len = 100;
  // The command line accepts 0 and above for this threshold, so a negative value comes from the
  // default alone.
  fg.fg_extend_softclip_thresh = -10;
  min_tumor_allele_frac = 0.03f;
  kmer_sizes = {10, 25};
  read_mask = 0x40704;
  // Bit 0 is clear here; --trim_soft_clip adds it, turning 2 into 3.
  clip_mode = 2;
}

void printSomarixHelp(FILE* out, const std::string& name) {
  std::fprintf(out,
               "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
               "         --algo %s [algo_options] output.vcf[.gz]\n\n",
               name.c_str(), name.c_str());
  OptionSet opts(options().data());
  opts.printHelp(out, "Options for %s:\n", name.c_str());
}

// Works in stages: defaults, a loop gathering the options, their application in fixed order, and
// last the choice of run kind and output paths. Later assignments override earlier ones, so the
// order carries meaning: syn mode replaces defaults, and an option the user gave replaces what syn
// mode set.
SomarixConfig parseSomarixCommandLine(const RunContext* context, int argc, char** argv, const char* syndbgmode) {
  const std::string nm = argc > 0 ? argv[0] : "Somarix";
  SomarixConfig cfg;
  cfg.inputs.command_line = commandLineText(context, argc, argv);

  DAdavoziruruRazo::Param& p = cfg.param;
  p.init();
  // Cleared as a default; --filter_str_contraction 1 sets the bit again further down.
  p.option_bits &= ~DAdavoziruruRazoBase::kFilterStrContraction;
  p.ps_rank_sums = true;
  p.pcr_indel_model = 3;
  p.filter_t_alt_frac = 0.015;
  p.ann_entropy = false;
  p.max_normalAlt_active = 4;
  p.max_fisher_pv_active = 0.0;

  const std::vector<OptionDescriptor>& table = options();
  OptionSet opts(table.data());
  // Remembers that the user gave the extension, because the value alone cannot tell an explicit
  // 1000 from the default 1000.
  bool maskExtGiven = false;
  std::string preOutput;
  // Applies a comma-separated, case-insensitive list at once, in command-line order, so the last
  // mention of a detector decides: disabling sv and then enabling it leaves it on. An unknown name
  // throws from inside the option loop.
  auto detectorList = [&](const std::string& list, bool disable) {
    std::vector<std::string> pieces;
    tokenize(list.c_str(), ",", pieces);
    for (const std::string& piece : pieces) {
      if (strcasecmp(piece.c_str(), "snv_indel") == 0)
        cfg.disable_snv_indel = disable;
      else if (strcasecmp(piece.c_str(), "sv") == 0)
        cfg.disable_sv = disable;
      else
        throw std::invalid_argument(formatError("%s: Unknown detector %s\n", nm.c_str(), piece.c_str()));
    }
  };

  int idx = 0;
  for (int c; (c = opts.parse(argc, argv, &idx)) != -1;) {
    // dbsnp is reported by its letter, not by a row index, so it is filed here under its long name
    // and then applied in turn like the others.
    if (c == 'd') {
      cfg.options["dbsnp"] = optarg ? optarg : "";
      continue;
    }
    if (c != 0) throw std::invalid_argument(nm + ": unknown option ");
    const std::string opt = table[idx].name;
    // A flag has no argument and a null optarg; the empty string avoids building a std::string
    // from null.
    const std::string v = optarg ? optarg : "";
    // Checked inside the loop, so a bad extension is reported before faults found by the ordered
    // pass below.
    if (opt == "sv_mask_ext") {
      cfg.sv_mask_ext = parseIntOption(v.c_str(), "sv_mask_ext", nm, 0, INT32_MAX);
      maskExtGiven = true;
    } else if (opt == "sv_map_cmd") {
      cfg.sv_map_cmd = v;
    } else if (opt == "output_sv_pileup") {
      cfg.output_sv_pileup = true;
    } else if (opt == "sv_debug") {
      cfg.sv_debug = true;
    } else if (opt == "sv_solver") {
      cfg.sv_solver = true;
    } else if (opt == "keep_tmp_output") {
      cfg.keep_tmp_output = true;
    } else if (opt == "merge") {
      // The three merge flags write one field, so the last one given selects the mode that
      // mergeSomarixPartials understands.
      cfg.merge_mode = 1;
    } else if (opt == "merge_sv_data") {
      cfg.merge_mode = 2;
    } else if (opt == "merge_sv_mate") {
      cfg.merge_mode = 3;
    } else if (opt == "pre_output") {
      preOutput = v;
    } else if (opt == "sv_data_tmp_output") {
      cfg.sv_data_path = v;
    } else if (opt == "sv_mate_tmp_output") {
      cfg.sv_mate_path = v;
    } else if (opt == "read_flag_mask") {
      p.read_flag_mask = v;
      // Both detectors receive the same mask text, keeping their read filtering options in step.
      cfg.sv_param.read_flag_mask = v;
    } else if (opt == "disable_detector" || opt == "enable_detector") {
      detectorList(v, opt == "disable_detector");
    } else if (table[idx].has_arg == no_argument) {
      // A flag is stored as present without a value: has() finds it, while value() returns null
      // for it.
      cfg.options[opt] = std::nullopt;
    } else {
      // A repeated option overwrites its earlier text, so a faulty value followed by a good one
      // for the same option is never parsed.
      cfg.options[opt] = v;
    }
  }
  // `given` turns the SV detector off later on; with the SNV/indel detector also
  // disabled nothing at all would run, so that pair fails like the explicit one.
  if (cfg.disable_snv_indel && (cfg.disable_sv || cfg.options.count("given")))
    throw std::invalid_argument(nm + ": sv and snv_indel detectors cannot be both disabled\n");
  if (cfg.disable_sv && cfg.sv_solver)
    throw std::invalid_argument(nm + ": Cannot run --sv_solver when --disable_sv is on\n");

  // Returns a pointer into cfg.options, or null if the option is absent or is a flag. The map is
  // not changed after the loop, so these pointers stay valid for the rest of the function.
  auto value = [&](const char* name) -> const std::string* {
    auto it = cfg.options.find(name);
    return it == cfg.options.end() || !it->second ? nullptr : &*it->second;
  };
  auto has = [&](const char* name) { return cfg.options.count(name) != 0; };
  // An absent option leaves the field untouched. The readers below share this rule, which is what
  // lets them run after the defaults and the syn mode block without disturbing either.
  auto readInt = [&](const char* name, int32_t lo, int32_t hi, int32_t& field) {
    if (const std::string* v = value(name)) field = parseIntOption(v->c_str(), name, nm, lo, hi);
  };
  auto readDouble = [&](const char* name, double lo, double hi, double& field) {
    if (const std::string* v = value(name)) field = parseDoubleOption(v->c_str(), name, nm, lo, hi);
  };
  auto readFloat = [&](const char* name, double lo, double hi, float& field) {
    if (const std::string* v = value(name)) field = static_cast<float>(parseDoubleOption(v->c_str(), name, nm, lo, hi));
  };
  // Starts from the field's current value so that an absent option writes the same value back.
  auto readBool = [&](const char* name, bool& field) {
    int32_t x = field;
    readInt(name, 0, 1, x);
    field = x != 0;
  };
  // An explicit 0 clears the bit, 1 sets it, and absence keeps it. With syn mode on, --no_mapq_cap
  // 0 thus removes the bit that the mode had set.
  auto readBit = [&](const char* name, uint8_t bit) {
    if (const std::string* v = value(name)) {
      if (parseIntOption(v->c_str(), name, nm, 0, 1) & 1)
        p.option_bits |= bit;
      else
        p.option_bits &= ~bit;
    }
  };

  // Switching the SV detector off has to happen before the output paths are chosen below, since
  // that choice depends on disable_sv.
  if (const std::string* v = value("given")) {
    cfg.disable_sv = true;
    cfg.inputs.given = *v;
  }
  p.syn_mode = has("syn_mode") ? 4 : 0;
  // The environment's value wins over the flag in both directions: "0" turns syn mode off even
  // with --syn_mode, and "2" turns it on without it.
  if (syndbgmode) p.syn_mode = parseIntOption(syndbgmode, "syndbgmode", nm, 0, 4);
  cfg.sv_param.syn_mode = p.syn_mode != 0;
  // These are mode defaults, set before the individual options are read. With --syn_mode,
  // assemble_mode becomes 4, but adding --assemble_mode 1 puts it back to 1.
  if (p.syn_mode != 0) {
    p.option_bits |= DAdavoziruruRazoBase::kNoMapqCap | DAdavoziruruRazoBase::kIgnoreNormalLodLoc;
    p.pcr_indel_model = 0;
    p.min_map_qual = p.fg.minMappingQuality = p.active_min_map_qual = 6;
    p.max_error_per_read = 3.0;
    p.assemble_mode = 4;
    // The order snv, snv:chrx, indel, indel:chrx decides which faulty threshold is reported first.
    // Outside syn mode the thresholds are not read, so their texts are not checked either.
    for (int table : {0, 2, 1, 3})
      for (int i = 0; i < SynThresholds::kCount; ++i) {
        const std::string name = std::string(SynThresholds::kPrefixes[table]) + SynThresholds::kNames[i];
        readDouble(name.c_str(), 0, DBL_MAX, p.syn.values[table][i]);
      }
  }
  if (const std::string* v = value("normal_sample")) cfg.inputs.normal_sample = cfg.sv_normal_sample = *v;
  if (const std::string* v = value("tumor_sample")) cfg.inputs.tumor_sample = cfg.sv_tumor_sample = *v;
  // One option feeds the SNV/indel thresholds and the SV detector's min_maq_sv. The latter's own
  // option is read later and wins: --min_map_qual 20 --min_maq_sv 30 gives 20 for SNV/indel
  // calling and 30 for SV.
  if (const std::string* v = value("min_map_qual")) {
    const int32_t q = parseIntOption(v->c_str(), "min_map_qual", nm, 0, 255);
    p.min_map_qual = p.fg.minMappingQuality = p.active_min_map_qual = q;
    cfg.sv_param.min_maq_sv = q;
    cfg.sv_param.min_maq_sv_given = true;
  }
  // The size is stored with a mark that the user chose it, so a value equal to the default can
  // still be told from no value.
  if (const std::string* v = value("MaxSVSize")) {
    cfg.sv_param.MaxSVSize = parseIntOption(v->c_str(), "MaxSVSize", nm, 0, INT32_MAX);
    cfg.sv_param.max_sv_size_given = true;
  }
  if (const std::string* v = value("MinSVSize")) {
    cfg.sv_param.MinSVSize = parseIntOption(v->c_str(), "MinSVSize", nm, 0, INT32_MAX);
    cfg.sv_param.min_sv_size_given = true;
  }

  if (has("ann_entropy")) p.ann_entropy = true;
  readInt("min_base_qual", 0, 255, p.min_base_qual);
  readInt("min_base_qual_asm", 0, 255, p.min_base_qual_asm);
  if (const std::string* v = value("pcr_indel_model")) {
    // The position in this list is the number stored in the parameter, so the order is fixed: syn
    // mode's 0 means NONE and the default 3 means CONSERVATIVE. Matching ignores case.
    static const char* const models[] = {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"};
    int m = -1;
    for (int i = 0; i < 4; ++i)
      if (strcasecmp(v->c_str(), models[i]) == 0) m = i;
    if (m < 0) throw std::invalid_argument(nm + ": invalid PCR indel model " + *v);
    p.pcr_indel_model = m;
  }
  readBool("phasing", p.phasing);
  readInt("phmm_chunk_size", 0, INT32_MAX, p.phmm_chunk_size);
  readInt("prune_factor", 0, INT32_MAX, p.prune_factor);
  readInt("assemble_mode", 0, INT32_MAX, p.assemble_mode);
  readInt("resample_depth", 0, INT32_MAX, p.resample_depth);
  readInt("resample_read_len", 0, INT32_MAX, p.resample_read_len);
  readInt("fg_min_base_qual", 0, 255, p.fg.fg_min_base_qual);
  readInt("fg_min_depth", 0, INT32_MAX, p.fg.fg_min_depth);
  readInt("fg_min_indel_support", 0, INT32_MAX, p.fg.fg_min_indel_support);
  readDouble("fg_min_indel_ratio", 0, 1, p.fg.fg_min_indel_ratio);
  readInt("fg_min_snp_support", 0, INT32_MAX, p.fg.fg_min_snp_support);
  readDouble("fg_min_snp_ratio", 0, 1, p.fg.fg_min_snp_ratio);
  readInt("fg_min_scaffold_support", 0, INT32_MAX, p.fg.fg_min_scaffold_support);
  readInt("fg_max_haplotype", 0, INT32_MAX, p.fg.fg_max_haplotype);
  readBool("fg_extend_softclip", p.fg.fg_extend_softclip);
  readInt("fg_extend_softclip_thresh", 0, INT32_MAX, p.fg.fg_extend_softclip_thresh);
  if (const std::string* v = value("dbsnp")) {
    // The contig check needs a reference to compare with, so it is skipped when the context or its
    // reference is null, and also for an empty path.
    if (!v->empty() && context && context->reference && !checkVcfContigs(context->reference, v->c_str(), false))
      throw std::invalid_argument(nm + ": Contigs in vcf " + *v + " are not compatible with reference");
    cfg.inputs.dbsnp = *v;
  }
  if (const std::string* v = value("cosmic")) cfg.inputs.cosmic = {*v};
  if (const std::string* v = value("pon")) cfg.inputs.pon = {*v};
  readFloat("min_init_tumor_lod", 0, DBL_MAX, p.min_init_tumor_lod);
  readDouble("min_init_normal_lod", 0, DBL_MAX, p.min_init_normal_lod);
  readFloat("min_tumor_lod", 0, DBL_MAX, p.min_tumor_lod);
  readDouble("min_normal_lod", 0, DBL_MAX, p.min_normal_lod);
  readFloat("min_dbsnp_normal_lod", 0, DBL_MAX, p.min_dbsnp_normal_lod);
  readInt("max_normal_alt_cnt", 0, INT32_MAX, p.max_normal_alt_cnt);
  readInt("max_normal_alt_qsum", 0, INT32_MAX, p.max_normal_alt_qsum);
  readDouble("max_normal_alt_frac", 0, 1, p.max_normal_alt_frac);
  readFloat("min_tumor_allele_frac", 0, 1, p.min_tumor_allele_frac);
  readDouble("tumor_contamination_frac", 0, 1, p.tumor_contamination_frac);
  readDouble("normal_contamination_frac", 0, 1, p.normal_contamination_frac);
  readInt("contamination_downsample_mode", 0, INT32_MAX, p.contamination_downsample_mode);
  if (const std::string* v = value("kmer_sizes")) {
    const char* text = v->c_str();
    // A leading plus extends the current sizes instead of replacing them: "+35" gives 10, 25, 35,
    // while "35" gives 35 alone.
    const bool append = *text == '+';
    if (append) ++text;
    std::vector<int32_t> sizes = append ? p.kmer_sizes : std::vector<int32_t>{};
    // Each size must fill its piece; a size below 1 (an empty piece among them) would
    // give the assembler a k-mer it cannot build, so it is refused here.
    const char* s = text;
    bool ok = true;
    while (ok) {
      char* end = nullptr;
      // strtol sets errno on overflow but does not clear it on success, so a stale error would
      // reject a good size.
      errno = 0;
      const long k = std::strtol(s, &end, 0);
      // The range is tested on the long before the cast narrows it. A trailing comma is refused
      // too: for "10," the second pass starts at the terminator, finds no digits and leaves end
      // equal to s.
      ok = end != s && errno == 0 && k >= 1 && k <= INT32_MAX && (*end == ',' || *end == '\0');
      if (!ok) break;
      sizes.push_back(static_cast<int32_t>(k));
      if (*end == '\0') break;
      s = end + 1;
    }
    if (!ok) throw std::invalid_argument(nm + ": kmer size list " + text);
    // Assigned after the whole list has passed, so a bad piece leaves no half-read sizes behind.
    p.kmer_sizes = sizes;
  }
  readInt("min_map_qual", 0, 255, p.min_map_qual);
  readBit("no_mapq_cap", DAdavoziruruRazoBase::kNoMapqCap);
  readBit("ignore_normal_lod_loc", DAdavoziruruRazoBase::kIgnoreNormalLodLoc);
  readBit("filter_str_contraction", DAdavoziruruRazoBase::kFilterStrContraction);
  readDouble("max_error_per_read", 0, DBL_MAX, p.max_error_per_read);
  readBool("clip_by_minbq", p.clip_by_minbq);
  readDouble("filter_t_alt_frac", 0, 1, p.filter_t_alt_frac);
  readDouble("min_normalLOD_active", 0, DBL_MAX, p.min_normalLOD_active);
  readInt("max_normalAlt_active", 0, INT32_MAX, p.max_normalAlt_active);
  readDouble("max_fisher_pv_active", 0, 1, p.max_fisher_pv_active);
  if (const std::string* v = value("area_info")) cfg.inputs.area_info = *v;
  if (const std::string* v = value("bam_output")) cfg.inputs.bam_output = *v;
  if (has("trim_soft_clip")) p.clip_mode |= 1;

  VAva::OncoSVAlgoParam& sv = cfg.sv_param;
  readInt("max_locus_gap", 0, INT32_MAX, sv.max_locus_gap);
  readInt("min_read_support", 0, INT32_MAX, sv.min_read_support);
  readInt("max_seq_padding", 0, INT32_MAX, sv.max_seq_padding);
  readInt("min_mut_len", 0, INT32_MAX, sv.min_mut_len);
  readInt("init_min_read_support", 0, INT32_MAX, sv.init_min_read_support);
  readInt("max_isize", 0, INT32_MAX, sv.max_isize);
  readInt("min_isize", 0, INT32_MAX, sv.min_isize);
  // Read after --min_map_qual has set this same field, so the specific option takes precedence.
  readInt("min_maq_sv", 0, 255, sv.min_maq_sv);

  // Without an explicit extension, the default 1000 holds in syn mode 4 alone; other runs, syn
  // modes 1 to 3 included, mask with no extension. It needs the final syn_mode, hence its place
  // after the block above.
  if (!maskExtGiven && p.syn_mode != 4) cfg.sv_mask_ext = 0;

  // optind is where option parsing stopped. The argument there is the output, and in a merge run
  // those after it are the partial files, so extra arguments are an error just outside merging.
  if (optind >= argc) throw std::invalid_argument(nm + ": missing output file");
  if (optind + 1 < argc && cfg.merge_mode == 0) throw std::invalid_argument(nm + ": extra argument after output");
  cfg.output = argv[optind];
  const bool sharded = context && context->mode == kModeShardedTraversal;
  // A merge reads finished files, so a context with a reference or cache is refused, as is a null
  // one. It returns before the detectors' output paths are set, leaving those empty.
  if (cfg.merge_mode != 0) {
    if (!context || context->mode != kModeNonTraversal || context->reference || context->cache)
      throw std::invalid_argument(nm + ": --merge must not have input reference or bam files");
    if (optind + 1 >= argc) throw std::invalid_argument(nm + ": no partial files for merge");
    for (int i = optind + 1; i < argc; ++i) cfg.partials.push_back(argv[i]);
    cfg.kind = SomarixConfig::kMerge;
    return cfg;
  }
  if (cfg.sv_solver) {
    // The solver starts from the results of an earlier stage, so it needs all three paths: the
    // SNV/indel file and the two SV evidence files. The final output stays in cfg.output.
    if (sharded) throw std::invalid_argument(nm + ": --sv_solver and sharded mode are exclusive");
    if (preOutput.empty() || cfg.sv_data_path.empty() || cfg.sv_mate_path.empty())
      throw std::invalid_argument(nm + ": --sv_solver requires options " +
                                  "--pre_output -data_tmp_output --mate_tmp_output");
    cfg.inputs.output = preOutput;
    cfg.snv_vcf = preOutput;
    cfg.sv_data_file = cfg.sv_data_path;
    cfg.sv_mate_file = cfg.sv_mate_path;
    cfg.kind = SomarixConfig::kSvSolver;
  } else if (sharded) {
    // A shard writes its SNV/indel calls straight to the output, leaving no role for --pre_output.
    // The evidence paths are required unless the SV detector is off.
    if (!preOutput.empty()) throw std::invalid_argument(nm + ": sharded mode doesn't need --pre_output\n");
    if (!cfg.disable_sv && (cfg.sv_data_path.empty() || cfg.sv_mate_path.empty()))
      throw std::invalid_argument(nm + ": sharded mode requires options --data_tmp_output --mate_tmp_output\n");
    cfg.inputs.output = cfg.snv_vcf = cfg.output;
    cfg.sv_data_file = cfg.sv_data_path;
    cfg.sv_mate_file = cfg.sv_mate_path;
    cfg.kind = SomarixConfig::kSharded;
  } else {
    // With the SV detector off there is nothing to join, so SNV/indel calls go directly to the
    // final output. Otherwise they go to --pre_output, which may be empty at this point.
    cfg.inputs.output = cfg.snv_vcf = cfg.disable_sv ? cfg.output : preOutput;
    cfg.kind = SomarixConfig::kOrdinary;
  }
  cfg.sv_output_base = cfg.output + "_sv.data";
  // Covers an ordinary run with SV on and no --pre_output: output out.vcf.gz gives the temporary
  // base out.vcf.gz_pre.vcf.gz.
  if (cfg.inputs.output.empty()) cfg.inputs.tmp_output_base = cfg.output + "_pre.vcf.gz";
  return cfg;
}

}  // namespace galvorin
