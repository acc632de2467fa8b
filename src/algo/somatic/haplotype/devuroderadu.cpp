// DEvuroderadu at the algorithm level: options, known-site inputs, the per-Phred and
// power tables, the header with its FILTER lines, the area file and the merge.
#include "algo/somatic/haplotype/devuroderadu.h"


#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "base/error_catalog.h"
#include "base/logmath.h"
#include "base/options.h"
#include "base/run_files.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/reference/fasta.h"

namespace galvorin {

namespace {

// Configures a somatic caller built on DEdurarudaze2 and manages its optional area table. The
// constructor sets defaults, reads the options, lets the base class set itself up, and only then
// opens the known-site files and builds the power table and pair HMM, which depend on the final
// values. In a run, prepare opens the area file, merge appends each shard's part, and finish
// closes and commits it. A null area_ means there is no area output, and the later steps test for
// it. The lookup tables are built once and shared.
const OptionDescriptor kOptions[] = {
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 10)"},
    {"pcr_indel_model", required_argument, 0,
     "PCR indel error model: none, hostile, aggressive,\nor conservative (default: hostile)"},
    {"phasing", required_argument, 0, "Disable/enable phasing: 0 or 1 (default: 1)"},
    {"phmm_chunk_size", required_argument, 0, nullptr},
    {"prune_factor", required_argument, 0, "Pruning factor in the kmer graph (default: 2)"},
    {"assemble_mode", required_argument, 0, nullptr},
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
    {"normal_sample", required_argument, 0, "Normal sample name"},
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"cosmic", required_argument, 0, "Cosmic file"},
    {"pon", required_argument, 0, "Panel-of-normal file"},
    {"detect_pon", no_argument, 0, "Turn on PON VCF generation mode"},
    {"min_init_tumor_lod", required_argument, 0, "Minimum tumorLOD for candidate selection (default: 4.0)"},
    {"min_init_normal_lod", required_argument, 0, "Minimum normalLOD for candidate selection (default: 0.5)"},
    {"min_tumor_lod", required_argument, 0, "Minimum tumorLOD (default: 6.3)"},
    {"min_normal_lod", required_argument, 0, "Minimum normalLOD (default: 2.2)"},
    {"min_dbsnp_normal_lod", required_argument, 0, "Minimum normalLOD at dbSNP site (default: 5.5)"},
    {"max_normal_alt_cnt", required_argument, 0, nullptr},
    {"max_normal_alt_qsum", required_argument, 0, nullptr},
    {"max_normal_alt_frac", required_argument, 0, nullptr},
    {"min_tumor_allele_frac", required_argument, 0, nullptr},
    {"tumor_contamination_frac", required_argument, 0, "Estimated tumor contamination fraction (default: 0.)"},
    {"normal_contamination_frac", required_argument, 0, "Estimated normal contamination fraction (default: 0.)"},
    {"contamination_downsample_mode", required_argument, 0, nullptr},
    {"kmer_sizes", required_argument, 0, nullptr},
    {"min_map_qual", required_argument, 0, nullptr},
    {"no_mapq_cap", required_argument, 0, nullptr},
    {"ignore_normal_lod_loc", required_argument, 0, nullptr},
    {"filter_str_contraction", required_argument, 0, nullptr},
    {"filter_clustered_read_position", required_argument, 0,
     "Disable/enable clustered read position filter: 0 or 1 \n(default: 0)"},
    {"min_pir_median", required_argument, 0,
     "Threshold of median read position for clustered \nread position filter (default: 10.)"},
    {"min_pir_mad", required_argument, 0,
     "Threshold of MAD read position for clustered read \nposition filter (default: 3.)"},
    {"filter_strand_bias", required_argument, 0, "Disable/enable strand bias filter: 0 or 1 (default: 0)"},
    {"min_strand_bias_lod", required_argument, 0, "Minimum strand bias LOD (default: 2.0)"},
    {"min_strand_bias_power", required_argument, 0, "Minimum strand bias power (default: 0.9)"},
    {"output_original_names", no_argument, 0, nullptr},
    {"max_error_per_read", required_argument, 0, nullptr},
    {"clip_by_minbq", required_argument, 0, nullptr},
    {"filter_t_alt_frac", required_argument, 0, nullptr},
    {"min_normalLOD_active", required_argument, 0, nullptr},
    {"max_normalAlt_active", required_argument, 0, nullptr},
    {"area_info", required_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"bam_output", required_argument, 0, nullptr},
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
    {nullptr, 0, 0, nullptr},
};

