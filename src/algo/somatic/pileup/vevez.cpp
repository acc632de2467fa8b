// VEvez: options, sample matching, tables, outputs, shard results and their merge, and
// the --merge mode (the engine is in vevez_engine.cpp, the judgement in vevez_call.cpp).
#include "algo/somatic/pileup/vevez.h"

#include "algo/calling/vcalgo.h"
#include "algo/command_line_header.h"
#include "algo/somatic/pileup/text_part_merge.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/error_catalog.h"
#include "base/logmath.h"
#include "base/options.h"
#include "base/run_files.h"
#include "base/text.h"
#include "base/timers.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_filter.h"
#include "readdata/reference/fasta.h"
#include "readdata/reference/interval.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/partial_vcf_check.h"

namespace galvorin {
namespace vevez {

// The index of a name is its bit number in the mask that reasonList decodes, so an entry moved or
// inserted here gives a new meaning to masks whose bits are set elsewhere. The same strings become
// FILTER identifiers in the VCF header when more_info_in_vcf is set.
const char* const kReasonNames[kReasons] = {"fstar_tumor_lod",
                                            "nearby_gap_events",
                                            "possible_contamination",
                                            "germline_risk",
                                            "normal_lod",
                                            "alt_allele_in_normal",
                                            "clustered_read_position",
                                            "strand_artifact",
                                            "poor_mapping_region_mapq0",
                                            "poor_mapping_region_alternate_allele_mapq",
                                            "seen_in_panel_of_normals",
                                            "triallelic_site"};
// Parallel to kReasonNames: prepare pairs the two arrays by index for the FILTER lines, so both
// have to change together and keep the same order.
const char* const kReasonDescriptions[kReasons] = {
    "Rejected due to low fstar tumor lod",
    "Rejected due to nearby indels",
    "Rejected due to possible contamination",
    "Rejected due to germline risk",
    "Rejected due to low normal lod",
    "Rejected due to alt allele in normal",
    "Rejected due to clustered read position",
    "Rejected due to strand artifact",
    "Rejected due to too many mapq0 reads in poor_mapping_region",
    "Rejected due to low alternate_allele_mapq in poor_mapping_region",
    "Rejected due to panel_of_normals has the same variant",
    "Rejected due to triallelic site"};

// Turns a mask of rejection reasons into text, lowest bit first. With ',' as separator, bits 5
// (binary 101) gives "fstar_tumor_lod,possible_contamination". A mask of 0 gives an empty string,
// and bits at or above kReasons are ignored.
std::string reasonList(uint32_t bits, char separator) {
  std::string out;
  for (int i = 0; i < kReasons; ++i) {
    if (!(bits & (1u << i))) continue;
    if (!out.empty()) out += separator;
    out += kReasonNames[i];
  }
  return out;
}

// Precomputes the base quality test as a lookup. It has to run again whenever min_base_qual
// changes, which is why the constructor calls it only after all options are read. With
// min_base_qual 5, entries 0 to 4 are false and 5 upwards are true.
void Settings::fillQualityTable() {
  for (int q = 0; q < kQualities; ++q) passesMinBaseQual[q] = q >= min_base_qual;
}

// Fills the table for depths 0 to depth - 1. The parameters are kept as members because compute
// reads them, both in the loop below and later for depths beyond the table, so they must be
// assigned before the loop runs.
void TumorPowerTable::init(int depth, double errorRate, double nullFractionCap, double lodThreshold,
                           double alleleFraction, bool errorTerm) {
  errorRate_ = errorRate;
  nullFractionCap_ = nullFractionCap;
  lodThreshold_ = lodThreshold;
  alleleFraction_ = alleleFraction;
  errorTerm_ = errorTerm;
  // The test for a positive depth comes before the cast, since a negative value would turn into a
  // huge size_t. With an empty table, power computes each value on demand.
  power_.assign(depth > 0 ? static_cast<size_t>(depth) : 0, 0.0);
  for (size_t n = 0; n < power_.size(); ++n) power_[n] = compute(static_cast<int>(n));
}

// Works in two steps: minAltCountForLod fills k and w for the LOD threshold at this depth, then
// binomialTailPower turns them into a power. The null fraction cap enters only the first step and
// the allele fraction only the second.
double TumorPowerTable::compute(int n) const {
  int k = -1;
  double w = 0;
  minAltCountForLod(static_cast<unsigned long>(n), &k, &w, errorRate_, nullFractionCap_, lodThreshold_);
  return binomialTailPower(static_cast<unsigned long>(n), k, errorRate_, alleleFraction_, w, errorTerm_ ? 1 : 0);
}

// The table changes only the speed, not the result, because deeper loci go through the same
// compute. After init with depth 1000, n = 999 is looked up and n = 1000 is computed. The negative
// test comes first, as the cast would otherwise hide it.
double TumorPowerTable::power(int n) const {
  if (n < 0) return 0;
  return static_cast<size_t>(n) < power_.size() ? power_[n] : compute(n);
}

// Probability that a truly reference site of depth n reaches the LOD threshold t for reference
// over heterozygous, when each read is wrong with probability e. With e 0.001 and t 2.2, seven
// clean reads give a LOD of about 2.10, so the power is 0; eight give about 2.40, so some power
// remains. The error rate must lie strictly between 0 and 0.5.
double normalPowerAt(int n, double e, double t) {
  if (n < 0) return 0;
  const double refTerm = std::log10(1 - e), errTerm = std::log10(e), het = n * std::log10(0.5);
  // LOD with i reference reads and n - i erroneous ones: the log10 likelihood of the reference
  // genotype minus that of a heterozygote, for which each read has probability one half.
  auto lod = [&](int i) { return i * refTerm + (n - i) * errTerm - het; };
  // Smallest number of reference reads that reaches t. Stopping at the first hit is enough because
  // the LOD rises with i as long as e is below 0.5, so every larger i qualifies too.
  int first = -1;
  for (int i = 0; i <= n; ++i)
    if (lod(i) >= t) {
      first = i;
      break;
    }
  // Even n clean reads stay below the threshold, so this depth has no power.
  if (first < 0) return 0;
  const double log10e = std::log10(e);
  double power = 0;
  // Adds up the chances of j reference reads, which means n - j errors, for each j that reaches
  // the threshold.
  for (int j = first; j <= n; ++j) power += std::pow(10.0, log10BinomialPmf(n, n - j, log10e));
  // Adds a share of the first count that misses the threshold, so that power does not jump from
  // one depth to the next. For n 8, e 0.001 and t 2.2, the LOD is about -0.59 at 7 and 2.40 at 8;
  // t lies about 93% of the way up, so roughly 7% of the probability of 7 reference reads is
  // added. With first at 0 there is no lower count to share.
  if (first > 0) {
    const double below = lod(first - 1), at = lod(first);
    power += std::pow(10.0, log10BinomialPmf(n, n - first + 1, log10e)) * (1 - (t - below) / (at - below));
  }
  return power;
}

// The error rate and threshold are stored as well as used here, because power needs them again for
// depths outside the table.
void NormalPowerTable::init(int depth, double errorRate, double lodThreshold) {
  errorRate_ = errorRate;
  lodThreshold_ = lodThreshold;
  power_.assign(depth > 0 ? static_cast<size_t>(depth) : 0, 0.0);
  for (size_t n = 0; n < power_.size(); ++n) power_[n] = normalPowerAt(static_cast<int>(n), errorRate, lodThreshold);
}

// A negative n also takes the fallback, where normalPowerAt returns 0 for it.
double NormalPowerTable::power(int n) const {
  if (n >= 0 && static_cast<size_t>(n) < power_.size()) return power_[n];
  return normalPowerAt(n, errorRate_, lodThreshold_);
}

// Sums the allele counts of the first "AC=" found in the text. "AC=3,12;AN=200" gives 15, while
// "AC=3,12" with nothing behind it gives 3. Null text, or text without "AC=", gives 0.
int observedInNormals(const char* text) {
  if (!text) return 0;
  const char* ac = std::strstr(text, "AC=");
  if (!ac) return 0;
  const char* p = ac + 3;
  int count = static_cast<int>(std::strtol(p, nullptr, 10));
  const char* semicolon = std::strchr(p, ';');
  // Without a ';' behind it the list is not known to end: only its first entry counts.
  if (!semicolon) return count;
  // The bound at the semicolon keeps commas of later fields out of the sum: "AC=3;AF=0.1,0.2"
  // gives 3. Each strtol stops by itself at the next comma or semicolon.
  for (const char* c = std::strchr(p, ','); c && c < semicolon; c = std::strchr(c + 1, ','))
    count += static_cast<int>(std::strtol(c + 1, nullptr, 10));
  return count;
}

// Builds the seven-character context: three bases on each side of pos with 'x' in the middle. ref
// holds only the bases from refStart on, so neighbours outside that window become 'N' and those
// before position 0 become '-'. For ref "ACGTA" starting at 100, pos 102 gives "NACxTAN".
std::string contextAt(const char* ref, Locus refStart, size_t refLength, Locus pos) {
  std::string out(7, 'N');
  out[3] = 'x';
  for (int d = -3; d <= 3; ++d) {
    if (d == 0) continue;
    // Signed 64-bit arithmetic lets pos - 3 go below zero near the start of a contig, which the
    // first test below relies on. That test must precede the window test, or these places would
    // read 'N' instead of '-'.
    const int64_t p = static_cast<int64_t>(pos) + d;
    char& c = out[d + 3];
    if (p < 0)
      c = '-';
    else if (p < static_cast<int64_t>(refStart) || p >= static_cast<int64_t>(refStart + refLength))
      c = 'N';
    else
      c = ref[p - refStart];
  }
  return out;
}

}  // namespace vevez

using namespace vevez;

namespace {

TemplateAlgoBuilder<VEvez> builder("VEvez", "VEvez");

// The constructor finds a long option through its index here and then compares names. A new entry
// therefore needs its own branch there: the last else takes every name not matched before it as a
// read flag mask. The null entry ends the table.
const OptionDescriptor kOptions[] = {
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"normal_sample", required_argument, 0, "Normal sample name"},
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"cosmic", required_argument, 0, "Cosmic file"},
    {"pon", required_argument, 0, "Panel-of-normal file"},
    {"call_stats_out", required_argument, 0, "Call stats output file"},
    {"stdcov_out", required_argument, 0, "Standard coverage output file"},
    {"q20cov_out", required_argument, 0, "Q20 coverage output file"},
    {"power_out", required_argument, 0, "Power output file"},
    {"tumor_depth_out", required_argument, 0, "Tumor read depth output file"},
    {"normal_depth_out", required_argument, 0, "Normal read depth output file"},
    {"detect_pon", no_argument, 0, "Turn on PON VCF generation mode"},
    {"pon_sample", required_argument, 0, nullptr},
    {"out_only_pass", no_argument, 0, nullptr},
    {"min_init_tumor_lod", required_argument, 0, "Minimum tumor LOD for candidate selection (default: 4.0)"},
    {"min_tumor_lod", required_argument, 0, "Minimum tumor LOD (default: 6.3)"},
    {"contamination_frac", required_argument, 0, "Estimated contamination fraction (default: 0.02)"},
    {"min_cell_mutation_frac", required_argument, 0, "Minimum fraction of mutated cells (default: 0)"},
    {"min_normal_lod", required_argument, 0, "Minimum normal LOD (default: 2.2)"},
    {"min_strand_bias_lod", required_argument, 0, "Minimum strand bias LOD (default: 2.0)"},
    {"min_strand_bias_power", required_argument, 0, "Minimum strand bias power (default: 0.9)"},
    {"min_dbsnp_normal_lod", required_argument, 0, "Minimum normal LOD at dbSNP locus (default: 5.5)"},
    {"min_normal_allele_frac", required_argument, 0, "Minimum normal allele fraction (default: 0)"},
    {"min_tumor_allele_frac", required_argument, 0, "Minimum tumor allele frac (default: 0.005)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 5)"},
    {"max_indel", required_argument, 0, "Maximum number of reads with nearby indel (default: 3)"},
    {"max_read_clip_frac", required_argument, 0, "Maximum ratio of softclip reads (default: 0.3)"},
    {"max_mapq0_frac", required_argument, 0, "Maximum ratio of mapqual 0 reads (default: 0.5)"},
    {"min_pir_median", required_argument, 0, "Minimum median of in-read-offset (default: 10.)"},
    {"min_pir_mad", required_argument, 0, "Minimum MAD of in-read-offset (default: 3.)"},
    {"max_alt_mapq", required_argument, 0, "Minimum tumor max mapqual of alt allele reads\n(default: 20)"},
    {"max_normal_alt_cnt", required_argument, 0, "Maximum number of normal alt allele reads (default: 2)"},
    {"max_normal_alt_qsum", required_argument, 0, "Maximum normal alt allele qual score sum (default: 20)"},
    {"max_normal_alt_frac", required_argument, 0, "Maximum normal alt allele fraction (default: 0.03)"},
    {"power_allele_frac", required_argument, 0, "Allele frac used in power calc (default: 0.3)"},
    {"out_all_locus", no_argument, 0, nullptr},
    {"out_all_allele", no_argument, 0, nullptr},
    {"verbose_wiggle_file", no_argument, 0, nullptr},
    {"more_info_in_vcf", no_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"merge_vcf", no_argument, 0, nullptr},
    {"merge_txt", no_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const char kVersion[] = "galvorin-genomics-201808.05";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// Reads the options and then takes one of three ways. Help prints and returns; --merge only checks
// and declares its files; a calling run builds the power tables, matches the samples and declares
// its files. No output is opened here, that is left to prepare.
VEvez::VEvez(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  addCommandLineRecord(argc, argv);
  OptionSet options(kOptions);
  if (helpMode()) {
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                 "         --algo %s [algo_options] output.vcf[.gz]\n\n",
                 name_.c_str(), name_.c_str());
    options.printHelp(stderr, "Options for %s:\n", name_.c_str());
    return;
  }
  Settings& s = s_;
  int index = 0;
  for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
    // Options declared with no_argument leave optarg null, and the conversions and string
    // assignments below need a real string.
    const char* value = optarg ? optarg : "";
    if (c == 'd') {
      dbsnpPath_ = value;
      continue;
    }
    // Long options arrive as 0 and 'd' is handled above, so anything else is an option the parser
    // did not accept.
    if (c != 0) throw std::invalid_argument(name_ + ": unknown option ");
    const std::string o = kOptions[index].name;
    // Plain conversions without checks: text that is no number reads as 0.
    const long integer = std::strtol(value, nullptr, 10);
    // Kept in both widths: settings held as double take the full value, those held as float take
    // the rounded one. Since 2.2 has no exact binary form, the two differ slightly, which matters
    // for comparisons right at a threshold.
    const double real = std::strtod(value, nullptr);
    const float single = static_cast<float>(real);
    if (o == "dbsnp") dbsnpPath_ = value;
    else if (o == "normal_sample") normalName_ = value;
    else if (o == "tumor_sample" || o == "pon_sample") tumorName_ = value;
    else if (o == "cosmic") cosmicPaths_.push_back(value);
    else if (o == "pon") ponPaths_.push_back(value);
    else if (o == "call_stats_out") paths_[OUT_CALL_STATS] = value;
    else if (o == "stdcov_out") paths_[OUT_STDCOV] = value;
    else if (o == "q20cov_out") paths_[OUT_Q20COV] = value;
    else if (o == "power_out") paths_[OUT_POWER] = value;
    else if (o == "tumor_depth_out") paths_[OUT_TUMOR_DEPTH] = value;
    else if (o == "normal_depth_out") paths_[OUT_NORMAL_DEPTH] = value;
    else if (o == "detect_pon") s.detect_pon = true;
    else if (o == "out_only_pass") s.out_only_pass = true;
    else if (o == "min_init_tumor_lod") s.min_init_tumor_lod = single;
    else if (o == "min_tumor_lod") s.min_tumor_lod = single;
    else if (o == "contamination_frac") s.contamination_frac = single;
    else if (o == "min_cell_mutation_frac") s.min_cell_mutation_frac = single;
    else if (o == "min_normal_lod") s.min_normal_lod = real;
    else if (o == "min_strand_bias_lod") s.min_strand_bias_lod = single;
    else if (o == "min_strand_bias_power") s.min_strand_bias_power = single;
    else if (o == "min_dbsnp_normal_lod") s.min_dbsnp_normal_lod = single;
    else if (o == "min_normal_allele_frac") s.min_normal_allele_frac = single;
    else if (o == "min_tumor_allele_frac") s.min_tumor_allele_frac = single;
    else if (o == "min_base_qual") s.min_base_qual = static_cast<int32_t>(integer);
    else if (o == "max_indel") s.max_indel = static_cast<int32_t>(integer);
    else if (o == "max_read_clip_frac") s.max_read_clip_frac = single;
    else if (o == "max_mapq0_frac") s.max_mapq0_frac = single;
    else if (o == "min_pir_median") s.min_pir_median = real;
    else if (o == "min_pir_mad") s.min_pir_mad = real;
    else if (o == "max_alt_mapq") s.max_alt_mapq = static_cast<uint8_t>(integer & 0xff);
    else if (o == "max_normal_alt_cnt") s.max_normal_alt_cnt = static_cast<int32_t>(integer);
    else if (o == "max_normal_alt_qsum") s.max_normal_alt_qsum = static_cast<int32_t>(integer);
    else if (o == "max_normal_alt_frac") s.max_normal_alt_frac = real;
    else if (o == "power_allele_frac") s.power_allele_frac = real;
    else if (o == "out_all_locus") s.out_all_locus = true;
    else if (o == "out_all_allele") s.out_all_allele = true;
    else if (o == "verbose_wiggle_file") s.verbose_wiggle_file = true;
    else if (o == "more_info_in_vcf") s.more_info_in_vcf = true;
    else if (o == "merge") merge_ = true;
    else if (o == "merge_vcf") mergeKind_ = 0;
    else if (o == "merge_txt") mergeKind_ = 1;
    else s.readFlagMask = parseReadFlagMask(s.readFlagMask, value, s.lockedFlagBits);
  }
  // After parsing, optind points at the first argument that is no option, and that is the output.
  // Only --merge accepts more arguments behind it.
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  paths_[OUT_VCF] = argv[optind];
  if (optind + 1 < argc && !merge_) throw std::invalid_argument(name_ + ": extra argument after output");
  const bool ref = context_ && context_->reference;
  const bool bam = context_ && context_->cache;
  // Merging works on finished files alone, so a reference or BAM input is refused, and the tables,
  // models and samples below are not set up. Nothing on the merge path may depend on them.
  if (merge_) {
    if ((context_ && context_->mode != kModeNonTraversal) || ref || bam)
      throw std::invalid_argument(name_ + ": --merge must not have input reference or bam files");
    if (optind + 1 >= argc) throw std::invalid_argument(name_ + ": no partial files for merge");
    // Everything behind the output is a part, kept in command line order. mergePartialFiles joins
    // them in that same order.
    partials_.assign(argv + optind + 1, argv + argc);
    for (const std::string& p : partials_) declareInput(p);
    declareOutput(paths_[OUT_VCF]);
    addSupportedMode(kModeNonTraversal);
    // Joined in prepare: the run checks outputs against inputs before anything opens.
    return;
  }
  if (!ref && bam) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
  if (!ref) throw std::invalid_argument(formatError("%s: Missing reference and bam input", name_.c_str()));
  if (!bam) throw std::invalid_argument(formatError("%s: Missing bam input", name_.c_str()));
  addSupportedMode(kModeShardedTraversal);
  // The larger fraction wins: 0.02 contamination with a minimum cell fraction of 0 gives 0.02. It
  // must be set before the tables and models below, since tumorPower and contaminationModel are
  // built from it.
  s.effectiveContamination = static_cast<double>(std::max(s.min_cell_mutation_frac, s.contamination_frac));
  {
    static TimerStats* const timer = getTimerStats("algo_cache_init");
    ScopedTimer t(timer);
    s.fillQualityTable();
    tumorPower.init(s.powerTableDepth, s.baseErrorRate, s.effectiveContamination, s.min_tumor_lod,
                    s.power_allele_frac, true);
    strandBiasPower.init(s.powerTableDepth, s.baseErrorRate, 0, s.min_strand_bias_lod, 1);
    normalPower.init(s.powerTableDepth, s.baseErrorRate, s.min_normal_lod);
    dbsnpNormalPower.init(s.powerTableDepth, s.baseErrorRate, s.min_dbsnp_normal_lod);
    halfFractionModel = std::make_unique<VarAlleleDiploidModelWithCache>(0.5, 0);
    contaminationModel = std::make_unique<VarAlleleDiploidModelWithCache>(s.effectiveContamination, 0);
  }
  // Debug loci come from the environment as a comma-separated list with an optional level after
  // '#': "A,B#3" means loci A and B at level 3. Without '#' the level is 1.
  if (const char* text = std::getenv("dbgloc")) {
    debugLevel = 1;
    std::string loci = text;
    const size_t hash = loci.find('#');
    if (hash != std::string::npos) {
      debugLevel = static_cast<int>(std::strtol(loci.c_str() + hash + 1, nullptr, 10));
      loci.resize(hash);
    }
    std::vector<std::string> pieces;
    // Splits at commas. Empty pieces are kept here, and whatever parseLocus refuses is dropped in
    // the next loop.
    for (size_t at = 0;;) {
      const size_t comma = loci.find(',', at);
      pieces.push_back(loci.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    debugContigs.reserve(pieces.size());
    for (std::string& p : pieces) {
      // parseLocus is handed a writable, terminated copy, and after it returns the buffer is read
      // as the contig name. A refused piece skips both push steps, which keeps debugContigs and
      // debugLoci paired by index.
      std::vector<char> buf(p.begin(), p.end());
      buf.push_back(0);
      Interval iv;
      if (!parseLocus(iv, buf.data())) continue;
      debugContigs.emplace_back(buf.data());
      // The buffer dies at the end of this pass, so no pointer into it may be stored. The lasting
      // pointer is set after the loop.
      iv.contig = nullptr;
      debugLoci.push_back(iv);
    }
    // Taken only once the vector of names has stopped growing, as a reallocation would move short
    // strings and leave these pointers dangling. debugContigs must not change afterwards.
    for (size_t i = 0; i < debugLoci.size(); ++i) debugLoci[i].contig = debugContigs[i].c_str();
  }
  matchSamples();
  declareInput(dbsnpPath_);
  for (const std::string& p : cosmicPaths_) declareInput(p);
  for (const std::string& p : ponPaths_) declareInput(p);
  for (const std::string& p : paths_) declareOutput(p);
}

// Covers runs that end before finish, for example through an exception. After a normal finish the
// removal is called a second time here.
VEvez::~VEvez() { shardDir_.remove(); }

void VEvez::addCommandLineRecord(int argc, char** argv) {
  char date[32];
  const std::time_t now = std::time(nullptr);
  // gmtime_r fills a local struct instead of the static one gmtime shares, and UTC is what the
  // literal Z in the format promises.
  struct tm tmv;
  gmtime_r(&now, &tmv);
  std::strftime(date, sizeof date, "%FT%TZ", &tmv);
  const std::string kind = "GalvorinCommandLine." + name_;
  // The line is passed as key and value pairs, and the final nullptr ends the variable argument
  // list. The temporary strings live until the call returns.
  header_.addLine(kind.c_str(), name_.c_str(), "Version", quoted(kVersion).c_str(), "Date", quoted(date).c_str(),
                  "CommandLine", quotedCommandLine(context_, argc, argv).c_str(), nullptr);
}

// Maps the tumor and normal names to the sample indexes of the merged BAM header. Several read
// groups may share one sample. Each sample in the input must be used: a missing tumor, a named
// normal that is missing, or a leftover sample ends the run. The constructor has checked that the
// cache exists.
void VEvez::matchSamples() {
  const MergedBamHeader* h = context_->cache->header();
  bool other = false;
  // The names become the output's sample columns.
  if (h) refuseControlCharacterInSamples(*h, name_);
  if (h) {
    for (const ReadGroupRecord& rg : h->readGroups) {
      const int sample = rg.sampleIndex;
      // Further read groups of a sample already matched are skipped. Past this point a second
      // tumor or normal match therefore means another sample index, which is an error.
      if ((tumorIndex_ >= 0 && sample == tumorIndex_) || (normalIndex_ >= 0 && sample == normalIndex_)) continue;
      const std::string sm = rg.sample ? rg.sample : "";
      // With detect_pon the names are not compared: the first sample becomes the tumor, and a
      // second one fails as a multiple tumor sample.
      if (s_.detect_pon || sm == tumorName_) {
        if (tumorIndex_ >= 0) throw std::invalid_argument(name_ + ": multiple tumor sample id");
        tumorIndex_ = sample;
        // Only possible with an empty name on the command line; the sample name from the BAM then
        // heads the output column. A name that was given is kept.
        if (tumorName_.empty()) tumorName_ = sm;
      } else if (sm != normalName_) {
        // Only noted for now. The checks after the loop first report a tumor or normal that was
        // not found, so a misspelled name is reported as such and not as an unused tag.
        other = true;
      } else {
        if (normalIndex_ >= 0) throw std::invalid_argument(name_ + ": multiple normal sample id");
        normalIndex_ = sample;
      }
    }
  }
  if (tumorIndex_ < 0)
    throw std::invalid_argument(name_ + ": tumor sample SM tag \"" + tumorName_ + "\" is not present in the bam file");
  if (!normalName_.empty() && normalIndex_ < 0)
    throw std::invalid_argument(name_ + ": normal sample SM tag \"" + normalName_ +
                                "\" is not present in the bam file");
  if (other) throw std::invalid_argument(name_ + ": the input bam file has SM tags that are not being used");
}

double VEvez::wigglePower(const LocusStats& st) const {
  const double tumor = tumorPower.power(static_cast<int>(st.tumorDepth));
  if (normalName_.empty()) return tumor;
  // A dbSNP site takes the table built from min_dbsnp_normal_lod, unless it is in COSMIC too, in
  // which case the ordinary normal threshold applies.
  const bool germline = (st.flags & LF_DBSNP) && !(st.flags & LF_COSMIC);
  const int depth = static_cast<int>(st.normalDepth);
  return tumor * (germline ? dbsnpNormalPower.power(depth) : normalPower.power(depth));
}

// Opens inputs and outputs and writes everything that precedes the first shard. In merge mode the
// whole job is done here.
void VEvez::prepare() {
  const int mode = context_ ? context_->mode : kModeTraversal;
  if (mode == kModeHelp) return;
  Algo::prepare();
  // Has to come before the non-traversal return below, because merging runs in exactly that mode
  // and would otherwise be skipped.
  if (merge_) {
    mergePartialFiles(partials_);
    return;
  }
  if (mode == kModeNonTraversal) return;
  // The run's part record is known once every algorithm of the run is built.
  addPartRecord(header_, context_);
  const GenomeIndex::Param plain;
  if (!dbsnpPath_.empty()) dbsnp_ = std::make_unique<VCFCache>(dbsnpPath_.c_str(), plain);
  for (const std::string& p : cosmicPaths_) cosmic_.push_back(std::make_unique<VCFCache>(p.c_str(), plain));
  for (const std::string& p : ponPaths_) pon_.push_back(std::make_unique<VCFCache>(p.c_str(), plain));
  if (context_ && context_->reference) {
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    context_->reference->getContigs(contigs, indexOf);
    std::vector<VCFCache*> all;
    if (dbsnp_) all.push_back(dbsnp_.get());
    for (auto* list : {&cosmic_, &pon_})
      for (auto& c : *list) all.push_back(c.get());
    // All annotation files are checked against the reference contigs before any output is opened,
    // so an incompatible one stops the run without touching the outputs.
    for (VCFCache* c : all)
      if (!c->checkContigs(contigs, indexOf, false))
        throw std::invalid_argument(name_ + ": contigs in vcf " + c->path() + " are not compatible with the reference");
  }
  // An empty path means that output was not asked for. The VCF goes through writer_, so
  // files_[OUT_VCF] stays closed and finish passes over it.
  for (int slot = 0; slot < kOutputSlots; ++slot) {
    if (paths_[slot].empty()) continue;
    if (slot == OUT_VCF) {
      GenomeIndex::Param param;
      param.format = "vcf";
      param.partial = mode == kModeShardedTraversal;
      writer_ = std::make_unique<VCFWriter>(name_, param);
      writer_->openOutput(paths_[slot].c_str());
    } else if (!files_[slot].open(paths_[slot])) {
      std::perror(paths_[slot].c_str());
      throw std::runtime_error(name_ + ": failed to open output file");
    }
  }
  // The header has to be on file before the first merge, which appends rows below it. The calls
  // that follow build one line: only the last ends in a newline, and a column added anywhere needs
  // the same change in the rows.
  if (files_[OUT_CALL_STATS].isOpen()) {
    std::FILE* f = files_[OUT_CALL_STATS].stream();
    // A part of a split keeps what its run was given on that line, for the merge.
    const std::string part = mode == kModeShardedTraversal && context_ && !context_->part.empty()
                                 ? TextPartMerge::callStatsPartSuffix(context_->part)
                                 : std::string();
    std::fprintf(f, "##galvoin %s%s\n", name_.c_str(), part.c_str());
    std::fputs("contig\tposition\tcontext\tref_allele\talt_allele\ttumor_name\tnormal_name\tscore\t", f);
    std::fputs("dbsnp_site\tcovered\tpower\ttumor_power\tnormal_power\tnormal_power_nsp\tnormal_power_wsp\t", f);
    std::fputs("total_reads\tmap_Q0_reads\tinit_t_lod\tt_lod_fstar\tt_lod_fstar_forward\tt_lod_fstar_reverse\t", f);
    std::fputs("tumor_f\tcontaminant_fraction\tcontaminant_lod\tt_q20_count\tt_ref_count\tt_alt_count\tt_ref_sum\t", f);
    std::fputs("t_alt_sum\tt_ref_max_mapq\tt_alt_max_mapq\tt_ins_count\tt_del_count\tnormal_best_gt\tinit_n_lod\t", f);
    std::fputs("normal_f\tn_q20_count\tn_ref_count\tn_alt_count\tn_ref_sum\tn_alt_sum\t"
               "power_to_detect_positive_strand_artifact\t",
               f);
    std::fputs("power_to_detect_negative_strand_artifact\tstrand_bias_counts\ttumor_alt_fpir_median\t"
               "tumor_alt_fpir_mad\t",
               f);
    std::fputs("tumor_alt_rpir_median\ttumor_alt_rpir_mad\tobserved_in_normals_count\tfailure_reasons\tjudgement\n", f);
  }
  if (writer_) {
    if (context_->reference) {
      // One list for the contig lines, its names shared with the output's index.
      std::vector<Contig> contigs;
      context_->reference->getContigs(contigs);
      const std::string& ref = context_->reference->path();
      header_.setContigLines(contigs, guessAssembly(ref.c_str()));
      // The path may be a URL that carries credentials, and this line ends up in the output file,
      // hence the masking.
      header_.addOther("reference", ("file://" + maskCredentials(ref)).c_str());
      if (header_.contigList() && writer_->index())
        writer_->index()->setContigs(header_.contigList()->contigs, header_.contigList());
    }
    header_.addLine("FILTER", "PASS", "Description", "\"Accept as a confident somatic mutation\"", nullptr);
    header_.addLine("FILTER", "REJECT", "Description", "\"Rejected as a confident somatic mutation\"", nullptr);
    // The same switch also declares the additional FORMAT and INFO fields further down.
    if (s_.more_info_in_vcf)
      for (int i = 0; i < kReasons; ++i)
        header_.addLine("FILTER", kReasonNames[i], "Description", quoted(kReasonDescriptions[i]).c_str(), nullptr);
    header_.addStandardFormat("AD");
    header_.addFormat("BQ", "A", "Float", "\"Average base quality for reads supporting alleles\"");
    header_.addFormat("DP", "1", "Integer",
                      "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\"");
    header_.addFormat("FA", "A", "Float", "\"Allele fraction of the alternate allele with regard to reference\"");
    header_.addStandardFormat("GQ");
    header_.addStandardFormat("GT");
    header_.addStandardFormat("PL");
    header_.addFormat("SS", "1", "Integer",
                      "\"Variant status relative to non-adjacent Normal,0=wildtype,1=germline,2=somatic,3=LOH,"
                      "4=post-transcriptional modification,5=unknown\"");
    if (s_.more_info_in_vcf) {
      header_.addFormat("RLOWBQ", "1", "Float", "\"ratio of low base quality < 5 \"");
      header_.addFormat("RMAPQ0", "1", "Float", "\"ratio of mapq0 reads \"");
      header_.addFormat("RSC", "1", "Float", "\"ratio of softclip reads \"");
    }
    header_.addInfo("DB", "0", "Flag", "\"dbSNP Membership\"");
    header_.addInfo("MQ0", "1", "Integer", "\"Total Mapping Quality Zero Reads\"");
    header_.addInfo("SOMATIC", "0", "Flag", "\"Somatic event\"");
    header_.addInfo("VT", "1", "String", "\"Variant type, can be SNP, INS or DEL\"");
    if (s_.more_info_in_vcf) {
      header_.addInfo("NLOD", "1", "Float", "\"Normal LOD score\"");
      header_.addInfo("TLOD", "1", "Float", "\"Tumor LOD score\"");
    }
    // Fixes the column order as tumor first, then normal. Without a normal there is a single
    // sample column.
    header_.addSample(tumorName_.c_str());
    if (!normalName_.empty()) header_.addSample(normalName_.c_str());
    // Comes after every add call above, since the header goes out as it stands at this point.
    writer_->writeHeader(header_);
  }
  // The wiggle outputs occupy a contiguous range of slots. merge and finish recognise them by slot
  // >= OUT_STDCOV, so a new output of another kind must be numbered before OUT_STDCOV.
  for (int slot = OUT_STDCOV; slot <= OUT_NORMAL_DEPTH; ++slot)
    if (files_[slot].isOpen()) {
      std::fputs("track type=wiggle_0 name=SomaticCoverage\n", files_[slot].stream());
      // A part of a split keeps its record on a comment line after the track line.
      if (mode == kModeShardedTraversal && context_ && !context_->part.empty())
        std::fputs(TextPartMerge::wigglePartLine(context_->part).append("\n").c_str(), files_[slot].stream());
    }
  shardDir_.make(context_, paths_[OUT_VCF], name_);
}

// Appends a shard's temporary file to the output and deletes it once it has been read and written
// in full. When values is not null, it is raised by the number of wiggle value lines copied.
void VEvez::copyInto(std::FILE* out, const std::string& outPath, const std::string& temp, int64_t* values) {
  std::FILE* in = std::fopen(temp.c_str(), "r");
  if (!in) {
    std::perror(temp.c_str());
    throw std::runtime_error(name_ + ": failed to open temp file");
  }
  char buffer[16384];
  // Lives outside the read loop, so a line split between two buffers is counted once.
  bool lineStart = true;
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    if (values)
      for (size_t i = 0; i < n; ++i) {
        // A line counts unless it starts with 'f', as the fixedStep headers do. A header followed
        // by 0.5 and 0.7 adds 2.
        if (lineStart && buffer[i] != 'f') ++*values;
        lineStart = buffer[i] == '\n';
      }
    if (std::fwrite(buffer, 1, n, out) != n) {
      // Saved first, as fclose may overwrite errno before the message is built.
      const int err = errno;
      std::fclose(in);
      throw std::runtime_error(
          formatError("%s: Failed to write to file %s: %s\n", name_.c_str(), outPath.c_str(), std::strerror(err)));
    }
  }
  // Has to be asked before fclose, after which the stream may no longer be used.
  const bool readError = std::ferror(in);
  std::fclose(in);
  // A temporary file that could not be read back would leave a silent hole.
  if (readError) throw std::runtime_error(name_ + ": failed to read temp file " + temp);
  ::unlink(temp.c_str());
  forgetRunFile(temp);
}

// Appends one shard's temporary files to the outputs. Results have to arrive in genome order,
// because the text is joined in the order of the calls and the wiggle blocks depend on where the
// previous shard ended.
void VEvez::merge(const Shard&, Algo::Result* result, int) {
  // Takes ownership, so the result is freed on every way out, including an exception from a copy.
  std::unique_ptr<Result> r(static_cast<Result*>(result));
  if (!r) return;
  bool newBlock = false;
  if (!r->empty) {
    // A shard that continues where the last one ended can go on in the same wiggle block; any
    // other needs a new header. verbose_wiggle_file forces a header for every shard that is not
    // empty.
    newBlock = tracker_.startsNewBlock(r->startContig, r->startPos) || s_.verbose_wiggle_file;
    // Updated only after the test above, which compares with the previous shard. Empty shards
    // leave the tracker alone, so they do not break a block.
    tracker_.contig = r->endContig;
    tracker_.end = r->endPos;
  }
  for (int slot = 0; slot < kOutputSlots; ++slot) {
    if (paths_[slot].empty() || r->temp[slot].empty()) continue;
    const std::string& temp = r->temp[slot];
    if (slot == OUT_VCF) {
      if (writer_) writer_->mergeFile(r.get(), temp.c_str());
      ::unlink(temp.c_str());
      forgetRunFile(temp);
      continue;
    }
    if (!files_[slot].isOpen()) continue;
    std::FILE* out = files_[slot].stream();
    // An empty shard has no start for a header, so its wiggle file is dropped without being
    // copied.
    if (slot >= OUT_STDCOV) {
      if (r->empty) {
        ::unlink(temp.c_str());
        forgetRunFile(temp);
        continue;
      }
      // startPos counts from 0 and wiggle positions from 1, so a startPos of 99 is written as
      // start=100. This line goes straight to the output and is not part of the value count.
      if (newBlock) std::fprintf(out, "fixedStep chrom=%s start=%d step=1\n", r->startContig.c_str(), r->startPos + 1);
    }
    copyInto(out, paths_[slot], temp, slot >= OUT_STDCOV ? &wiggleValues_[slot] : nullptr);
  }
}

Algo::Engine* VEvez::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

// Runs after the last merge: closes the VCF, completes the text outputs and removes the shard
// directory, whose files are no longer needed.
void VEvez::finish() {
  if (writer_) {
    writer_->close();
    writer_.reset();
  }
  for (int slot = 0; slot < kOutputSlots; ++slot) {
    if (!files_[slot].isOpen()) continue;
    // A wiggle part ends with the count of its values, so that its merge can tell a
    // copy that lost its tail or a line.
    if (slot >= OUT_STDCOV && context_ && context_->mode == kModeShardedTraversal && !context_->part.empty())
      std::fputs(TextPartMerge::wiggleEndLine(wiggleValues_[slot]).append("\n").c_str(), files_[slot].stream());
    // Closing flushes buffered data, so a full disk may show up only here. The file is committed
    // only after that has succeeded.
    if (!files_[slot].close()) {
      const int err = errno;
      throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", name_.c_str(), paths_[slot].c_str(),
                                           std::strerror(err)));
    }
    files_[slot].commit();
  }
  shardDir_.remove();
}

