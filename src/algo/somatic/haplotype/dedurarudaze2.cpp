// DEdurarudaze2 at the algorithm level: options, inputs and samples, the header, the
// per-shard results and their merge.
#include "algo/somatic/haplotype/dedurarudaze2.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "algo/command_line_header.h"
#include "algo/vcall/vadeduzode.h"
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

// The table drives both parsing and dispatch: the parser returns a row index through idx, and the
// constructor turns it back into a name to match by string. A new option therefore needs a row
// here and a branch in applyCommonOption or the constructor, or it ends in the unknown-option
// error. Rows with a null help text are accepted like the others. The all-null row ends the table
// and must stay last.
const OptionDescriptor kOptions[] = {
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 10)"},
    {"pcr_indel_model", required_argument, 0,
     "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", required_argument, 0, nullptr},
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
    {"germline_vcf", required_argument, 0, "Germline VCF file contains allele frequency"},
    {"default_af", required_argument, 0, "Default af value if allele is not found in \ngermline vcf (default: 0.001)"},
    {"max_germline_af", required_argument, 0, "Maximum germline allele frequency in \ntumor-only mode (default: 0.01)"},
    {"pon", required_argument, 0, "Panel-of-normal file"},
    {"call_pon_sites", no_argument, 0, "Whether to call candidates even in the PoN"},
    {"detect_pon", no_argument, 0, nullptr},
    {"min_init_tumor_lod", required_argument, 0, "Minimum tumorLOD for candidate selection (default: 2.0)"},
    {"min_tumor_lod", required_argument, 0, "Minimum tumorLOD (default: 3.0)"},
    {"min_normal_lod", required_argument, 0, "Minimum normalLOD (default: 2.2)"},
    {"max_normal_alt_cnt", required_argument, 0, nullptr},
    {"max_normal_alt_qsum", required_argument, 0, nullptr},
    {"max_normal_alt_frac", required_argument, 0, nullptr},
    {"min_tumor_allele_frac", required_argument, 0, nullptr},
    {"tumor_contamination_frac", required_argument, 0, "Estimated tumor contamination fraction (default: 0.)"},
    {"normal_contamination_frac", required_argument, 0, "Estimated normal contamination fraction (default: 0.)"},
    {"contamination_downsample_mode", required_argument, 0, nullptr},
    {"kmer_sizes", required_argument, 0, nullptr},
    {"min_map_qual", required_argument, 0, nullptr},
    {"output_original_names", no_argument, 0, nullptr},
    {"max_error_per_read", required_argument, 0, nullptr},
    {"clip_by_minbq", required_argument, 0, nullptr},
    {"filter_t_alt_frac", required_argument, 0, nullptr},
    {"merge", no_argument, 0, "Join the outputs of --shard runs:\n--merge out.vcf.gz part1 part2 ..."},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"bam_output", required_argument, 0, nullptr},
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
    {nullptr, 0, 0, nullptr},
};

// Base 10 only, with no error reporting: "12x" gives 12 and text without a leading number gives 0.
// Callers that need a range check do it themselves, as unsignedByte does.
int toInt(const std::string& v) { return static_cast<int>(std::strtol(v.c_str(), nullptr, 10)); }
double toDouble(const std::string& v) { return std::strtod(v.c_str(), nullptr); }

// A function-local static, built on first use, so no static initialisation order matters. The
// constructor hands it to setUp for writing; everyone else sees it as const through
// debugLocations().
somatic::DebugLocations& debugStore() {
  static somatic::DebugLocations d;
  return d;
}

}  // namespace