// Parsing is lenient: trailing text is ignored and a value with no leading number gives 0.
int toInt(const std::string& v) { return static_cast<int>(std::strtol(v.c_str(), nullptr, 10)); }
double toDouble(const std::string& v) { return std::strtod(v.c_str(), nullptr); }

// One store for the whole process, made on first use. The constructor passes it to setUp, and
// debugLocations exposes it read-only.
somatic::DebugLocations& debugStore() {
  static somatic::DebugLocations d;
  return d;
}

// Holds one row per Phred quality from 0 to 256, so that per-base work needs no pow or log10, and
// a code for each byte value. Only upper-case A, C, G and T get codes 0 to 3; everything else,
// lower case included, is 4.
struct Tables {
  double phred[257][7];
  unsigned char code[256];
  Tables() {
    for (int c = 0; c < 256; ++c) code[c] = 4;
    code[static_cast<unsigned char>('A')] = 0;
    code[static_cast<unsigned char>('C')] = 1;
    code[static_cast<unsigned char>('G')] = 2;
    code[static_cast<unsigned char>('T')] = 3;
    const double log2 = std::log10(2.0), log3 = std::log10(3.0);
    for (int q = 0; q <= 256; ++q) {
      // Error probability for quality q. For q = 10 it is 0.1, which the worked numbers below use.
      const double e = std::pow(10.0, -q / 10.0);
      double* r = phred[q];
      // Log10 probability of a correct base: log10(0.9) = -0.046 at q = 10. At q = 0 the error is
      // 1 and this entry is minus infinity.
      r[0] = std::log10(1 - e);
      // Log10 of the mean of a match and one specific mismatch, as for a base drawn from two
      // different alleles: (0.9 + 0.0333) / 2 = 0.467, or -0.331.
      r[1] = log10AddPow10(std::log10(1 - e) - log2, std::log10(e / 3) - log2);
      // Log10 of one specific wrong base, the error split evenly over three: -1 - 0.477 = -1.477.
      // Computed from q directly, without taking the logarithm of a tiny number.
      r[2] = -q / 10.0 - log3;
      // Entries 3 to 5 are plain probabilities, not logarithms: 0.9, 0.3 and 0.0333 at q = 10.
      // Mixing them with the log10 entries gives wrong sums.
      r[3] = 1 - e;
      r[4] = (1 - e) / 3;
      r[5] = e / 3;
      // Log10 again, after three linear entries: 2 * 0.9 / 3 = 0.6, or -0.222 at q = 10.
      r[6] = std::log10(2 * (1 - e) / 3);
    }
  }
};

// Built on the first call. The constructor calls it once so that the cost is paid at set-up and
// not in the middle of calling.
const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

namespace devu {
// Out-of-range qualities are clamped, so -1 reads row 0 and 300 reads row 256. The pointer leads
// to seven values in the order set by Tables.
const double* phredRow(int q) { return tables().phred[q < 0 ? 0 : q > 256 ? 256 : q]; }
// The cast matters where char is signed: a byte above 127 would otherwise index before the array.
int baseCode(char c) { return tables().code[static_cast<unsigned char>(c)]; }
// prepare writes this line once at the top of the merged file. Shard parts are appended as they
// are, so they must not carry a header of their own.
const char kAreaHeader[] =
    "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\tentropy\thap_"
    "cnt\tphase_span\n";
}  // namespace devu

const somatic::DebugLocations& DEvuroderadu::debugLocations() { return debugStore(); }