// Reads the size from disk, so the output must be closed first. The path is empty in help mode,
// where the constructor returns before setting it.
void VEvez::reportMetrics(JobMetrics& metrics) {
  if (paths_[OUT_VCF].empty()) return;
  metrics["output file size"].push_back(std::to_string(IOHandle::file_size(paths_[OUT_VCF].c_str())));
}

// Joins the parts of a split run. Kind 1 treats them as text, passing each line through
// TextPartMerge; any other kind joins them as VCF.
void VEvez::mergePartialFiles(const std::vector<std::string>& paths) {
  const std::string& output = paths_[OUT_VCF];
  if (mergeKind_ == 1) {
    // Device and inode identify a file whatever path leads to it, so a part given again through a
    // link is caught too. A failed stat is left for the fopen below to report.
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const std::string& p : paths) {
      struct stat st;
      if (::stat(p.c_str(), &st) == 0 && !seen.emplace(st.st_dev, st.st_ino).second)
        throw std::runtime_error(name_ + ": partial file " + p + " is given twice");
    }
    MetricTextFile out;
    if (!out.open(output))
      throw std::runtime_error(name_ + ": Failed to open file " + output + ", " + std::strerror(errno));
    // The output is committed only after every part has passed, so a refused part
    // leaves no output behind.
    TextPartMerge parts(name_);
    // TextPartMerge expects begin, its lines, then end for each part in turn, and finish once
    // after the last one.
    for (const std::string& p : paths) {
      std::FILE* in = std::fopen(p.c_str(), "r");
      if (!in) throw std::runtime_error(name_ + ": Failed to open file " + p + ", " + std::strerror(errno));
      // Closes the part on every way out, including the exceptions thrown inside the loop.
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(in, std::fclose);
      parts.begin(p);
      // getline allocates and enlarges this buffer with malloc, so it needs free, also when an
      // exception leaves the loop. One buffer serves all lines of a part.
      struct LineBuffer {
        char* data = nullptr;
        size_t capacity = 0;
        ~LineBuffer() { std::free(data); }
      } buf;
      // getline returns -1 both at the end of the file and on an error; the ferror test after the
      // loop tells them apart.
      for (ssize_t n; (n = ::getline(&buf.data, &buf.capacity, in)) > 0;) {
        const bool terminated = buf.data[n - 1] == '\n';
        // A CR before the newline ends the line too (a part another program rewrote):
        // read, and written, as LF.
        const size_t end = static_cast<size_t>(n) - terminated - (terminated && n > 1 && buf.data[n - 2] == '\r');
        // The part of the line to write. It must begin at buf.data, as the write below starts
        // there and uses only the size of this view.
        std::string_view keep;
        if (!parts.line(std::string_view(buf.data, end), terminated, &keep)) continue;
        const size_t size = keep.size() + terminated;
        // When the kept text is shorter than the line, the newline is moved up behind it.
        // "0.5\r\n" has 5 bytes and keeps 3, so the CR at index 3 becomes the newline and 4 bytes
        // are written. An unterminated last line stays without one, as size leaves it out.
        if (keep.size() < static_cast<size_t>(n) - terminated) buf.data[keep.size()] = '\n';
        if (std::fwrite(buf.data, 1, size, out.stream()) != size)
          throw std::runtime_error(name_ + ": Failed to write to file " + output + ", " + std::strerror(errno));
      }
      if (std::ferror(in)) throw std::runtime_error(name_ + ": Failed to read file " + p);
      parts.end();
    }
    parts.finish();
    if (!out.close())
      throw std::runtime_error(name_ + ": Failed to close file " + output + ", " + std::strerror(errno));
    out.commit();
    return;
  }
  PartialVcfCheck check(name_);
  // The VCF parts are checked before the writer opens the output, so an exception from the checks
  // leaves it untouched. Without a context, one thread is used.
  check.checkRecordsAhead(paths, context_ ? context_->threads : 1);
  for (const std::string& p : paths) check.add(p);
  check.finish();
  GenomeIndex::Param param;
  // Unlike in prepare, partial is left at its default, since the result is the joined file and not
  // another part. header_ is not written on this path either.
  param.format = "vcf";
  writer_ = std::make_unique<VCFWriter>(name_, param);
  writer_->openOutput(output.c_str());
  // Parts are merged in the order given. The path comes from check.joinPath and need not be the
  // part's own.
  for (const std::string& p : paths) writer_->merge(check.joinPath(p, output).c_str());
  writer_->close();
  writer_.reset();
}

}  // namespace galvorin
