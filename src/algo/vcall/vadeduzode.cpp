/*
 * Turns a command line into the settings of a variant-calling run, then handles what surrounds the
 * engines' work: opening outputs, folding in shard results and closing up. The constructor does
 * most of it: it parses options into param and the other fields, settles the ones that depend on
 * each other once all are known, and only then builds the pair-HMM, the likelihood table and the
 * optional BAM writer. A Flavour supplies the option table, defaults and a few switches, so a
 * derived caller reuses the same parser. Help and merge runs leave the constructor early, without
 * those objects. Afterwards prepare opens the BAM, merge takes over one shard result at a time,
 * and finish commits the BAM and prints the totals.
 */
#include "algo/vcall/vadeduzode.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "algo/assembler/haplotype.h"
#include "algo/command_line_header.h"
#include "base/error_catalog.h"
#include "base/logmath.h"
#include "base/options.h"
#include "base/text.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/output_bam_header.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_filter.h"
#include "readdata/reference/fasta.h"
#include "readdata/reference/interval.h"

namespace galvorin {

namespace {

// The parser looks a row up by index and then compares its name, so rows may be added or moved,
// except that dbsnp has to stay at index 1 for its short form -d. The row with a null name ends
// the table; code that walks it, such as Lumenvar's table builder, stops there.
const OptionDescriptor kOptions[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident, all or gvcf\n(default: variant)"},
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
     "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid in gvcf mode)"},
    {"phmm_chunk_size", required_argument, 0, nullptr},
    {"phmm_param", required_argument, 0, nullptr},
    {"ploidy", required_argument, 0, "Sample ploidy (default: 2)"},
    {"prune_factor", required_argument, 0, "Pruning factor in the kmer graph (default: 2)"},
    {"refconf_margin", required_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"sample", required_argument, 0, nullptr},
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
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
    {"read_flag_mask", required_argument, 0, nullptr},
    {"coalign_hap", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Debug regions from dbgloc: read once at construction, read-only afterwards.
struct DebugRegions {
  // Runs parallel to names: entry i of both describes the same region, so they must grow together.
  std::vector<Interval> regions;
  // Copies of the contig names, which dbgLevel compares in place of the interval's own contig.
  std::vector<std::string> names;
  // Set by a "*" item; the region list is then not consulted.
  bool all = false;
  // One level shared by all regions; 0 means no debugging.
  int level = 0;
};
DebugRegions& debugRegions() {
  static DebugRegions d;
  return d;
}

// Lenient by design of strtol: "12x" gives 12 and text without leading digits gives 0, with no
// error raised. Options that need a range check do it on the result.
int toInt(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

// "snp", "indel", "bnd" (or "all") items, case-insensitive, into variant-type bits.
int parseVariantTypes(const std::string& algoName, const char* text) {
  // Items are OR-ed together, so order and repeats do not matter: "snp,bnd,snp" gives the SNP and
  // breakend bits.
  int bits = 0;
  for (const std::string& item : splitByChar(text, ',')) {
    if (strcasecmp(item.c_str(), "snp") == 0)
      bits |= kVariantSNP;
    else if (strcasecmp(item.c_str(), "indel") == 0)
      bits |= kVariantIndel;
    else if (strcasecmp(item.c_str(), "bnd") == 0)
      bits |= kVariantBreakend;
    else if (strcasecmp(item.c_str(), "all") == 0)
      bits |= kVariantSNP | kVariantIndel | kVariantBreakend;
    else
      throw std::invalid_argument(algoName + ": unknown variant type " + item);
  }
  // The result replaces the caller's earlier value, so a second var_type option overrides the
  // first and does not add to it.
  return bits;
}

}  // namespace

// Returns the largest number of alternate alleles i whose genotype count C(P + i, P) stays within
// the limit. For ploidy 2, i = 1412 gives 998991 genotypes and i = 1413 gives 1000405, so the
// answer is 1412. The result is at least 1, however high the ploidy. Ploidy has to be 1 or more,
// which the constructor checks.
int deriveMaxAltAlleles(int ploidy) {
  // C(P + i, P) grows with i; an exact running product c = c * (P + k) / k stays an
  // integer at every step and never needs more than a few bits above the limit.
  const uint64_t limit = 1000000;
  const uint64_t p = static_cast<uint64_t>(ploidy);
  uint64_t c = p + 1;  // C(P + 1, P)
  for (uint64_t i = 2;; ++i) {
    // Multiply before dividing, or the division would lose a remainder. For ploidy 2 the values
    // run 3, then 3 * 4 / 2 = 6, then 6 * 5 / 3 = 10.
    c = c * (p + i) / i;
    if (c > limit) return static_cast<int>(i - 1);
  }
}

// Precomputes log10 likelihoods so that callers can look them up by row. Rows 0 to 255 are base
// qualities, row 256 is the indel row, and rows 257 to 512 repeat the base qualities in a form
// that has at least three entries. Entry k of a row mixes k parts of the "bad" probability with P
// - k parts of the "good" one, divided by P.
QualLikelihoodTable::QualLikelihoodTable(int ploidy) : ploidy_(ploidy) {
  const int P = ploidy;
  const int G = P + 1;
  // For P of 2 or more this is 257 rows of P + 1 values. For P = 1 it is 257 rows of 2 values plus
  // 256 rows of 3, so 514 + 768 = 1282 = 257 + 1025.
  const size_t n = P >= 2 ? static_cast<size_t>(P) * 257 + 257 : static_cast<size_t>(P) * 257 + 1025;
  // Sized once, up front: rows_ holds pointers into this storage, and a later resize would leave
  // them dangling.
  values_.assign(n, 0.0);
  const double log10P = log10Int(P);
  const double log10Three = std::log10(3.0);
  for (int q = 0; q < 256; ++q) {
    double* r = &values_[static_cast<size_t>(q) * G];
    const double eps = std::pow(10.0, -q / 10.0);
    // At quality 0 eps is 1, so this is minus infinity.
    const double good = std::log10(1.0 - eps);
    // The error probability is shared evenly by the three other bases, hence the division by 3.
    // Quality 10 gives -1 - 0.477 = -1.477.
    const double bad = -q / 10.0 - log10Three;
    r[0] = good;
    r[P] = bad;
    // The pure entries 0 and P are set directly above, which keeps log10Int from being asked for
    // 0. With P = 2, k = 1 and quality 10 the value is log10((0.9 + 0.0333) / 2), about -0.331.
    for (int k = 1; k < P; ++k) r[k] = log10AddPow10(log10Int(P - k) + good, log10Int(k) + bad) - log10P;
    rows_[q] = r;
  }
  // The indel row uses one fixed error probability, 10^-4.5, whatever the base quality, and does
  // not split it by three.
  double* indel = &values_[256 * static_cast<size_t>(G)];
  const double good = std::log10(1.0 - std::pow(10.0, -4.5));
  indel[0] = good;
  indel[P] = -4.5;
  for (int k = 1; k < P; ++k) indel[k] = log10AddPow10(log10Int(P - k) + good, log10Int(k) - 4.5) - log10P;
  rows_[256] = indel;
  for (int q = 0; q < 256; ++q) {
    if (P >= 2) {
      // With P of 2 or more the ordinary rows already have three entries or more, so the second
      // set only points at them and takes no storage.
      rows_[257 + q] = rows_[q];
      continue;
    }
    // A haploid row has just two entries, so separate rows of three are laid out behind the indel
    // row. They hold the values a ploidy 2 table would have: good, an even mix, and bad.
    double* r = &values_[257 * static_cast<size_t>(G) + static_cast<size_t>(q) * 3];
    const double eps = std::pow(10.0, -q / 10.0);
    r[0] = std::log10(1.0 - eps);
    r[1] = std::log10((1.0 - eps) + eps / 3.0) - std::log10(2.0);
    r[2] = -q / 10.0 - log10Three;
    rows_[257 + q] = r;
  }
}

// Gives the debug level for a region, or 0 when no debug region touches it. Both ranges are
// half-open, so [100, 200) does not match a query that starts at 200.
int Vadeduzode::dbgLevel(const char* contig, Locus start, Locus end) {
  const DebugRegions& d = debugRegions();
  if (d.all) return d.level;
  for (size_t i = 0; i < d.regions.size(); ++i)
    if (d.names[i] == contig && d.regions[i].start < end && start < d.regions[i].end) return d.level;
  return 0;
}

// Parses a comma separated region list with an optional "#level" at the end: "*#3" means
// everywhere at level 3, and a list without "#" gets level 1. Without the variable the stored
// regions stay as they are.
void Vadeduzode::loadDebugRegions() {
  const char* env = std::getenv("dbgloc");
  if (!env) return;
  DebugRegions& d = debugRegions();
  // The storage is shared by the whole process, so a later construction starts afresh and does not
  // append to the earlier list.
  d = DebugRegions();
  d.level = 1;
  std::string text = env;
  const size_t hash = text.find('#');
  if (hash != std::string::npos) {
    d.level = toInt(text.c_str() + hash + 1);
    // Cuts the level off, or it would be parsed as part of the last region.
    text.resize(hash);
  }
  for (std::string item : splitByChar(text, ',')) {
    if (item == "*") {
      d.all = true;
      continue;
    }
    Interval iv;
    // parseLocus takes a writable, null-terminated buffer, so it gets a copy of the item. The
    // contig name is copied into names while that buffer is still alive.
    std::vector<char> buf(item.begin(), item.end());
    buf.push_back('\0');
    // An item that does not parse, or names no contig, is skipped silently; it does not stop the
    // run.
    if (!parseLocus(iv, buf.data()) || !iv.contig) continue;
    d.names.emplace_back(iv.contig);
    d.regions.push_back(iv);
  }
}

const OptionDescriptor* Vadeduzode::options() { return kOptions; }

// Sets only the option table; the defaults and switches keep the values Flavour itself gives them.
Vadeduzode::Flavour Vadeduzode::vadeduzodeFlavour() {
  Flavour f;
  f.options = kOptions;
  return f;
}

Vadeduzode::Vadeduzode(RunContext* context, int argc, char** argv)
    : Vadeduzode(context, argc, argv, vadeduzodeFlavour()) {}

// The order of the steps matters: record the command line, apply the model, parse all options,
// then settle the values that depend on several of them. argv[0] is the algorithm's name, and the
// base class is built first, so name() can be used for taskLog.
Vadeduzode::Vadeduzode(RunContext* context, int argc, char** argv, const Flavour& flavour)
    : VariantCallAlgo(context, argc > 0 ? argv[0] : "Vadeduzode"), param(flavour.defaults), taskLog(name().c_str()) {
  const std::string& nm = name();
  const OptionDescriptor* const table = flavour.options;
  OptionSet opts(table);
  if (helpMode()) {
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                 "         --algo %s [algo_options] output.vcf[.gz]\n\n",
                 nm.c_str(), nm.c_str());
    opts.printHelp(stderr, "Options for %s:\n", nm.c_str());
    // Read ahead of the option table (it rewrites the arguments), so the table's
    // listing cannot show it.
    if (!flavour.modelTuning.empty())
      std::fprintf(stderr,
                   "      --model           Model file (from ZOZOvevuZezi): records its model ID for REVEdoviVuduz "
                   "and applies its options; needs GALVORIN_MODEL_KEY\n");
    // Nothing after this point runs in help mode, so phmm and qualTable stay unset and no output
    // path is known.
    return;
  }
  // Comes before the model header is loaded, since that step rewrites the arguments.
  buildCommandLine(argc, argv);
  // The model may set only options named in modelTuning. It has to run before the parse loop,
  // which reads the rewritten arguments.
  loadModelHeader(argc, argv, flavour.modelTuning);

  std::vector<std::string> annotationItems;
  std::vector<std::string> sampleItems;
  std::string givenPath;
  bool mergeMode = false;
  bool chimericGiven = false;
  // For quality options, which must lie in 0 to 255: "255" passes, while "256" and "-1" throw.
  auto unsignedByte = [&](const char* opt, const char* v) {
    const long x = std::strtol(v, nullptr, 10);
    // Compared unsigned, so a negative value is out of range too.
    if (static_cast<unsigned long>(x) > 255) throw std::invalid_argument(nm + ": invalid " + opt + " " + v);
    return static_cast<int32_t>(x);
  };
  int c, idx = 0;
  while ((c = opts.parse(argc, argv, &idx)) != -1) {
    // The short form -d comes back as a letter and not as a table index, so it is mapped to row 1
    // by hand. Lumenvar adds its first extra row after dbsnp, which keeps this index right for its
    // table too.
    if (c == 'd') idx = 1, c = 0;
    if (c != 0) throw std::invalid_argument(nm + ": unknown option");
    const std::string opt = table[idx].name;
    const char* v = optarg ? optarg : "";
    if (opt == "annotation") {
      for (const std::string& s : splitByChar(v, ',')) annotationItems.push_back(s);
    } else if (opt == "dbsnp") {
      dbsnpPath = v;
    } else if (opt == "var_type") {
      variantTypes = parseVariantTypes(nm, v);
    } else if (opt == "filter_chimeric_reads") {
      // Remembers an explicit choice, so that the default derived from the variant types further
      // down does not overwrite it.
      chimericGiven = true;
      param.likelihoodReadMask = toInt(v) != 0 ? 0x10000u : 0u;
    } else if (opt == "trim_adaptor") {
      // clipMode is a set of bits: this option adds 2 and trim_soft_clip adds 1, so both together
      // give 3 in either order.
      param.clipMode |= 2;
    } else if (opt == "trim_str_errors") {
      param.trim_str_errors = toInt(v);
    } else if (opt == "min_base_qual_asm") {
      param.minBaseQualCopy = unsignedByte("min_base_qual_asm", v);
    } else if (opt == "call_conf") {
      callConf = std::strtod(v, nullptr);
    } else if (opt == "emit_conf") {
      emitConf = std::strtod(v, nullptr);
    } else if (opt == "emit_mode") {
      // The position in this list becomes emitMode, so the order must agree with constants such as
      // kEmitGVCF.
      const char* modes[] = {"variant", "confident", "all", "gvcf"};
      int m = -1;
      for (int i = 0; i < 4; ++i)
        if (strcasecmp(v, modes[i]) == 0) m = i;
      if (m < 0) throw std::invalid_argument(nm + ": unknown emit mode " + v);
      emitMode = m;
    } else if (opt == "genotype_model") {
      if (strcasecmp(v, "coalescent") == 0)
        genotypeModel = 0;
      else if (strcasecmp(v, "multinomial") == 0)
        genotypeModel = 1;
      else
        throw std::invalid_argument(nm + ": unknown genotype model " + v);
    } else if (opt == "given") {
      givenPath = v;
    } else if (opt == "gq_bands") {
      if (!parseGQBands(gqBands, v)) throw std::invalid_argument(nm + ": invalid GQ bands " + v);
    } else if (opt == "indel_heterozygosity") {
      priors.indelHeterozygosity = std::strtod(v, nullptr);
    } else if (opt == "snp_heterozygosity") {
      priors.snpHeterozygosity = std::strtod(v, nullptr);
    } else if (opt == "kmer_sizes") {
      if (!parseKmerSizes(param.kmer_sizes, v))
        throw std::invalid_argument(nm + ": kmer size list " + (*v == '+' ? v + 1 : v));
    } else if (opt == "kmer_missing_rate") {
      param.kmer_missing_rate = std::strtod(v, nullptr);
    } else if (opt == "merge") {
      mergeMode = true;
    } else if (opt == "max_alt_alleles") {
      param.max_alt_alleles = toInt(v);
      // Zero is accepted here and means that the limit is derived from the ploidy after parsing.
      if (param.max_alt_alleles < 0) throw std::invalid_argument(nm + ": invalid max_alt_alleles " + v);
    } else if (opt == "min_base_qual") {
      param.min_base_qual = unsignedByte("min_base_qual", v);
      // Lumenvar turns this switch off because it has min_base_qual_asm; the assembly floor then
      // does not change with this option.
      if (flavour.asmQualFollowsMinBaseQual) param.minBaseQualCopy = param.min_base_qual;
    } else if (opt == "min_map_qual") {
      param.min_map_qual = unsignedByte("min_map_qual", v);
    } else if (opt == "pcr_indel_model") {
      // The position in this list is the number later handed to PairHMM::haplo, so the order is
      // part of the meaning.
      const char* models[] = {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"};
      int m = -1;
      for (int i = 0; i < 4; ++i)
        if (strcasecmp(v, models[i]) == 0) m = i;
      if (m < 0) throw std::invalid_argument(nm + ": invalid PCR indel model " + v);
      param.pcr_indel_model = m;
    } else if (opt == "phasing") {
      param.phasing = toInt(v);
    } else if (opt == "phmm_chunk_size") {
      param.phmm_chunk_size = toInt(v);
    } else if (opt == "phmm_param") {
      // Repeated options are joined with commas and parsed as one list after the loop, where a
      // later setting of the same name wins.
      if (!param.phmm_param.empty()) param.phmm_param += ",";
      param.phmm_param += v;
    } else if (opt == "ploidy") {
      param.ploidy = toInt(v);
      // Ploidy is a divisor in the likelihood table and in the k-mer depth estimate, so zero
      // cannot be let through.
      if (param.ploidy < 1) throw std::invalid_argument(nm + ": invalid ploidy " + v);
    } else if (opt == "prune_factor") {
      param.prune_factor = toInt(v);
    } else if (opt == "refconf_margin") {
      param.refconf_margin = toInt(v);
    } else if (opt == "sample") {
      for (const std::string& s : splitByChar(v, ',')) sampleItems.push_back(s);
    } else if (opt == "trim_soft_clip") {
      param.clipMode |= 1;
    } else if (opt == "assemble_mode") {
      param.assemble_mode = toInt(v);
    } else if (opt == "assemble_qlen") {
      param.assemble_qlen = toInt(v);
    } else if (opt == "resample_depth") {
      param.resample_depth = toInt(v);
    } else if (opt == "resample_read_len") {
      param.resample_read_len = toInt(v);
    } else if (opt == "fg_min_base_qual") {
      param.fg_min_base_qual = unsignedByte("fg_min_base_qual", v);
    } else if (opt == "fg_min_depth") {
      param.fg_min_depth = toInt(v);
    } else if (opt == "fg_min_indel_support") {
      param.fg_min_indel_support = toInt(v);
    } else if (opt == "fg_min_indel_ratio") {
      param.fg_min_indel_ratio = std::strtod(v, nullptr);
    } else if (opt == "fg_min_snp_support") {
      param.fg_min_snp_support = toInt(v);
    } else if (opt == "fg_min_snp_ratio") {
      param.fg_min_snp_ratio = std::strtod(v, nullptr);
    } else if (opt == "fg_min_scaffold_support") {
      param.fg_min_scaffold_support = toInt(v);
    } else if (opt == "fg_max_haplotype") {
      param.fg_max_haplotype = toInt(v);
    } else if (opt == "fg_extend_softclip") {
      param.fg_extend_softclip = toInt(v) == 1;
    } else if (opt == "fg_extend_softclip_thresh") {
      param.fg_extend_softclip_thresh = toInt(v);
    } else if (opt == "bam_output") {
      bamOutputPath = v;
      refuseStreamOutput(bamOutputPath, "--bam_output");
      declareOutput(bamOutputPath);
      // The index is declared along with the BAM, because the run produces both paths.
      declareOutput(bamOutputPath + ".bai");
    } else if (opt == "max_region_size") {
      param.max_region_size = toInt(v);
    } else if (opt == "expect_dcov_MK") {
      param.expect_dcov_MK = toInt(v);
    } else if (opt == "output_assemble_metric") {
      param.output_assemble_metric = true;
    } else if (opt == "clean_nocall_base") {
      param.clean_nocall_base = toInt(v) != 0;
    } else if (opt == "read_flag_mask") {
      param.read_flag_mask = parseReadFlagMask(param.read_flag_mask, v, param.lockedFlagBits);
    } else if (opt == "coalign_hap") {
      param.coalign_hap = toInt(v) != 0;
    }
  }
  const int mode = context ? context->mode : kModeTraversal;
  if (optind >= argc) throw std::invalid_argument(nm + ": missing output file");
  // Only a merge takes more than one positional argument: the first is the output, the rest are
  // the partial files.
  if (optind + 1 < argc && !mergeMode) throw std::invalid_argument(nm + ": extra argument after output");
  outputPath = argv[optind];

  if (mergeMode) {
    if (mode != kModeNonTraversal)
      throw std::invalid_argument(nm + ": --merge must not have input reference or bam files");
    if (optind + 1 >= argc) throw std::invalid_argument(nm + ": no partial files for merge");
    // For the arguments "name --merge out a b", argc is 5 and optind is 2, so two files are
    // passed, starting at a.
    initMerge(argc - optind - 1, argv + optind + 1);
    return;
  }
  const bool haveRef = context && context->reference;
  const bool haveReads = context && context->cache;
  if (!haveRef || !haveReads) {
    // Through the error catalog: these three begin "Error: ".
    if (!haveRef && !haveReads) throw std::invalid_argument(formatError("%s: Missing reference and bam input", nm.c_str()));
    if (!haveRef) throw std::invalid_argument(formatError("%s: Missing reference", nm.c_str()));
    throw std::invalid_argument(formatError("%s: Missing bam input", nm.c_str()));
  }
  if (!givenPath.empty()) {
    if (emitMode == kEmitGVCF) throw std::invalid_argument(nm + ": cannot specify a given vcf in gvcf emit mode");
    GenomeIndex::Param p;
    given = new VCFCache(givenPath.c_str(), p);
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    context->reference->getContigs(contigs, indexOf);
    if (!given->checkContigs(contigs, indexOf, false))
      throw std::invalid_argument(nm + ": contigs in vcf " + givenPath + " are not compatible with the reference");
  }
  // Must come before the gVCF check on the number of samples, so that --sample can cut an input of
  // several samples down to one.
  if (!sampleItems.empty()) applySampleList(sampleItems);

  // Switched off ahead of the user's annotation list, which therefore has the last word on it.
  disableInfoAnnotation("MQ0");
  if (!annotationItems.empty()) parseAnnotations(annotationItems);

  if (emitMode == kEmitGVCF) {
    // A reference block has one set of GQ and DP values; the blocks of several
    // samples would not line up, so a gVCF holds one sample.
    if (samples.size() > 1)
      throw std::invalid_argument(nm + ": gvcf emit mode writes one sample; choose it with --sample (the input has " +
                                  std::to_string(samples.size()) + ")");
    // Overrides any call_conf and emit_conf given on the command line. The annotations below are
    // likewise disabled after the user's list has been applied.
    callConf = emitConf = 0.0;
    for (const char* id : {"AC", "AF", "AN", "QD"}) disableInfoAnnotation(id);
  }
  // A negative phasing value means "where possible". With ploidy 2 any nonzero value turns on PID
  // and PGT; with ploidy 3 a positive value throws, while a negative one quietly becomes 0.
  if (emitMode == kEmitGVCF || flavour.phaseEveryMode) {
    if (param.phasing != 0) {
      if (param.ploidy == 2) {
        enableFormatAnnotation("PID");
        enableFormatAnnotation("PGT");
      } else if (param.phasing > 0) {
        throw std::invalid_argument(nm + ": phasing is only support for diploid samples");
      } else {
        param.phasing = 0;
      }
    }
  } else {
    param.phasing = 0;
  }
  // Runs after the annotation list, so PID and PGT cannot remain enabled through it when phasing
  // is off.
  if (param.phasing == 0) {
    disableFormatAnnotation("PID");
    disableFormatAnnotation("PGT");
  }

  // Built only now because the indel model may be given anywhere on the command line. The
  // phmm_param settings are then applied on top of that model.
  phmm = std::make_unique<PairHMM>(PairHMM::haplo(param.pcr_indel_model));
  parsePhmmParam();

  // Needs the final ploidy, as does the table built next; with ploidy 2 the limit becomes 1412.
  if (param.max_alt_alleles == 0) param.max_alt_alleles = deriveMaxAltAlleles(param.ploidy);
  qualTable = std::make_unique<QualLikelihoodTable>(param.ploidy);

  // Decided after parsing because var_type may come before or after other options. Calling
  // breakends clears the mask, and any other selection sets it.
  if (flavour.chimericFollowsBnd && !chimericGiven)
    param.likelihoodReadMask = (variantTypes & kVariantBreakend) ? 0u : 0x10000u;

  // The depth estimate is made for the smallest k-mer size. parseKmerSizes refuses an empty list,
  // which would otherwise leave INT32_MAX here.
  int32_t kmin = INT32_MAX;
  for (int32_t k : param.kmer_sizes) kmin = std::min(kmin, k);
  try {
    // For a diploid sample the fraction passed is 0.5 / 2 = 0.25.
    KmerDepthParam::estimate(kmin, param.prune_factor, param.kmerDepth, 0.5 / param.ploidy,
                             param.kmer_missing_rate, 80);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(nm + ": " + e.what());
  }
  if (!bamOutputPath.empty()) {
    const MergedBamHeader* inputs = context->cache->header();
    if (!inputs) throw std::invalid_argument(nm + ": bam_output needs the inputs' BAM header");
    OutputBamHeader record(inputs);
    record.addProgram("galvorin-" + nm, commandLineText(context, argc, argv), "");
    // The writer is only created here; prepare opens the file.
    hapBam = std::make_unique<HapBamWriter>(*inputs, record, WriterOptions());
  }
  loadDebugRegions();
}

Vadeduzode::~Vadeduzode() = default;

// Restricts and reorders the output samples to the given list. With input A, B, C and the list C,
// A, samples becomes C, A, columnToSample becomes 2, 0 and sampleToColumn becomes 1, -1, 0, where
// -1 marks an input sample without a column.
void Vadeduzode::applySampleList(const std::vector<std::string>& names) {
  const std::vector<std::string> input = samples;
  std::vector<std::string> out;
  std::vector<int> toInput;
  bool bad = false;
  for (const std::string& s : names) {
    bool dup = false;
    for (const std::string& o : out) dup = dup || o == s;
    if (dup) {
      std::fprintf(stderr, "%s: sample name %s is already specified\n", name().c_str(), s.c_str());
      // Keeps going after a bad name so that one run reports them all. The members are assigned
      // only after the check below, so a failed call leaves them unchanged.
      bad = true;
      continue;
    }
    int found = -1;
    for (size_t i = 0; i < input.size(); ++i)
      if (input[i] == s) found = static_cast<int>(i);
    if (found < 0) {
      std::fprintf(stderr, "%s: sample name %s is not in input\n", name().c_str(), s.c_str());
      bad = true;
      continue;
    }
    out.push_back(s);
    toInput.push_back(found);
  }
  if (bad) throw std::invalid_argument(name() + ": invalid sample list");
  samples = out;
  columnToSample = toInput;
  sampleToColumn.assign(input.size(), -1);
  for (size_t j = 0; j < toInput.size(); ++j) sampleToColumn[toInput[j]] = static_cast<int>(j);
}

// A leading "+" adds to the current list, and anything else replaces it: with 10, 25 in the list,
// "+35" gives 10, 25, 35. On failure the list may already be changed, so the caller has to give
// up, as the constructor does.
bool Vadeduzode::parseKmerSizes(std::vector<int32_t>& list, const char* text) {
  if (*text == '+')
    ++text;
  else
    list.clear();
  for (const std::string& item : splitByChar(text, ',')) {
    char* endp = nullptr;
    // strtol sets errno on overflow but never clears it, so a stale value would reject a good
    // number.
    errno = 0;
    // Base 0 accepts prefixes: "0x19" is 25, and "010" is octal 8.
    const long k = std::strtol(item.c_str(), &endp, 0);
    if (item.empty() || *endp || errno || k < INT32_MIN || k > INT32_MAX) return false;
    list.push_back(static_cast<int32_t>(k));
  }
  // Assembly needs a smallest k-mer size.
  return !list.empty();
}

// Reads "name=value" items, splitting at the first "=". A missing or partly numeric value fails
// the whole text, though items before it are already in out. For a repeated name the last value
// stays.
bool Vadeduzode::parsePhmmParamText(const std::string& text, std::map<std::string, double>& out) {
  for (const std::string& item : splitByChar(text, ',')) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos || eq + 1 >= item.size()) return false;
    const char* value = item.c_str() + eq + 1;
    char* endp = nullptr;
    const double x = std::strtod(value, &endp);
    if (endp == value || *endp != '\0') return false;
    out[item.substr(0, eq)] = x;
  }
  return true;
}

void Vadeduzode::parsePhmmParam() {
  if (param.phmm_param.empty()) return;
  std::map<std::string, double> values;
  if (!parsePhmmParamText(param.phmm_param, values))
    throw std::invalid_argument(name() + ": invalid phmm_param format " + param.phmm_param);
  // setParam makes its own judgement of names and values, so text in the right format can still be
  // refused here.
  if (!phmm->setParam(values)) throw std::invalid_argument(name() + ": invalid phmm_param settings " + param.phmm_param);
}

void Vadeduzode::prepare() {
  // Every reference block carries MIN_DP.
  if (emitMode == kEmitGVCF && context() && context()->mode != kModeNonTraversal)
    header.addFormat("MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\"");
  VariantCallAlgo::prepare();
  // A merge run never gets a writer, because the constructor returned before creating one; its
  // records come from the partial files.
  if (hapBam && context() && context()->mode != kModeNonTraversal) {
    hapBam->openOutput(bamOutputPath);
  }
}

// Takes ownership of the shard result and frees it on every way out, including the throw for a
// wrong type. A null result is ignored.
void Vadeduzode::merge(const Shard& shard, Algo::Result* result, int algoIndex) {
  if (!result) return;
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<Result*>(result);
  if (!r) throw std::logic_error(name() + ": shard result of another kind");
  VariantCallAlgo::Result* vcf = r->vcf;
  // The VCF part is handed to the base class, so the pointer is cleared first to keep the shard
  // result from holding it as well.
  r->vcf = nullptr;
  VariantCallAlgo::merge(shard, vcf, algoIndex);
  if (hapBam && hapBam->isOpen() && !r->bamTempPath.empty()) {
    hapBam->merge(r->bamTempPath);
    forgetRunFile(r->bamTempPath);
  }
  // Adds the shard's counts bin by bin, which relies on its histograms having the same number of
  // bins as the totals.
  if (param.output_assemble_metric && r->histograms)
    for (int h = 0; h < 4; ++h)
      for (size_t i = 0; i < histograms.bins[h].size(); ++i) histograms.bins[h][i] += r->histograms->bins[h][i];
}

// Writes to standard output, one tab separated line of bins for each histogram, followed by the
// sum of its bins.
void Vadeduzode::printHistograms() const {
  static const char* const kHeads[4] = {"hist_org_hcnt : \n", "hist_unmatched_read_ratio : \n", "hist_hcnt : \n",
                                        "hist_poor_read_ratio : \n"};
  for (int h = 0; h < 4; ++h) {
    std::fputs(kHeads[h], stdout);
    long total = 0;
    for (int64_t v : histograms.bins[h]) {
      std::printf("%ld\t", static_cast<long>(v));
      total += static_cast<long>(v);
    }
    std::printf("\ntot_cnt=%ld\n", total);
  }
  std::fflush(stdout);
}

// Finishes the base class first, then commits the BAM if prepare opened one. The histograms are
// complete only once all shards have been merged, so they are printed last.
void Vadeduzode::finish() {
  VariantCallAlgo::finish();
  if (const uint64_t n = givenRewritten.load())
    std::fprintf(stderr,
                 "Warning: %s: %llu records of the given vcf %s were not trimmed or not left-aligned; they were called "
                 "and written trimmed and left-aligned against the reference\n",
                 name().c_str(), static_cast<unsigned long long>(n), given ? given->path().c_str() : "");
  if (hapBam && hapBam->isOpen()) hapBam->commitOutput();
  if (param.output_assemble_metric && context() && context()->mode != kModeNonTraversal) printHistograms();
}

// Every call makes a new engine that is given this object, so the algorithm must outlive its
// engines. The second argument is not used.
Algo::Engine* Vadeduzode::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

namespace {
// No code here refers to this object by name; what counts is its constructor, which runs during
// static initialisation.
const TemplateAlgoBuilder<Vadeduzode> kBuilder("Vadeduzode", "Vadeduzode");
}  // namespace

}  // namespace galvorin