// The order of the steps counts: defaults first, then the options over them, then setUp, then
// everything derived from the final values. In help mode, or when setUp returns false, it returns
// early and the caches, power table and phmm are not built.
DEvuroderadu::DEvuroderadu(RunContext* context, int argc, char** argv)
    : DEdurarudaze2(context, argc > 0 ? argv[0] : "DEvuroderadu", OwnOptions{}) {
  const std::string nm = name();
  OptionSet opts(kOptions);
  if (helpMode()) {
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                 "         --algo %s [algo_options] output.vcf[.gz]\n\n",
                 nm.c_str(), nm.c_str());
    opts.printHelp(stderr, "Options for %s:\n", nm.c_str());
    return;
  }
  buildCommandLine(argc, argv);
  Param& v = vparam;
  DEdurarudaze2::Param& p = param;
  p.min_init_tumor_lod = 4.0f;
  p.min_tumor_lod = 6.3f;
  // tumorLodThreshold is a double copy of the float min_tumor_lod. Whoever changes one must change
  // the other, as the min_tumor_lod branch below does.
  p.tumorLodThreshold = static_cast<double>(p.min_tumor_lod);
  // The harshest PCR model by default: in a repeat of nine or more units its gap-open
  // cap (24 down to 10) leaves a one-unit indel about one log10 unit of evidence per
  // read, so such indels at tumor fractions of 0.2-0.4 stay under min_init_tumor_lod
  // here while DEdurarudaze2 (conservative by default) calls them.
  p.pcr_indel_model = kPcrHostile;

  // Options by name (the last of a repeated one wins), applied in name order; every
  // --cosmic and --pon adds a file.
  std::map<std::string, std::string> given;
  // parse returns -1 at the end, 'd' for the short form of dbsnp, and 0 for a long option, whose
  // place in kOptions is then in idx.
  int c, idx = 0;
  while ((c = opts.parse(argc, argv, &idx)) != -1) {
    std::string opt;
    if (c == 'd') {
      opt = "dbsnp";
    } else if (c != 0) {
      throw std::invalid_argument(nm + ": unknown option ");
    } else {
      opt = kOptions[idx].name;
    }
    // Options without an argument leave optarg null and are stored with an empty value; their
    // presence in the map is what counts.
    const std::string val = optarg ? optarg : "";
    // The map keeps one value per name, so the two repeatable options also collect every value in
    // a list, in command-line order.
    if (opt == "pon") ponPaths.push_back(val);
    if (opt == "cosmic") cosmicPaths.push_back(val);
    given[opt] = val;
  }

  // Only the lowest bit of the number counts: 1 and 3 turn the switch on, while 0, 2 and text
  // without a number turn it off. The other switches in the byte are left alone.
  auto setSwitch = [&](Switch s, const std::string& val) {
    if (toInt(val) & 1)
      v.switches |= s;
    else
      v.switches &= static_cast<uint8_t>(~s);
  };
  for (const auto& [opt, val] : given) {
    // Options taken by applyCommonOption never reach the branches below, so a branch here for such
    // a name would have no effect.
    if (applyCommonOption(opt, val)) continue;
    if (opt == "dbsnp") {
      dbsnpPath = val;
      declareInput(val);
    } else if (opt == "cosmic") {
      // Goes through the collected list, because val holds only the last file given.
      for (const std::string& path : cosmicPaths) declareInput(path);
    } else if (opt == "min_init_normal_lod") {
      v.min_init_normal_lod = toDouble(val);
    } else if (opt == "min_tumor_lod") {
      p.min_tumor_lod = static_cast<float>(toDouble(val));
      p.tumorLodThreshold = static_cast<double>(p.min_tumor_lod);
    } else if (opt == "min_normal_lod") {
      p.min_normal_lod = toDouble(val);
    } else if (opt == "min_dbsnp_normal_lod") {
      v.min_dbsnp_normal_lod = static_cast<float>(toDouble(val));
    } else if (opt == "max_normal_alt_cnt") {
      p.max_normal_alt_cnt = toInt(val);
    } else if (opt == "max_normal_alt_qsum") {
      p.max_normal_alt_qsum = toInt(val);
    } else if (opt == "max_normal_alt_frac") {
      p.max_normal_alt_frac = toDouble(val);
    } else if (opt == "min_tumor_allele_frac") {
      p.min_tumor_allele_frac = static_cast<float>(toDouble(val));
    } else if (opt == "min_map_qual") {
      // The mapping quality limit is kept in three places, and all three must be set together to
      // agree.
      p.fg.minMappingQuality = p.minMapQualCopy = v.minMapQualThird = toInt(val);
    } else if (opt == "no_mapq_cap") {
      setSwitch(kNoMapqCap, val);
    } else if (opt == "ignore_normal_lod_loc") {
      setSwitch(kIgnoreNormalLodLoc, val);
    } else if (opt == "filter_str_contraction") {
      setSwitch(kFilterStrContraction, val);
    } else if (opt == "filter_clustered_read_position") {
      setSwitch(kFilterClusteredReadPosition, val);
    } else if (opt == "filter_strand_bias") {
      setSwitch(kFilterStrandBias, val);
    } else if (opt == "min_pir_median") {
      v.min_pir_median = toDouble(val);
    } else if (opt == "min_pir_mad") {
      v.min_pir_mad = toDouble(val);
    } else if (opt == "min_strand_bias_lod") {
      v.min_strand_bias_lod = static_cast<float>(toDouble(val));
    } else if (opt == "min_strand_bias_power") {
      v.min_strand_bias_power = static_cast<float>(toDouble(val));
    } else if (opt == "filter_t_alt_frac") {
      p.filter_t_alt_frac = toDouble(val);
    } else if (opt == "min_normalLOD_active") {
      v.min_normalLOD_active = toDouble(val);
    } else if (opt == "max_normalAlt_active") {
      v.max_normalAlt_active = toInt(val);
    } else if (opt == "area_info") {
      areaPath = val;
    } else {
      // Reached by a name that is in kOptions but that neither applyCommonOption nor a branch
      // above accepts. A new table entry therefore needs a handler, or using it ends in this
      // exception.
      std::perror(opt.c_str());
      throw std::invalid_argument(nm + ": unknown option");
    }
  }

  // Must follow the option loop, since it works on the values set there; the cache, power and pair
  // HMM steps come after it.
  if (!setUp(argc, argv, debugStore())) return;
  if (!dbsnpPath.empty()) {
    dbsnp = openCache(dbsnpPath, "dbsnp");
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    // The dbSNP contigs are checked against the reference at start-up, so a file made for another
    // genome stops the run here and not partway through.
    context->reference->getContigs(contigs, indexOf);
    if (!dbsnp->checkContigs(contigs, indexOf, false))
      throw std::invalid_argument(nm + ": Contigs in vcf " + dbsnpPath + " are not compatible with reference");
  }
  // Opened in command-line order, one cache per file.
  for (const std::string& path : cosmicPaths) cosmics.push_back(openCache(path, "cosmic"));
  (void)tables();
  // Takes the strand bias LOD given by the user, so it cannot be moved above the option loop.
  power.init(v.powerDepth, v.powerErrorRate, 0.0, static_cast<double>(v.min_strand_bias_lod), 0.0);
  // Created in prepare, once the run has checked it against the inputs.
  declareOutput(areaPath);
  // Reports an unusable area path now, before any calling is done, although the file itself is
  // opened later.
  if (!areaPath.empty() && outputFileProblem(areaPath) != 0)
    throw std::runtime_error(nm + ": failed to create area info file.");
  // Built last because it is given the final pcr_indel_model and normalIndex.
  phmm = std::make_unique<PairHMM>(PairHMM::tumorNormal(p.pcr_indel_model, normalIndex));
  if (on(kNoMapqCap)) phmm->setParam({{"tumor:mapQualCap", 60.0}});
}

