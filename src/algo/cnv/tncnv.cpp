// TNcnv: registration, options and their checks, prepare (the tumor column, the
// tangent targets in reference order, the segment table, the samples or the tumor
// het-site file), merge and the het-site files. The per-walker counting is in
// tncnv_engine.cpp.
#include "algo/cnv/tncnv.h"

#include <errno.h>
#include <algorithm>

#include <climits>
#include <memory>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/cnv/brent_optimizer.h"
#include "algo/cnv/segment_union.h"
#include "algo/cnv/segments.h"
#include "algo/cnv/text_file.h"
#include "algo/cnv/tncnv_internal.h"
#include "algo/cnv/tncnv_models.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/parse.h"
#include "base/run_files.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_filter.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace cnv {
namespace {

TemplateAlgoBuilder<TNcnv> builder("TNcnv", "_TNcnv");

// The parse loop looks up the name through the index of the entry. An option added here needs its
// own branch in the constructor, because the last else there takes whatever is left as
// read_flag_mask. The null entry ends the table.
const OptionDescriptor kOptions[] = {
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"normal_sample", required_argument, 0, "Normal sample name"},
    {"debug", required_argument, 0, nullptr},
    {"tan_normal", required_argument, 0, "Input tangent normal file for the tumor sample."},
    {"cnv", required_argument, 0, "Input CNV variant call result file for the tumor sample."},
    {"min_map_qual", required_argument, 0, "Minimum mapping quality (default: 30)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality (default: 20)"},
    {"min_raw_reads", required_argument, 0, "Minimum number of reads at a locus (default: 15)"},
    {"pThresh", required_argument, 0,
     "p-value threshold for binomial test for heterozygous\nSNPs in the normal sample  (default: 0.05)"},
    {"no_merge_neutral", no_argument, 0, "Whether to merge neutral segments from the CNV result."},
    {"max_snp_iter", required_argument, 0, "Maximum number of iteration for SNP segmentation."},
    {"min_snp_width", required_argument, 0, "Mininum SNP segment width."},
    {"tumor_het", required_argument, 0, "Tumor pileup file."},
    {"num_copyratio_samples", required_argument, 0, "Number of copy ratio MCMC sampling iterations."},
    {"num_allelefraction_samples", required_argument, 0, "Number of allele fraction MCMC sampling iterations."},
    {"num_copyratio_burnin", required_argument, 0, "Number of copy ratio burn-ins to discard."},
    {"num_allelefraction_burnin", required_argument, 0, "Number of copy ratio burn-ins to discard."},
    {"copyratio_thresh", required_argument, 0,
     "Number of 95% credible interval widths to use for copy\nratio segment merging."},
    {"allelefraction_thresh", required_argument, 0,
     "Number of 95% credible interval widths to use for allele\nfraction segment merging."},
    {"segment_merging_iter", required_argument, 0, "Maximum number of similar segment merging iterations."},
    {"resample_after_iterations", required_argument, 0, "Number of iterations after which MCMC sampling is\nupdated."},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// One option value through the checked parsers: text that is not a number, or one out
// of the type's range, is refused with the option and the text as typed.
struct Value {
  // The members only borrow the name and the text, so a Value is meant for the one option being
  // handled and must not be kept.
  const std::string& algo;
  const char* option;
  const char* text;

  [[noreturn]] void invalid() const {
    throw std::invalid_argument(formatError("%s: Invalid %s value %s.\n", algo.c_str(), option, text));
  }
  int32_t integer() const {
    int v = 0;
    // The result is used only when the whole parse succeeded; invalid() does not return, so the
    // initial 0 never leaves this function on an error.
    if (parseInt(text, &v) != kParseOk) invalid();
    return v;
  }
  double real() const {
    double v = 0;
    if (parseDouble(text, &v) != kParseOk) invalid();
    return v;
  }
};

}  // namespace

// Case is ignored, and N or another character gives 4, so an array indexed by the result needs
// five entries.
int baseCode(char base) {
  switch (base) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': return 3;
    default: return 4;
  }
}