namespace somatic {

// Replaces whatever was parsed before. For "chr1:101-200,*#3" the flags become 3, the text is cut
// to "chr1:101-200,*", and the two pieces give one region and one wildcard. Null text leaves no
// locations, so lookup then returns 0 although flags is 1.
void DebugLocations::parse(const char* text) {
  locs.clear();
  flags = 1;
  std::string t = text ? text : "";
  const size_t hash = t.find('#');
  if (hash != std::string::npos) {
    // Read before the resize, which cuts off the digits. A '#' with no number after it gives flags
    // 0, which makes lookup return 0 even for a matching region.
    flags = static_cast<int>(std::strtol(t.c_str() + hash + 1, nullptr, 10));
    t.resize(hash);
  }
  for (const std::string& piece : splitByChar(t, ',')) {
    if (piece == "*") {
      locs.push_back(Loc{"*", 0, kContigEnd});
      continue;
    }
    // parseLocus gets a writable, null-terminated copy of its own, so the piece stays as it was
    // whatever happens to the buffer.
    std::vector<char> buf(piece.begin(), piece.end());
    buf.push_back('\0');
    Interval iv;
    if (piece.empty() || !parseLocus(iv, buf.data()) || !iv.contig) continue;
    locs.push_back(Loc{iv.contig, iv.start, iv.end});
  }
}

// Returns the shared flags on the first match and 0 without one. The wildcard matches before the
// contig is looked at, so it also holds for a null contig.
int DebugLocations::lookup(const char* contig, Locus start, Locus end) const {
  for (const Loc& l : locs) {
    if (l.contig == "*") return flags;
    // Half-open overlap: a location [100, 200) matches a query [199, 300) but not [200, 300),
    // since 200 < 200 is false.
    if (contig && l.contig == contig && l.start < end && start < l.end) return flags;
  }
  return 0;
}

// Walks the read groups once and assigns sample indexes by SM text, then checks the outcome. The
// indexes are in-out: they are expected to come in as -1, and a value already set counts as taken.
// A null header skips the walk, so an unset tumor index ends in the missing-tumor error.
void matchTumorNormal(const std::string& nm, const MergedBamHeader* h, std::string& tumorName,
                      const std::string& normalName, bool anyTumor, int& tumorIndex, int& normalIndex) {
  bool unused = false;
  if (h) {
    for (const ReadGroupRecord& rg : h->readGroups) {
      const int id = rg.sampleIndex;
      // Several read groups can share one sample index; repeats of a sample already assigned must
      // not count as a second tumor or normal.
      if (id == tumorIndex || id == normalIndex) continue;
      const std::string sm = rg.sample ? rg.sample : "";
      // In this mode every group of a further sample is a tumor candidate and normalName is never
      // compared. A second sample in the input therefore throws, and so does a normal name given
      // along with the mode.
      if (anyTumor) {
        if (tumorIndex >= 0) throw std::invalid_argument(nm + ": multiple tumor sample id");
        tumorIndex = id;
        tumorName = sm;
      } else if (sm == tumorName) {
        if (tumorIndex >= 0) throw std::invalid_argument(nm + ": multiple tumor sample id");
        tumorIndex = id;
      } else if (sm == normalName) {
        // A read group without SM has the empty name, which equals an empty normalName. A normal
        // can thus be found although none was named; the column code then calls it "NORMAL".
        if (normalIndex >= 0) throw std::invalid_argument(nm + ": multiple normal sample id");
        normalIndex = id;
      } else {
        // Only remembered here, so that a mistyped tumor or normal name is reported as missing
        // rather than as an unused SM tag.
        unused = true;
      }
    }
  }
  if (tumorIndex < 0)
    throw std::invalid_argument(nm + ": tumor sample SM tag \"" + tumorName + "\" is not present in the bam file");
  if (!normalName.empty() && normalIndex < 0)
    throw std::invalid_argument(nm + ": normal sample SM tag \"" + normalName + "\" is not present in the bam file");
  if (unused) throw std::invalid_argument(nm + ": the input bam file has SM tags that are not being used");
}

}  // namespace somatic

const somatic::DebugLocations& DEdurarudaze2::debugLocations() { return debugStore(); }