// Closes the stream if closeArea did not run, for instance after an exception. It does not commit
// the file, so an aborted run does not pass for a finished one.
DEvuroderadu::~DEvuroderadu() {
  if (area_) std::fclose(area_);
}

namespace devu {

// Adds the FILTER, FORMAT and INFO lines that do not depend on any option. Lines tied to a switch
// are added in addHeaderLines, after this call.
void addSomaticHeaderLines(VCFHeader& header) {
  const std::pair<const char*, const char*> filters[] = {
      {"PASS", "Accept as a confident somatic mutation"},
      {"alt_allele_in_normal", "Evidence seen in the normal sample"},
      {"clustered_events", "Clustered events observed in the tumor"},
      {"germline_risk", "Evidence indicates this site is germline, not somatic"},
      {"homologous_mapping_event", "More than three events were observed in the tumor"},
      {"multi_event_alt_allele_in_normal", "Multiple events observed in tumor and normal"},
      {"panel_of_normals", "Seen in at least 2 samples in the panel of normals"},
      {"str_contraction", "Site filtered due to contraction of short tandem repeat region"},
      {"t_lod_fstar", "Tumor does not meet likelihood threshold"},
      {"triallelic_site", "Site filtered because more than two alt alleles pass tumor LOD"},
      {"low_t_alt_frac", "Site filtered due to low alt allele fraction"},
  };
  auto addFilter = [&](const char* id, const char* text) {
    // VCF wants descriptions in double quotes, so they are added to the text here; the INFO and
    // FORMAT calls below pass strings that already contain them.
    const std::string d = std::string("\"") + text + "\"";
    header.addLine("FILTER", id, "Description", d.c_str(), nullptr);
  };
  for (const auto& [id, text] : filters) addFilter(id, text);
  header.addFormat("AF", "1", "Float", "\"Allele fraction of the event in the tumor\"");
  for (const char* f : {"GQ", "GT", "PL"}) header.addStandardFormat(f);
  header.addInfo("DB", "0", "Flag", "\"dbSNP Membership\"");
  header.addInfo("ECNT", "1", "Integer", "\"Number of events in this haplotype\"");
  header.addInfo("HCNT", "1", "Integer", "\"Number of haplotypes that support this variant\"");
  header.addInfo("MAX_ED", "1", "Integer", "\"Maximum distance between events in this active region\"");
  header.addInfo("MIN_ED", "1", "Integer", "\"Minimum distance between events in this active region\"");
  header.addInfo("NLOD", "1", "Float", "\"Normal LOD score\"");
  header.addInfo("PON", "1", "Integer", "\"Count from Panel of Normals\"");
  header.addInfo("TLOD", "1", "Float", "\"Tumor LOD score\"");
}

// Copies one shard's part to the end of out in blocks of 16 KB and deletes the part once it is
// fully copied. If a write fails, the part stays on disk and an exception is thrown. out remains
// open and belongs to the caller.
void appendAreaFile(const std::string& algo, const std::string& temp, std::FILE* out, bool catalogued) {
  std::FILE* in = std::fopen(temp.c_str(), "r");
  if (!in) {
    std::perror(temp.c_str());
    throw std::runtime_error(algo + ": failed to open temp file");
  }
  char buf[16384];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
    if (std::fwrite(buf, 1, n, out) != n) {
      // Saved before fclose, which may change errno and so hide the cause of the failed write.
      const int err = errno;
      std::fclose(in);
      // Both branches report the same text and type of error; catalogued only decides whether the
      // text goes through formatError or is built here, cut to 1023 characters.
      if (catalogued)
        throw std::runtime_error(
            formatError("%s: Failed to write to file %s: %s\n", algo.c_str(), temp.c_str(), std::strerror(err)));
      char msg[1024];
      std::snprintf(msg, sizeof msg, "%s: Failed to write to file %s: %s\n", algo.c_str(), temp.c_str(),
                    std::strerror(err));
      throw std::runtime_error(msg);
    }
  }
  std::fclose(in);
  std::remove(temp.c_str());
}

}  // namespace devu