// Parses the options first and checks the required ones afterwards, so their order on the command
// line does not matter. The tangent file is loaded at once, while the segment table and the
// het-site file wait for prepare(), which has the reference and the final target order.
TNcnv::TNcnv(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  OptionSet options(kOptions);
  // Help returns before the checks, so reference, intervals and output may all be unset in such an
  // object; prepare() has an early return of its own for help mode.
  if (helpMode()) {
    const char* n = name_.c_str();
    std::fprintf(stderr,
                 "Usage for %s: \n      driver -r reference.fasta -i input.bam [driver_options] \\\n         --algo "
                 "%s [algo_options] output.tsv\n",
                 n, n);
    options.printHelp(stderr, "Options for %s:\n", n);
    return;
  }
  int index = 0;
  for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
    if (c != 0) throw std::invalid_argument(name_ + ": invalid option");
    const std::string option = kOptions[index].name;
    // optarg is null for an option without an argument, such as no_merge_neutral, and a
    // std::string must not be built from null.
    const char* value = optarg ? optarg : "";
    const Value v{name_, kOptions[index].name, value};
    if (option == "tumor_sample") {
      tumorSample_ = value;
    } else if (option == "normal_sample") {
      normalSample_ = value;
    } else if (option == "debug") {
      debugLevel_ = v.integer();
    } else if (option == "tan_normal") {
      declareInput(value);
      // The file has 1-based starts, so 1001 becomes 1000 in memory. The default value kind
      // applies, which accepts the negative numbers that log2 ratios contain; reading as counts
      // would refuse them.
      tangentNormal_.reset(TargetWeightMatrix::readTargetWeights(value, true));
      if (!tangentNormal_) throw std::invalid_argument("Failed to load tangent normal input file.");
    } else if (option == "cnv") {
      // Only remembered here: reading the table takes the tumor's values in reference order, which
      // prepare() works out.
      cnvPath_ = value;
      cnvGiven_ = true;
      declareInput(value);
    } else if (option == "min_map_qual") {
      minMapQual_ = v.integer();
    } else if (option == "min_base_qual") {
      minBaseQual_ = v.integer();
    } else if (option == "min_raw_reads") {
      thresholds_.minRawReads = v.integer();
    } else if (option == "pThresh") {
      const double p = v.real();
      // Written as a negated range test so that NaN, which fails every comparison, is refused as
      // well.
      if (!(p >= 0 && p <= 1)) throw std::invalid_argument("pThresh should be between 0 and 1.");
      thresholds_.pThresh = p;
    } else if (option == "no_merge_neutral") {
      noMergeNeutral_ = true;
    } else if (option == "max_snp_iter") {
      maxSnpIter_ = v.integer();
      if (maxSnpIter_ <= 0) throw std::invalid_argument("Maximum SNP segmentation iteration has to be positive.");
    } else if (option == "min_snp_width") {
      // The message names the range, so the whole range is held to.
      minSnpWidth_ = v.integer();
      if (minSnpWidth_ < 2 || minSnpWidth_ > 5)
        throw std::invalid_argument("Minimum SNP segmentation width has to be between 2 and 5.");
    } else if (option == "tumor_het") {
      // Not declared as an input yet, because the file is read only when the run has no reads, and
      // that is known after the loop.
      tumorHetPath_ = value;
    } else if (option == "num_copyratio_samples") {
      numCopyRatioSamples_ = v.integer();
    } else if (option == "num_allelefraction_samples") {
      numAlleleFractionSamples_ = v.integer();
    } else if (option == "num_copyratio_burnin") {
      numCopyRatioBurnin_ = v.integer();
    } else if (option == "num_allelefraction_burnin") {
      numAlleleFractionBurnin_ = v.integer();
    } else if (option == "copyratio_thresh") {
      copyRatioThresh_ = v.real();
    } else if (option == "allelefraction_thresh") {
      alleleFractionThresh_ = v.real();
    } else if (option == "segment_merging_iter") {
      segmentMergingIter_ = v.integer();
    } else if (option == "resample_after_iterations") {
      resampleAfterIterations_ = v.integer();
    } else {  // read_flag_mask: unmapped and QC-failed reads stay out
      readFlagMask_ = parseReadFlagMask(readFlagMask_, value, lockedReadFlagMask_);
    }
  }
  // Exactly one argument must remain after the options, and it is the output path.
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
  output_ = argv[optind];
  if (!context_ || !context_->reference) throw std::invalid_argument(name_ + ": missing reference");
  // The choice between the two ways to run: with reads, the het sites are collected through
  // merge() and written out; without them, the tumor's sites come from the tumor_het file and
  // merge() adds nothing.
  noReadInput_ = !context_->cache;
  if (debugLevel_) printSettings();
  if (!context_->intervals) throw std::invalid_argument(name_ + ": missing interval list or bed file.");
  intervals_ = context_->intervals;
  if (tumorSample_.empty() || normalSample_.empty())
    throw std::invalid_argument(name_ + ": required to specify tumor and normal sample name.");
  if (!tangentNormal_) throw std::invalid_argument(name_ + ": missing tangent normal input file");
  if (!cnvGiven_) throw std::invalid_argument(name_ + ": missing CNV variant call input file");
  // The model's three tables are named after the output.
  for (const char* suffix : {".seg", ".af.param", ".cr.param"}) declareOutput(output_ + suffix);
  if (noReadInput_) {
    declareInput(tumorHetPath_);
  } else {
    declareOutput(output_ + "_normal.het");
    declareOutput(output_ + "_tumor.het");
  }
}