// Runs in three steps: collect the options, apply them to param, then setUp for the positional
// arguments and resources. In help mode it returns before any of these, so the sample indexes stay
// -1 and the caches, pair-HMM and BAM writer stay null; later methods must allow for that.
DEdurarudaze2::DEdurarudaze2(RunContext* context, int argc, char** argv)
    : VariantCallAlgo(context, argc > 0 ? argv[0] : "DEdurarudaze2") {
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

  // Options by name (the last of a repeated one wins), applied in name order; every
  // --pon adds a panel.
  std::map<std::string, std::string> given;
  int c, idx = 0;
  // Parsing also moves the global optind to the first positional argument, which setUp reads
  // later. Nothing in between may run another option parse.
  while ((c = opts.parse(argc, argv, &idx)) != -1) {
    if (c != 0) throw std::invalid_argument(nm + ": unknown option ");
    const std::string opt = kOptions[idx].name;
    const std::string v = optarg ? optarg : "";
    // The map keeps one value per name, so panels are gathered here as they come. With "--pon a
    // --pon b" ponPaths holds both while given["pon"] is just "b"; the "pon" branch then runs once
    // and declares the whole list.
    if (opt == "pon") ponPaths.push_back(v);
    given[opt] = v;
  }

  Param& p = param;
  for (const auto& [opt, v] : given) {
    // The shared options come first; only names it does not know reach the chain below.
    if (applyCommonOption(opt, v)) continue;
    if (opt == "germline_vcf") {
      germlinePath = v;
      declareInput(v);
    } else if (opt == "call_pon_sites") {
      p.call_pon_sites = true;
    } else if (opt == "default_af") {
      p.default_af = toDouble(v);
    } else if (opt == "max_germline_af") {
      p.max_germline_af = toDouble(v);
    } else if (opt == "min_tumor_lod") {
      // The threshold the per-event test applies, as the option's help says.
      p.min_tumor_lod = static_cast<float>(toDouble(v));
      p.tumorLodThreshold = toDouble(v);
    } else if (opt == "min_normal_lod") {
      // Narrowed to float and widened again to match the default, which is 2.2f as a double.
      // Giving 2.2 on the command line then yields exactly the default, about 2.20000005, not the
      // nearest double to 2.2.
      p.min_normal_lod = static_cast<double>(static_cast<float>(toDouble(v)));
    } else if (opt == "max_normal_alt_cnt" || opt == "max_normal_alt_qsum" || opt == "max_normal_alt_frac" ||
               opt == "min_tumor_allele_frac" || opt == "filter_t_alt_frac") {
      if (opt == "max_normal_alt_cnt") p.max_normal_alt_cnt = toInt(v);
      if (opt == "max_normal_alt_qsum") p.max_normal_alt_qsum = toInt(v);
      if (opt == "max_normal_alt_frac") p.max_normal_alt_frac = toDouble(v);
      if (opt == "min_tumor_allele_frac") p.min_tumor_allele_frac = static_cast<float>(toDouble(v));
      if (opt == "filter_t_alt_frac") p.filter_t_alt_frac = toDouble(v);
      std::fprintf(stderr, "%s: warning: --%s has no effect in this caller\n", nm.c_str(), opt.c_str());
    } else if (opt == "min_map_qual") {
      // Both copies are set together: the one in the feature-graph block, which is handed over as
      // a whole, and the caller's own.
      p.fg.minMappingQuality = p.minMapQualCopy = toInt(v);
    } else {
      std::perror(opt.c_str());
      throw std::invalid_argument(nm + ": unknown option");
    }
  }

  setUp(argc, argv, debugStore());
}