// Builds on the common somatic lines, then turns on the annotations this caller writes and those
// its switches need.
void DEvuroderadu::addHeaderLines() {
  auto addFilter = [&](const char* id, const char* text) {
    const std::string d = std::string("\"") + text + "\"";
    header.addLine("FILTER", id, "Description", d.c_str(), nullptr);
  };
  devu::addSomaticHeaderLines(header);
  header.addFormat("DP", "1", "Integer", "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\"");
  for (const char* id : {"AD", "ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1", "FOXOG", "QSS"})
    enableFormatAnnotation(id);
  for (const char* id : {"RPA", "RU", "STR"}) enableInfoAnnotation(id);
  for (const char* id : {"PID", "PGT"}) {
    // The phasing fields are switched explicitly both ways, so with phasing off they are disabled
    // even if they were enabled earlier.
    if (param.phasing)
      enableFormatAnnotation(id);
    else
      disableFormatAnnotation(id);
  }
  setSampleColumns(true);
  // The filter line and the read-offset annotations appear only when the filter is on, so the
  // header does not announce a filter that the run leaves off. The strand bias block below follows
  // the same rule.
  if (on(kFilterClusteredReadPosition)) {
    addFilter("clustered_read_position", "Evidence for somatic variant clusters near the ends of reads");
    for (const char* id : {"MAD_LEFT_OFFSET", "MAD_RIGHT_OFFSET", "MEDIAN_LEFT_OFFSET", "MEDIAN_RIGHT_OFFSET"})
      enableInfoAnnotation(id);
  }
  if (on(kFilterStrandBias)) {
    addFilter("strand_artifact", "Evidence for alt allele comes from one read direction only");
    header.addInfo("TLOD_FWD", "1", "Float", "\"TLOD from forward reads only\"");
    header.addInfo("TLOD_REV", "1", "Float", "\"TLOD from reverse reads only\"");
    header.addInfo("TUMOR_SB_POWER_FWD", "1", "Float", "\"Strand bias power for forward reads\"");
    header.addInfo("TUMOR_SB_POWER_REV", "1", "Float", "\"Strand bias power for reverse reads\"");
  }
}