TNcnv::~TNcnv() = default;

void TNcnv::printSettings() const {
  std::fprintf(stderr, "cmdline = %s.\n", context_ ? context_->cmdline.c_str() : "");
  std::fprintf(stderr, "tumor_sample = %s.\n", tumorSample_.c_str());
  std::fprintf(stderr, "normal_sample = %s.\n", normalSample_.c_str());
}

// A null contig, a contig without an entry and one with an empty list all give null, so callers
// need a single check. The pointer leads into targetMap_, which prepare() assigns, so it must not
// be kept from before that call.
const std::vector<IntervalEntry>* TNcnv::targetsOfContig(const char* contig) const {
  if (!contig) return nullptr;
  auto it = targetMap_.find(contig);
  return it == targetMap_.end() || it->second.empty() ? nullptr : &it->second;
}

// The steps depend on each other: the tumor column is found, the rows are put into reference
// order, the tumor's values are taken from that order, and the segment table is read against them.
// Only then does the source of the het sites matter.
void TNcnv::prepare() {
  if (context_ && context_->mode == kModeHelp) return;
  Algo::prepare();
  // The tumor is the last column of its name.
  const std::vector<const char*>& names = tangentNormal_->sampleNames();
  // Stays valid through the reordering below, which moves rows and leaves columns in place.
  int32_t tumorColumn = -1;
  for (size_t c = 0; c < names.size(); ++c)
    if (names[c] && tumorSample_ == names[c]) tumorColumn = static_cast<int32_t>(c);
  if (tumorColumn < 0)
    throw std::invalid_argument(name_ + ": Tumor sample is not found in the tangent norm input file.");

  targetMap_ = intervals_->targets();

  // Per reference contig, the first run of its rows in the file; later runs of a
  // contig and contigs the reference lacks are left out.
  std::vector<Contig> contigs;
  std::map<std::string, int> indexOf;
  context_->reference->getContigs(contigs, indexOf);
  const std::vector<const CnvTarget*>& rows = tangentNormal_->targets();
  // emplace keeps the first row seen for a contig, which is where its first run starts.
  std::map<std::string, size_t> firstRow;
  for (size_t r = 0; r < rows.size(); ++r)
    if (rows[r]->contig) firstRow.emplace(rows[r]->contig, r);
  // With file rows chr2, chr2, chr1, chr2 and a reference order of chr1, chr2, the first runs
  // start at rows 2 and 0. The list becomes rows 2, 0, 1, and row 3 is left out as a later run.
  tangentTargets_.clear();
  for (const Contig& c : contigs) {
    if (!c.name) continue;
    auto it = firstRow.find(c.name);
    if (it == firstRow.end()) continue;
    for (size_t r = it->second; r < rows.size() && rows[r]->contig && std::strcmp(c.name, rows[r]->contig) == 0; ++r)
      tangentTargets_.push_back(rows[r]);
  }
  // Rows are matched by target name, and the matrix then has exactly one row per entry of
  // tangentTargets_, which the copy below relies on. This also replaces the vector that rows
  // refers to, so rows must not be used for the old order afterwards.
  tangentNormal_->reorderRows(tangentTargets_);
  std::unique_ptr<double[]> column(tangentNormal_->column(tumorColumn));
  tumorValues_.assign(column.get(), column.get() + tangentTargets_.size());

  // Read now, before the traversal: a table that does not fit the targets stops the
  // run here.
  cnvSegments_ = readSegmentTable(tumorSample_, cnvPath_, tangentTargets_, tumorValues_.data());
  if (!cnvSegments_) throw std::invalid_argument("Failed to load CNV variant call input file.");

  // The sample check further down reads the header through context_->cache, which is null in this
  // mode, so this branch has to return first.
  if (noReadInput_) {
    if (tumorHetPath_.empty())
      throw std::invalid_argument(
          "Failed to specify input tumor HET pileup file, with no tumor/normal BAM input files.");
    tumorHetSites_ = readTumorHetFile(tumorHetPath_);
    return;
  }
  bool tumorSeen = false, normalSeen = false;
  for (const char* s : context_->cache->header()->samples) {
    if (!s) continue;
    if (tumorSample_ == s) tumorSeen = true;
    if (normalSample_ == s) normalSeen = true;
    if (tumorSeen && normalSeen) break;
  }
  if (tumorSeen && normalSeen) return;
  // The samples are the reads' SM values, not the files: say which ones there are.
  std::vector<std::string> smNames;
  for (const char* s : context_->cache->header()->samples)
    if (s) smNames.emplace_back(s);
  // std::unique drops only adjacent repeats, so the names are sorted first.
  std::sort(smNames.begin(), smNames.end());
  smNames.erase(std::unique(smNames.begin(), smNames.end()), smNames.end());
  std::string list;
  for (const std::string& n : smNames) list += (list.empty() ? "" : ", ") + n;
  // When neither sample is present, the message names the tumor only.
  const std::string& missing = tumorSeen ? normalSample_ : tumorSample_;
  const std::string first = std::string(tumorSeen ? "Normal" : "Tumor") + " sample not found in the input BAM file.";
  throw std::invalid_argument(first + "\n" + name_ + ": " + missing + " is no SM of the inputs' read groups (" +
                              (list.empty() ? std::string("they have none") : "SM " + list) +
                              "); samples are told apart by the SM of their read groups");
}