// Applies one option to param or to the path and sample members and returns true; false means the
// name is not a shared one and nothing was changed. Bad values throw instead of returning false,
// so the caller can treat false purely as "try my own options".
bool DEdurarudaze2::applyCommonOption(const std::string& opt, const std::string& v) {
  const std::string nm = name();
  Param& p = param;
  auto unsignedByte = [&](const std::string& o, const std::string& x) {
    const long n = std::strtol(x.c_str(), nullptr, 10);
    // Compared unsigned, so a negative value is out of range too.
    if (static_cast<unsigned long>(n) > 255) throw std::invalid_argument(nm + ": invalid " + o + " " + x);
    return static_cast<int32_t>(n);
  };
  if (opt == "min_base_qual") {
    // The two copies must stay equal, so they are written in one statement. The accepted range is
    // 0 to 255: 255 passes, 256 and -1 throw.
    p.min_base_qual = p.minBaseQualCopy = unsignedByte(opt, v);
  } else if (opt == "fg_min_base_qual") {
    p.fg.fg_min_base_qual = unsignedByte(opt, v);
  } else if (opt == "pcr_indel_model") {
    // The position in this list is the stored value, so the order must follow the PcrModel enum:
    // "aggressive" in any letter case gives 2, kPcrAggressive.
    const char* models[] = {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"};
    int m = -1;
    for (int i = 0; i < 4; ++i)
      if (strcasecmp(v.c_str(), models[i]) == 0) m = i;
    if (m < 0) throw std::invalid_argument(nm + ": invalid PCR indel model " + v);
    p.pcr_indel_model = m;
  } else if (opt == "phasing") {
    p.phasing = toInt(v) != 0;
  } else if (opt == "clip_by_minbq") {
    p.clip_by_minbq = toInt(v) != 0;
  } else if (opt == "fg_extend_softclip") {
    // Only the value 1 turns this on; 2 turns it off, unlike phasing and clip_by_minbq, where any
    // nonzero number means on.
    p.fg.fg_extend_softclip = toInt(v) == 1;
  } else if (opt == "kmer_sizes") {
    // An empty list would leave assembly without a k-mer size: refused here.
    if (!Vadeduzode::parseKmerSizes(p.kmer_sizes, v.c_str()))
      throw std::invalid_argument(nm + ": kmer size list " + v);
  } else if (opt == "pon") {
    for (const std::string& path : ponPaths) declareInput(path);
  } else if (opt == "detect_pon") {
    p.detect_pon = true;
  } else if (opt == "merge") {
    mergeMode_ = true;
  } else if (opt == "trim_soft_clip") {
    // Adds a bit instead of assigning, because the default of 2 already carries another one: the
    // result is 3.
    p.trimSoftClip |= 1;
  } else if (opt == "output_original_names") {
    std::perror(opt.c_str());
    throw std::invalid_argument(nm + ": unknown option");
  } else if (opt == "prune_factor") {
    p.prune_factor = toInt(v);
  } else if (opt == "assemble_mode") {
    p.assemble_mode = toInt(v);
  } else if (opt == "resample_depth") {
    p.resample_depth = toInt(v);
  } else if (opt == "resample_read_len") {
    p.resample_read_len = toInt(v);
  } else if (opt == "phmm_chunk_size") {
    p.phmm_chunk_size = toInt(v);
  } else if (opt == "fg_min_depth") {
    p.fg.fg_min_depth = toInt(v);
  } else if (opt == "fg_min_indel_support") {
    p.fg.fg_min_indel_support = toInt(v);
  } else if (opt == "fg_min_indel_ratio") {
    p.fg.fg_min_indel_ratio = toDouble(v);
  } else if (opt == "fg_min_snp_support") {
    p.fg.fg_min_snp_support = toInt(v);
  } else if (opt == "fg_min_snp_ratio") {
    p.fg.fg_min_snp_ratio = toDouble(v);
  } else if (opt == "fg_min_scaffold_support") {
    p.fg.fg_min_scaffold_support = toInt(v);
  } else if (opt == "fg_max_haplotype") {
    p.fg.fg_max_haplotype = toInt(v);
  } else if (opt == "fg_extend_softclip_thresh") {
    p.fg.fg_extend_softclip_thresh = toInt(v);
  } else if (opt == "normal_sample") {
    normalSample = v;
  } else if (opt == "tumor_sample") {
    tumorSample = v;
  } else if (opt == "min_init_tumor_lod") {
    p.min_init_tumor_lod = static_cast<float>(toDouble(v));
  } else if (opt == "tumor_contamination_frac") {
    p.tumor_contamination_frac = toDouble(v);
  } else if (opt == "normal_contamination_frac") {
    p.normal_contamination_frac = toDouble(v);
  } else if (opt == "contamination_downsample_mode") {
    p.contamination_downsample_mode = toInt(v);
  } else if (opt == "max_error_per_read") {
    p.max_error_per_read = toDouble(v);
  } else if (opt == "read_flag_mask") {
    p.read_flag_mask = v;
  } else if (opt == "bam_output") {
    bamOutputPath = v;
  } else {
    return false;
  }
  return true;
}

// The OwnOptions tag only selects this overload. Nothing is parsed or opened, so the derived
// caller has to fill param and call setUp itself before prepare.
DEdurarudaze2::DEdurarudaze2(RunContext* context, const char* name, OwnOptions) : VariantCallAlgo(context, name) {}

// Turns whatever exception the cache throws into the std::invalid_argument that set-up errors use,
// with algorithm, resource kind and path in front. Trailing newlines of the inner message are
// dropped so that the combined text stays one line.
std::unique_ptr<VCFCache> DEdurarudaze2::openCache(const std::string& path, const char* what) const {
  try {
    return std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param());
  } catch (const std::exception& e) {
    std::string why = e.what();
    while (!why.empty() && why.back() == '\n') why.pop_back();
    throw std::invalid_argument(name() + ": cannot open " + what + " " + path + ": " + why);
  }
}