// The base class goes first. Without an area path area_ stays null, which turns merge's append and
// closeArea into no-ops.
void DEvuroderadu::prepare() {
  DEdurarudaze2::prepare();
  if (areaPath.empty()) return;
  areaOut_ = OutputFile(areaPath);
  // Writes to the path given by writePath; closeArea commits the output only after a clean close.
  area_ = openWriteStream(areaOut_.writePath(), "w");
  if (!area_) throw std::runtime_error(name() + ": failed to create area info file.");
  std::fputs(devu::kAreaHeader, area_);
}

// Hands the shard's result to the base class and then appends its area part. Parts land in the
// file in the order of the merge calls, so that order is also the order of the rows.
void DEvuroderadu::merge(const Shard& shard, Algo::Result* result, int algoIndex) {
  if (!result) return;
  auto* r = dynamic_cast<Result*>(result);
  // The path has to be copied before the base merge takes the result, because r may not be used
  // after that call. A result of another type gives an empty path and nothing is appended.
  const std::string temp = r ? r->areaTempPath : std::string();
  DEdurarudaze2::merge(shard, result, algoIndex);  // takes the result
  if (!area_ || temp.empty()) return;
  devu::appendAreaFile(name(), temp, area_, false);
}

void DEvuroderadu::closeArea() {
  if (!area_) return;
  std::FILE* f = area_;
  // Cleared before anything can throw, so the destructor does not close the same stream again.
  area_ = nullptr;
  // A buffered write that fails shows only at the flush or the close: both are errors
  // of the run, never a silent short file.
  const bool bad = std::ferror(f) != 0;
  const int rc = std::fclose(f);
  if (bad || rc != 0) {
    char msg[1024];
    // errno may be 0 when the error came from an earlier write, so the message falls back to a
    // general I/O error.
    std::snprintf(msg, sizeof msg, "%s: Failed to close file %s: %s\n", name().c_str(), areaPath.c_str(),
                  std::strerror(errno ? errno : EIO));
    // A failed file is discarded before the exception leaves, and commit below is reached only
    // when both checks pass.
    areaOut_.discard();
    throw std::runtime_error(msg);
  }
  areaOut_.commit();
}

// If the base class throws while finishing, closeArea is not reached and the area file is not
// committed.
void DEvuroderadu::finish() {
  DEdurarudaze2::finish();
  closeArea();
}

// Every call makes a new engine holding a pointer to this algorithm, so the algorithm object must
// outlive its engines. The index is not used.
Algo::Engine* DEvuroderadu::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

namespace {
const TemplateAlgoBuilder<DEvuroderadu> kBuilder("DEvuroderadu", "DEvuroderadu");
}  // namespace

}  // namespace galvorin