// Takes ownership of the result, which is freed on every path. Sites are appended in the order of
// the calls, so that order decides the order of the lines in the het-site files.
void TNcnv::merge(const Shard&, Algo::Result* result, int) {
  std::unique_ptr<Result> r(static_cast<Result*>(result));
  // Without reads tumorHetSites_ already holds the sites of the input file, and nothing may be
  // added to them.
  if (!r || noReadInput_) return;
  std::vector<HetSite>& normal = resultNormalSites(*r);
  std::vector<HetSite>& tumor = resultTumorSites(*r);
  normalHetSites_.insert(normalHetSites_.end(), std::make_move_iterator(normal.begin()),
                         std::make_move_iterator(normal.end()));
  tumorHetSites_.insert(tumorHetSites_.end(), std::make_move_iterator(tumor.begin()),
                        std::make_move_iterator(tumor.end()));
}

// Data goes to the temporary name, while the messages show the final path, which is the one the
// user knows.
void TNcnv::writeHetFile(const std::string& path, const std::vector<HetSite>& sites, bool header,
                         const char* createError) const {
  writeCommitted(path, [&](const std::string& writePath) {
    std::FILE* f = openWriteStream(writePath, "w");
    if (!f) throw std::invalid_argument(std::string(createError) + path + ": " + std::strerror(errno));
    if (header) std::fputs("CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n", f);
    // Positions are 0-based in memory and 1-based in the file: 999 is written as 1000.
    for (const HetSite& s : sites)
      std::fprintf(f, "%s\t%u\t%d\t%d\n", s.contig.c_str(), s.position + 1, s.refCount, s.altCount);
    // A write that failed on the way (a full disk) shows at the flush or the close.
    const bool failed = std::ferror(f) != 0;
    // The error state has to be read before this call, because the stream no longer exists
    // afterwards.
    const int closed = std::fclose(f);
    // Throwing here skips the commit at the end of writeCommitted, so an incomplete table does not
    // take the real name. EIO stands in when errno is 0, so the message still gives a reason.
    if (failed || closed != 0)
      throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", name_.c_str(), path.c_str(),
                                           std::strerror(errno ? errno : EIO)));
  });
}