// Expects options applied and optind at the output path. The order matters: merge mode leaves
// early because it has no reads or reference, the inputs are checked before anything dereferences
// them, and the samples are resolved before the pair-HMM and writer are built. A null context
// counts as traversal mode and so fails the input check.
bool DEdurarudaze2::setUp(int argc, char** argv, somatic::DebugLocations& debug) {
  const std::string nm = name();
  RunContext* context = this->context();
  Param& p = param;
  const int mode = context ? context->mode : kModeTraversal;
  if (optind >= argc) throw std::invalid_argument(nm + ": missing output file");
  if (optind + 1 < argc && !mergeMode_) throw std::invalid_argument(nm + ": extra argument after output");
  outputPath = argv[optind];
  if (mergeMode_) {
    if (mode != kModeNonTraversal)
      throw std::invalid_argument(nm + ": --merge must not have input reference or bam files");
    if (optind + 1 >= argc) throw std::invalid_argument(nm + ": no partial files for merge");
    // A merge run has no input header for a haplotype BAM: bam_output is ignored.
    bamOutputPath.clear();
    // The partial files follow the output path. With "out.vcf.gz part1 part2" left, argc - optind
    // is 3, so 2 paths are passed, starting at part1.
    initMerge(argc - optind - 1, argv + optind + 1);
    return false;
  }
  if (!bamOutputPath.empty()) {
    refuseStreamOutput(bamOutputPath, "--bam_output");
    declareOutput(bamOutputPath);
    declareOutput(bamOutputPath + ".bai");
  }

  // The mask is built from the current drop mask, the option text (empty when not given) and the
  // locked bits. It happens after the merge exit, so a merge run does not look at the text at all.
  p.readDropMask = parseReadFlagMask(p.readDropMask, p.read_flag_mask.c_str(), p.lockedFlagBits);
  const bool haveRef = context && context->reference;
  const bool haveReads = context && context->cache;
  if (!haveRef || !haveReads) {
    // Each of the three texts holds exactly one %s, for the algorithm name; the snprintf below
    // relies on that.
    const char* fmt = !haveRef && !haveReads ? "%s: Missing reference and bam input"
                      : !haveRef             ? "%s: Missing reference"
                                             : "%s: Missing bam input";
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, nm.c_str());
    throw std::invalid_argument(buf);
  }
  // The variant resources are opened here, so that a missing or unreadable file is a
  // set-up error naming it.
  if (!germlinePath.empty()) {
    germline = openCache(germlinePath, "germline vcf");
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    context->reference->getContigs(contigs, indexOf);
    if (!germline->checkContigs(contigs, indexOf, false))
      throw std::invalid_argument(nm + ": Contigs in vcf " + germlinePath + " are not compatible with reference");
  }
  for (const std::string& path : ponPaths) pons.push_back(openCache(path, "panel of normals"));
  // An unset variable leaves the store as it was, while a set but empty one clears it.
  if (const char* env = std::getenv("dbgloc")) debug.parse(env);

  checkSamples();
  phmm = std::make_unique<PairHMM>(PairHMM::haplo(p.pcr_indel_model));
  emitMode = kEmitVariant;
  // DP is switched off here with the rest, but addHeaderLines enables it again, so both places
  // must be read together to know what is written.
  for (const char* id : {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum",
                         "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet"})
    disableInfoAnnotation(id);

  // Only builds the writer, from the inputs' header plus a program record with this command line.
  // The file itself is opened in prepare, once set-up has succeeded.
  if (!bamOutputPath.empty()) {
    const MergedBamHeader* inputs = context->cache->header();
    if (!inputs) throw std::invalid_argument(nm + ": bam_output needs the inputs' BAM header");
    OutputBamHeader record(inputs);
    record.addProgram("galvorin-" + nm, commandLineText(context, argc, argv), "");
    hapBam = std::make_unique<HapBamWriter>(*inputs, record, WriterOptions());
  }
  return true;
}

DEdurarudaze2::~DEdurarudaze2() = default;

// tumorSample is passed by reference on purpose: with detect_pon it is overwritten by the SM found
// in the BAM, and the header line and sample column use that name.
void DEdurarudaze2::checkSamples() {
  somatic::matchTumorNormal(name(), context()->cache->header(), tumorSample, normalSample, param.detect_pon,
                            tumorIndex, normalIndex);
}

// Runs from prepare, after the samples are resolved, since the sample lines and columns need their
// names and indexes. It is virtual, so a derived caller can declare its own set of fields.
void DEdurarudaze2::addHeaderLines() {
  header.addFormat("AF", "A", "Float", "\"Allele fractions of alternate alleles in the tumor\"");
  for (const char* f : {"GQ", "GT", "PL"}) header.addStandardFormat(f);
  header.addInfo("ECNT", "1", "Integer", "\"Number of events in this haplotype\"");
  header.addInfo("NLOD", "A", "Float", "\"Normal LOD score\"");
  header.addInfo("N_ART_LOD", "A", "Float", "\"log odds of artifact in normal with same allele fraction as tumor\"");
  header.addInfo("IN_PON", "0", "Flag", "\"site found in panel of normals\"");
  header.addInfo("TLOD", "A", "Float", "\"Tumor LOD score\"");
  for (const char* id : {"RPA", "RU", "STR"}) enableInfoAnnotation(id);
  header.addInfo("POP_AF", "A", "Float", "\"population allele frequencies of alt alleles\"");
  header.addInfo("P_GERMLINE", "A", "Float", "\"Posterior probability for alt allele to be germline variants\"");
  for (const char* id : {"MBQ", "MFRL", "MMQ", "MPOS", "F1R2", "F2R1", "SA_MAP_AF", "SA_POST_PROB"})
    enableFormatAnnotation(id);
  for (const char* id : {"PID", "PGT"}) {
    if (param.phasing)
      enableFormatAnnotation(id);
    else
      disableFormatAnnotation(id);
  }
  header.addOther("tumor_sample", tumorSample.c_str());
  if (normalIndex >= 0) header.addOther("normal_sample", normalSample.empty() ? "NORMAL" : normalSample.c_str());
  setSampleColumns(false);
  enableInfoAnnotation("DP");
  enableFormatAnnotation("AD");
}