// Searches for the maximum, hence minimize is false, and returns where it lies, not its height.
// ACNVModeller receives this function as its mode finder.
double brentModeSearch(const std::function<double(double)>& objective, double lo, double hi, double start,
                       int32_t maxIterations, double relativeThreshold, double absoluteThreshold) {
  return BrentOptimizer(maxIterations, relativeThreshold, absoluteThreshold)
      .optimize(objective, /*minimize=*/false, lo, hi, start)
      .point;
}

// "a/b/out" gives "a/b" and "out" gives ".". For "/out" the slash is at 0, and one character is
// kept so that the result is "/" and not an empty string.
std::string TNcnv::dumpDirectory() const {
  const size_t slash = output_.rfind('/');
  return slash == std::string::npos ? std::string(".") : output_.substr(0, slash == 0 ? 1 : slash);
}

// Runs the model on the collected sites: segment the allele fractions, join those segments with
// the copy-ratio ones, merge the small ones, then fit and merge similar neighbours. Each stage
// takes the result of the one before, so their order is fixed.
void TNcnv::finish() {
  if (!noReadInput_) {
    writeHetFile(output_ + "_normal.het", normalHetSites_, true, "Failed to create normal pileup output file ");
    writeHetFile(output_ + "_tumor.het", tumorHetSites_, false, "Failed to create tumor pileup output file ");
  }
  // The two causes of an empty list get separate messages: here the given file holds nothing,
  // below the thresholds left nothing to work on.
  if (tumorHetSites_.empty() && noReadInput_)
    throw std::runtime_error(name_ + ": the tumor het-site file " + tumorHetPath_ + " holds no site.");
  if (tumorHetSites_.empty()) {
    // snprintf cuts the message at 399 characters, so a very long sample name shortens the text
    // and cannot overrun the buffer.
    char text[400];
    std::snprintf(text, sizeof text,
                  "%s: no heterozygous site of the normal sample %s passed the thresholds (min_raw_reads %d, "
                  "min_map_qual %d, min_base_qual %d, pThresh %g) inside the targets.",
                  name_.c_str(), normalSample_.c_str(), thresholds_.minRawReads, minMapQual_, minBaseQual_,
                  thresholds_.pThresh);
    throw std::runtime_error(text);
  }
  // Changes the copy-ratio segments in place, so it must come before unionSegments and before the
  // model reads cnvSegments_.
  if (!noMergeNeutral_) cnvSegments_->mergeNeutralNeighbours();
  AllelicFraction& af = allelicFraction_;
  // From here on the site indexes in segments refer to af.sites(), not to tumorHetSites_, so the
  // two must not be mixed.
  af.setInputSites(tumorHetSites_);
  af.groupSitesByContig();
  af.prepareSites();
  if (debugLevel_) {
    af.setDumpDirectory(dumpDirectory());
    std::fprintf(stderr, "Performing SNP segmentation.\n");
  }
  // Each pass segments the site fractions by circular binary segmentation with its
  // default settings; the latest pass's segments stay as the SNP segmentation.
  const size_t siteCount = af.sites().size();
  af.segmentSites(maxSnpIter_, [&](const std::vector<double>& signal) {
    // Segments is given a bare pointer to the values, and the last pass's snpSegments_ is still
    // used by unionSegments after the callback has ended. The values therefore live in a member
    // and not in the callback's argument.
    snpSignal_ = signal;
    snpSegments_ = std::make_unique<Segments>(af.siteTargets(), snpSignal_.data());
    snpSegments_->prepare(true, true);
    // Every fraction is positive, so the log2 transform keeps every site and segment
    // indexes are site indexes; anything else would misplace every segment.
    if (static_cast<size_t>(snpSegments_->valueCount()) != siteCount)
      throw std::runtime_error(name_ + ": a het site has no positive allele fraction to segment.");
    snpSegments_->segmentContigs();
    // Ranges are half-open site indexes: start 0 and end 3 cover sites 0, 1 and 2.
    std::vector<SiteRange> ranges;
    for (const auto& seg : snpSegments_->segments())
      ranges.push_back(SiteRange{static_cast<uint32_t>(seg->start), static_cast<uint32_t>(seg->end)});
    return ranges;
  });
  const std::vector<SiteRange>& segments = af.segments();
  const std::vector<HetSite>& sites = af.sites();
  if (debugLevel_) {
    std::fprintf(stderr, "SNP segmentation result:\n");
    // The end is exclusive, so the last site of a segment is end - 1. If its first and last sites
    // lie at 0-based 99 and 499, the line shows 99 -> 500, again a half-open range.
    for (size_t i = 0; i < segments.size(); ++i)
      std::fprintf(stderr, "%u: %s %u -> %u\n", static_cast<unsigned>(i), sites[segments[i].start].contig.c_str(),
                   sites[segments[i].start].position, sites[segments[i].end - 1].position + 1);
    std::fprintf(stderr, "Number of SNP segments: %u.\n", static_cast<unsigned>(segments.size()));
    std::fprintf(stderr, "Merging SNP and CNV segments.\n");
  }
  // Reads the copy-ratio and SNP segments together with the sites, so neutral merging and the last
  // segmentation pass must be finished by now.
  std::vector<CombinedSegment> combined = unionSegments(af, *snpSegments_, *cnvSegments_, debugLevel_);
  for (CombinedSegment& c : combined) c.tighten();
  // The list is moved in and replaced by the returned one, so its old contents must not be relied
  // on. minSnpWidth_ is the size limit, between 2 and 5 when set by the option.
  combined = mergeSmallSegments(af, std::move(combined), minSnpWidth_, debugLevel_);
  if (debugLevel_) {
    std::fprintf(stderr, "Number of segments after initial merging: %u.\n", static_cast<unsigned>(combined.size()));
    std::fprintf(stderr, "Starts merging neighboring similar segments.\n");
  }
  combined_ = std::move(combined);

  // The copy-ratio model reads the tumor's own value of every target, as the segment
  // table was read against them, not a transformed working copy.
  const Segments& parent = *cnvSegments_;
  // Takes valueCount() values into a vector of its own, because the modeller is given a pointer to
  // a vector while Segments exposes a bare array.
  const std::vector<double> signal(parent.signal(), parent.signal() + parent.valueCount());
  std::vector<ModelSegment> modelSegments;
  modelSegments.reserve(combined_.size());
  for (const CombinedSegment& c : combined_) modelSegments.push_back(toModelSegment(c));
  AllelicFractionView data(af);
  // The modeller gets the addresses of data and signal. Both are declared before it and so are
  // destroyed after it; keep that order, as they must last until the outputs are written.
  ACNVModeller modeller(&data, std::move(modelSegments), &signal, numCopyRatioSamples_, numCopyRatioBurnin_,
                        numAlleleFractionSamples_, numAlleleFractionBurnin_, brentModeSearch);
  // Works on the modeller in place, so the output call below sees the merged segments. Progress
  // goes to stderr only when a debug level is set.
  fitAndMergeSegments(modeller, segmentMergingIter_, resampleAfterIterations_, copyRatioThresh_,
                      alleleFractionThresh_, debugLevel_ ? stderr : nullptr);
  modeller.writeOutputs(output_, tumorSample_);
}

}  // namespace cnv
}  // namespace galvorin