// Fills three tables that must agree: column names, column to sample index, and the reverse. With
// tumor "T1" at index 0 and normal "N1" at index 1, name order puts the normal first: samples {N1,
// T1}, columnToSample {1, 0}, sampleToColumn {1, 0}. Input samples without a column keep -1.
void DEdurarudaze2::setSampleColumns(bool tumorFirst) {
  // The tumor alone, or both: ordered by name (the tumor first on a tie) unless the
  // tumor is always first.
  const MergedBamHeader* h = context()->cache->header();
  const int nInput = h ? static_cast<int>(h->samples.size()) : 0;
  samples.clear();
  columnToSample.clear();
  sampleToColumn.assign(static_cast<size_t>(std::max(nInput, 0)), -1);
  if (normalIndex < 0) {
    samples.push_back(tumorSample);
    columnToSample.push_back(tumorIndex);
  } else {
    const std::string normalColumn = normalSample.empty() ? "NORMAL" : normalSample;
    if (!tumorFirst && std::strcmp(normalColumn.c_str(), tumorSample.c_str()) < 0) {
      samples = {normalColumn, tumorSample};
      columnToSample = {normalIndex, tumorIndex};
    } else {
      samples = {tumorSample, normalColumn};
      columnToSample = {tumorIndex, normalIndex};
    }
  }
  // The bounds test keeps an index outside the input header from writing past sampleToColumn,
  // which is empty when there is no header.
  for (size_t j = 0; j < columnToSample.size(); ++j)
    if (columnToSample[j] >= 0 && columnToSample[j] < nInput) sampleToColumn[columnToSample[j]] = static_cast<int>(j);
}

void DEdurarudaze2::prepare() {
  const int mode = context() ? context()->mode : kModeTraversal;
  // Neither mode may reach addHeaderLines: it reads the header through the read cache, which a
  // merge or help run has not set up. The base class still gets its call.
  if (mode == kModeNonTraversal || helpMode()) {
    VariantCallAlgo::prepare();
    return;
  }
  growLog10Tables(1024);
  addHeaderLines();
  VariantCallAlgo::prepare();
  if (hapBam) {
    hapBam->openOutput(bamOutputPath);
  }
}

// Takes ownership of result at once, so it is freed on every path, including the throw for a
// foreign type. A null result is ignored.
void DEdurarudaze2::merge(const Shard& shard, Algo::Result* result, int algoIndex) {
  if (!result) return;
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<Result*>(result);
  if (!r) throw std::logic_error(name() + ": shard result of another kind");
  VariantCallAlgo::Result* vcf = r->vcf;
  // The VCF part is detached before it is handed to the base class; otherwise the Result
  // destructor would delete it as well.
  r->vcf = nullptr;
  VariantCallAlgo::merge(shard, vcf, algoIndex);
  // An empty path means the shard has no haplotype BAM part. Parts are appended in the order of
  // the merge calls, so that order decides the order of the records.
  if (hapBam && hapBam->isOpen() && !r->bamTempPath.empty()) {
    hapBam->merge(r->bamTempPath);
    forgetRunFile(r->bamTempPath);
  }
}

// The haplotype BAM is committed only after the base class has finished without throwing. In merge
// and help runs hapBam is null and only the base part happens.
void DEdurarudaze2::finish() {
  VariantCallAlgo::finish();
  if (hapBam && hapBam->isOpen()) hapBam->commitOutput();
}

// Returns a new engine that the caller owns; it keeps using this algorithm, which therefore has to
// outlive it. The index is not needed.
Algo::Engine* DEdurarudaze2::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

namespace {
// Built during static initialisation, not by a call, so the object has to stay even though no line
// here refers to it.
const TemplateAlgoBuilder<DEdurarudaze2> kBuilder("DEdurarudaze2", "DEvuroderadu");
}  // namespace

}  // namespace galvorin
