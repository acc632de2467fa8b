// CNV: registration, options and their checks, prepare (the panel, targets, samples,
// the count matrix), merge and finish. The per-walker counting is in cnv_engine.cpp,
// the panel build in panel_create.cpp.
#include "algo/cnv/cnv.h"

#include <errno.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "algo/cnv/cnv_debug.h"
#include "algo/cnv/cnv_internal.h"
#include "algo/cnv/text_file.h"
#include "base/error.h"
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

TemplateAlgoBuilder<CNV> builder("CNV", "CNV");

// The constructor finds the matched option by its index in this table and then compares names, so
// a new row needs a branch there as well. A row without one would fall into the final else and
// have its value read as a read flag mask. The all-null row ends the table.
const OptionDescriptor kOptions[] = {
    {"target", required_argument, 0,
     "Target file (Required) when counting reads: with --create_pon or --create_coverage, not with --pon or "
     "--coverage"},
    {"target_padding", required_argument, 0, "Target padding. Default 250 bps"},
    {"target_min_split", required_argument, 0,
     "Target minimum split size. Default 500 bps. Set to -1 to disable merge and split."},
    {"create_pon", no_argument, 0, "Create Panel of Normals from input BAMs"},
    {"create_coverage", no_argument, 0, nullptr},
    {"coverage", required_argument, 0, "Path to target coverage file."},
    {"pon", required_argument, 0, "Panel of Normals file"},
    {"min_median_target_percentile", required_argument, 0, nullptr},
    {"max_zero_sample_percentile", required_argument, 0, nullptr},
    {"max_zero_target_percentile", required_argument, 0, nullptr},
    {"outlier_median_sample_percentile", required_argument, 0, nullptr},
    {"truncate_percentile", required_argument, 0, nullptr},
    {"num_eigen_samples", required_argument, 0, nullptr},
    {"no_qc", no_argument, 0, nullptr},
    {"alpha", required_argument, 0, nullptr},
    {"nperm", required_argument, 0, nullptr},
    {"min_target_per_segment", required_argument, 0, nullptr},
    {"kmax", required_argument, 0, nullptr},
    {"nmin", required_argument, 0, nullptr},
    {"trim", required_argument, 0, nullptr},
    {"undo_splits", required_argument, 0, nullptr},
    {"undo_prune", required_argument, 0, nullptr},
    {"undo_SD", required_argument, 0, nullptr},
    {"outlier_cutoff", required_argument, 0, nullptr},
    {"neutral_threshold", required_argument, 0, nullptr},
    {"dump_pon", no_argument, 0, nullptr},
    {"debug", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Words the allowed range for the error message, leaving out a bound that is just the limit of
// int. With lo = -1 and hi = INT_MAX the text is "not an integer >= -1"; with 2 and 5 it is "out
// of range [2, 5]".
std::string intRangeErrorText(int lo, int hi) {
  char text[96];
  if (hi == INT_MAX && lo != INT_MIN)
    std::snprintf(text, sizeof text, "not an integer >= %d", lo);
  else if (lo == INT_MIN && hi != INT_MAX)
    std::snprintf(text, sizeof text, "not an integer <= %d", hi);
  else
    std::snprintf(text, sizeof text, "out of range [%d, %d]", lo, hi);
  return text;
}

// Converts one option value with the option messages, the value quoted as typed.
struct ValueParser {
  // The members are borrowed, not copied, so a parser must not outlive the name, the option table
  // or the argument text. The constructor makes a new one for each option it reads.
  const std::string& algo;
  const char* option;
  const char* text;

  [[noreturn]] void invalid() const {
    throw std::invalid_argument(formatError("%s: Invalid %s value %s.\n", algo.c_str(), option, text));
  }
  [[noreturn]] void outOfRange(const std::string& range) const {
    // An empty range means that the caller set no limits of its own, so the message has no bounds
    // to quote.
    if (range.empty())
      throw std::invalid_argument(formatError("%s: %s value %s is out of range.\n", algo.c_str(), option, text));
    throw std::invalid_argument(formatError("%s: %s value %s is %s.\n", algo.c_str(), option, text, range.c_str()));
  }
  // Sorts a parse result into two kinds of error: text that is no number is invalid, and any other
  // failure counts as out of range. Both helpers throw, so returning from here means the value was
  // stored.
  void check(int rc, const std::string& range) const {
    if (rc == kParseNoNumber) invalid();
    if (rc != kParseOk) outOfRange(range);
  }
  int integer() const {
    int v = 0;
    check(parseInt(text, &v), "");
    return v;
  }
  int integer(int lo, int hi) const {
    int v = 0;
    // The range text is built before the result is known, as it is an argument of check(); it is
    // used just when the value is refused.
    check(parseIntInRange(text, &lo, &hi, &v), intRangeErrorText(lo, hi));
    return v;
  }
  double real() const {
    double v = 0;
    check(parseDouble(text, &v), "");
    return v;
  }
  double real(double lo, double hi) const {
    double v = 0;
    check(parseDoubleInRange(text, &lo, &hi, &v), rangeErrorText(lo, hi));
    return v;
  }
};

}  // namespace

// Reads the options first and checks how they combine afterwards, so their order on the command
// line does not matter. The paths can be settled only once the mode is known, and outputFiles()
// needs both the paths and the options.
CNV::CNV(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  OptionSet options(kOptions);
  if (helpMode()) {
    const char* n = name_.c_str();
    std::fprintf(stderr,
                 "Usage for %s: Two algo modes: \n  1. Create Panel of Normal (at least three normals):\n      driver "
                 "-r reference.fasta -i BAM_file1 -i BAM_file2 -i BAM_file3 [-i BAM_file4 ...] [driver_options] "
                 "\\\n         --algo %s [algo_options] --target target.bed \\\n         --create_pon "
                 "output_PoN.h5\n  2. Call Copy Number Variant (the panel holds the targets; no --target):\n      "
                 "driver -r reference.fasta -i BAM_file [driver_options] \\\n         --algo %s [algo_options] "
                 "--pon input_pon.h5 output_vcall\n",
                 n, n, n);
    options.printHelp(stderr, "Options for %s:\n", n);
    // Help mode leaves the output and matrix paths empty, which is why outputFiles() has to cope
    // with an empty matrix path.
    return;
  }
  Options& o = opt_;
  bool targetGiven = false;
  int index = 0;
  for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
    // A recognised long option comes back as 0 with its position in index; any other code is an
    // option the table does not know.
    if (c != 0) throw std::invalid_argument(name_ + ": invalid option");
    const std::string option = kOptions[index].name;
    // Options without an argument leave optarg null, and a std::string cannot be built from null.
    const char* value = optarg ? optarg : "";
    const ValueParser v{name_, kOptions[index].name, value};
    if (option == "target") {
      o.target = value;
      targetGiven = true;
      // A repeated --target starts a new list, so the last file replaces the earlier one instead
      // of adding to it.
      targetIntervals_ = std::make_unique<IntervalList>();
      // The loader has said what is wrong with the file; the run stops here.
      if (!targetIntervals_->load(value))
        throw std::invalid_argument(name_ + ": cannot load target file " + o.target);
    } else if (option == "target_padding") {
      o.targetPadding = v.integer(0, INT_MAX);
    } else if (option == "target_min_split") {
      // The parser lets 0 to 9 through here because -1 has to be accepted as the switch that turns
      // merging and splitting off; the check after the loop refuses them.
      o.targetMinSplit = v.integer(-1, INT_MAX);
    } else if (option == "create_pon") {
      o.createPon = true;
    } else if (option == "create_coverage") {
      o.createCoverage = true;
    } else if (option == "coverage") {
      o.coverage = value;
      o.coverageGiven = true;
    } else if (option == "pon") {
      o.pon = value;
    } else if (option == "min_median_target_percentile") {
      o.minMedianTargetPercentile = v.real(0, 100);
    } else if (option == "max_zero_sample_percentile") {
      o.maxZeroSamplePercentile = v.real(0, 100);
    } else if (option == "max_zero_target_percentile") {
      o.maxZeroTargetPercentile = v.real(0, 100);
    } else if (option == "outlier_median_sample_percentile") {
      o.outlierMedianSamplePercentile = v.real(0, 50);
    } else if (option == "truncate_percentile") {
      o.truncatePercentile = v.real(0, 49);
    } else if (option == "num_eigen_samples") {
      o.numEigenSamples = v.integer();
    } else if (option == "no_qc") {
      o.noQc = true;
    } else if (option == "alpha") {
      o.alpha = v.real();
    } else if (option == "nperm") {
      o.nperm = v.integer(100, INT_MAX);
    } else if (option == "min_target_per_segment") {
      o.minTargetPerSegment = v.integer(2, 5);
    } else if (option == "kmax") {
      // kmax and nmin are compared after the loop, once both are final. The defaults pass, as 200
      // is above 4 * 25 = 100, but --kmax 50 alone fails, as 200 is not above 4 * 50 = 200.
      o.kmax = v.integer();
    } else if (option == "nmin") {
      o.nmin = v.integer();
    } else if (option == "trim") {
      o.trim = v.real();
    } else if (option == "undo_splits") {
      if (std::strcmp(value, "prune") != 0 && std::strcmp(value, "sdundo") != 0)
        throw std::invalid_argument(name_ + ": undoSplits option can only be 'prune' or 'sdundo'.");
      o.undoSplits = value;
    } else if (option == "undo_prune") {
      o.undoPrune = v.real();
    } else if (option == "undo_SD") {
      o.undoSD = v.integer(1, INT_MAX);
    } else if (option == "outlier_cutoff") {
      o.outlierCutoff = v.real();
    } else if (option == "neutral_threshold") {
      o.neutralThreshold = v.real();
    } else if (option == "dump_pon") {
      o.dumpPon = true;
    } else if (option == "debug") {
      setCnvDebugLevel(v.integer());
    } else {  // read_flag_mask: unmapped and QC-failed reads stay out
      // The default mask 0x604 is made of the SAM flags 0x4 (unmapped), 0x200 (QC-failed) and
      // 0x400 (duplicate). The locked bits 0x204 are the first two, so duplicate is the one
      // default bit that is not locked.
      readFlagMask_ = parseReadFlagMask(readFlagMask_, value, lockedFlagBits_);
    }
  }
  // 4 * kmax in 64 bits: a large kmax must not wrap into a small bound.
  if (static_cast<int64_t>(o.nmin) <= 4 * static_cast<int64_t>(o.kmax))
    throw std::invalid_argument(name_ + ": nmin should be larger than 4 * kmax.");
  if (o.targetMinSplit != -1 && o.targetMinSplit < 10)
    throw std::invalid_argument(name_ + ": Split size is too small to be feasible for CNV.");
  // The target list has a single source. A coverage file or a panel brings its own targets, so
  // --target is refused beside either; --coverage and --pon may be given together, and loadPanel()
  // then compares their lists.
  if (o.coverageGiven) {
    if (targetGiven) throw std::invalid_argument(name_ + ": No need to specify --target when coverage file is specified.");
  } else if (!o.pon.empty()) {
    if (targetGiven)
      throw std::invalid_argument(name_ +
                                  ": No need to specify --target when Panel of Normal (PoN) file is specified.");
  } else if (!targetGiven) {
    throw std::invalid_argument(name_ + ": missing target file.");
  }
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
  output_ = argv[optind];
  if (!context_ || !context_->reference) throw std::invalid_argument(name_ + ": missing reference");
  // A run without a read cache has no reads to count and must take its counts from --coverage.
  noReadInput_ = !context_->cache;
  if (o.createPon) {
    if (!o.pon.empty())
      throw std::invalid_argument(name_ + ": You should not define input Panel of Normals(PoN) file to create PoN.");
    // The output name belongs to the panel when one is made, so the matrix gets a suffix: "n.h5"
    // gives "n.h5.targetWeights". With --create_coverage too, both share the plain name, which
    // works because finish() writes the matrix before the panel.
    matrixPath_ = o.createCoverage ? output_ : output_ + ".targetWeights";
  } else if (o.createCoverage) {
    matrixPath_ = output_;
  } else if (o.pon.empty()) {
    throw std::invalid_argument(name_ +
                                ": You need to define the file of Panel of Normals to run CNV, or use --create_pon "
                                "option to create Panel of Normals.");
  } else {
    matrixPath_ = output_ + ".targetWeights";
  }
  if (noReadInput_ && !o.coverageGiven)
    throw std::invalid_argument(name_ +
                                ": You need to specify either the input BAM file(s) or input target weight file (use "
                                "--coverage algo option).");
  if (cnvDebugLevel()) printSettings();
  declareInput(o.target);
  declareInput(o.coverage);
  declareInput(o.pon);
  // This has to follow the choice of matrixPath_ and the parsing of --debug, since the list
  // depends on both.
  for (const std::string& path : outputFiles()) declareOutput(path);
  // Found now rather than after the whole traversal.
  for (const std::string& path : {matrixPath_, output_})
    if (const int err = outputFileProblem(path))
      throw std::invalid_argument(
          formatError("%s: Failed to open file %s: %s\n", name_.c_str(), path.c_str(), std::strerror(err)));
}

CNV::~CNV() {
  // counts_ is either a matrix made with new in prepare() or an alias of coverage_. Deleting the
  // alias here would free the matrix a second time when coverage_ is destroyed.
  if (counts_ != coverage_.get()) delete counts_;
}

// Predicts the files a run will write from the options alone, before anything is written. It has
// to be kept in step with the code that writes them: a plain call to "out" gives
// "out.targetWeights", "out" and "out.tn.tsv".
std::vector<std::string> CNV::outputFiles() const {
  std::vector<std::string> out;
  if (matrixPath_.empty()) return out;
  out.push_back(matrixPath_);
  const bool debug = cnvDebugLevel() != 0;
  if (debug) out.push_back(output_ + ".processed.bed");
  // A run is a call when neither create option is set. A run with just --create_coverage thus
  // lists the matrix but no segment table or tangent file.
  const bool call = !opt_.createPon && !opt_.createCoverage;
  // With --create_coverage as well the panel replaces the matrix under one name.
  if ((opt_.createPon || call) && output_ != matrixPath_) out.push_back(output_);
  if (call || (opt_.createPon && debug)) out.push_back(output_ + ".tn.tsv");
  // The suffix is joined without a dot, so "out" gives "outfnt.txt"; callSample() builds the same
  // name.
  if (debug && call) out.push_back(output_ + "fnt.txt");
  if (debug && (call || opt_.createPon))
    for (const char* suffix : {".betaHats.txt", ".preTangent.txt"}) out.push_back(output_ + suffix);
  // The panel's dumps (PanelOfNormals::dump) and its quality-control files.
  auto panelDump = [&out](const std::string& prefix) {
    for (const char* suffix : {"_inverse.txt", "_reduced_counts.txt", "_reduced_counts_inverse.txt", "_singular.txt",
                               "_targetVar.txt", "_targetFactor.txt", "_logNormTargetList.txt", "_rawTargetList.txt",
                               "_targetList.txt"})
      out.push_back(prefix + suffix);
  };
  if (debug && opt_.createPon) {
    panelDump(output_);
    panelDump(output_ + ".QC");
    for (const char* suffix : {".QC.logNorm.txt", ".QC.norm.txt", ".QC.tn.tsv", ".QC.betaHats.txt", ".QC.preTangent.txt"})
      out.push_back(output_ + suffix);
  }
  if (opt_.dumpPon) panelDump(output_ + ".pon");
  return out;
}

void CNV::printSettings() const {
  const Options& o = opt_;
  std::fprintf(stderr, "cmdline = %s.\n", context_ ? context_->cmdline.c_str() : "");
  std::fprintf(stderr, "target = %s.\n", o.target.c_str());
  std::fprintf(stderr, "padding = %d.\n", o.targetPadding);
  std::fprintf(stderr, "split size = %d.\n", o.targetMinSplit);
  std::fprintf(stderr, "createPON = %s.\n", o.createPon ? "True" : "False");
  std::fprintf(stderr, "pon = %s.\n", o.pon.c_str());
  std::fprintf(stderr, "minTargetMedianPercentile = %g.\n", o.minMedianTargetPercentile);
  std::fprintf(stderr, "max_zero_percentile_by_sample = %g.\n", o.maxZeroSamplePercentile);
  std::fprintf(stderr, "max_Zero_percentile_by_target = %g.\n", o.maxZeroTargetPercentile);
  std::fprintf(stderr, "outlier_sample_median_percentile = %g.\n", o.outlierMedianSamplePercentile);
  std::fprintf(stderr, "truncate_percentile = %g.\n", o.truncatePercentile);
  std::fprintf(stderr, "numEigenSamples = %d.\n", o.numEigenSamples);
  std::fprintf(stderr, "output file = %s.\n", output_.c_str());
  std::fprintf(stderr, "targetWeights = %s.\n", matrixPath_.c_str());
}

// Null covers a null name, an unknown contig and a contig whose list is empty, so a caller that
// gets a pointer can rely on at least one target. The pointer refers into targetsByContig_ and
// holds as long as that map is not changed.
const ContigTargets* CNV::targetsOfContig(const char* contig) const {
  if (!contig) return nullptr;
  auto it = targetsByContig_.find(contig);
  return it == targetsByContig_.end() || it->second.targets.empty() ? nullptr : &it->second;
}

// Turns the --target intervals into per-contig targets, checks them all, and then numbers the
// rows. The numbering keeps pointers into the per-contig vectors, so these must have reached their
// final size by then.
void CNV::targetsFromIntervals() {
  IntervalList& list = *targetIntervals_;
  // Padding comes before the overlaps are dealt with because it can create them: two targets 200
  // bases apart overlap once 250 bases are added.
  list.pad(opt_.targetPadding);
  if (opt_.targetMinSplit < 0) {
    list.splitOverlaps();
  } else {
    list.merge();
    list.split(static_cast<uint64_t>(opt_.targetMinSplit));
  }
  for (const auto& [contig, entries] : list.targets()) {
    ContigTargets& ct = targetsByContig_[contig];
    // Targets hold their contig as a bare pointer. It is taken from the map's own key, which stays
    // at the same address when other contigs are added to a std::map.
    const char* name = targetsByContig_.find(contig)->first.c_str();
    for (const IntervalEntry& e : entries) ct.targets.push_back(CnvTarget{name, e.start, e.end, e.name});
    // Rows start at -1 and are filled in below for contigs the reference has; on other contigs the
    // -1 stays and marks targets without a row.
    ct.rows.assign(ct.targets.size(), -1);
  }
  char msg[200];
  for (const auto& [contig, ct] : targetsByContig_) {
    for (size_t i = 0; i < ct.targets.size(); ++i) {
      const CnvTarget& t = ct.targets[i];
      if (t.start >= t.end) {
        std::snprintf(msg, sizeof msg,
                      "Error: Invalid input bed file with invalid intervals at target %s (start: %u, end: %u), after "
                      "padding and removing overlaps.",
                      t.name.c_str(), t.start, t.end);
        throw std::invalid_argument(msg);
      }
      // Comparing neighbours is enough because the targets are in position order. Ends are
      // exclusive, so 100-200 followed by 200-300 passes, while a second start of 199 is refused.
      if (i > 0 && t.start < ct.targets[i - 1].end) {
        const CnvTarget& p = ct.targets[i - 1];
        std::snprintf(msg, sizeof msg,
                      "Error: Invalid input bed file with overlapping intervals between target %s ending at %u and %s "
                      "staring at %u.",
                      p.name.c_str(), p.end, t.name.c_str(), t.start);
        throw std::invalid_argument(msg);
      }
    }
  }
  // Rows follow the reference's contig order; contigs it lacks get none.
  std::vector<Contig> contigs;
  std::map<std::string, int> indexOf;
  context_->reference->getContigs(contigs, indexOf);
  // Targets on a contig the reference lacks get no row; say so, or a misnamed
  // contig ("1" for "chr1") would take its targets out of the panel unseen.
  for (const auto& [contig, ct] : targetsByContig_)
    if (!indexOf.count(contig))
      std::fprintf(stderr, "Warning: %s: %u targets of %s are on contig %s, which the reference lacks; they are left out\n",
                   name_.c_str(), static_cast<unsigned>(ct.targets.size()), opt_.target.c_str(), contig.c_str());
  // Walking the reference rather than the map is what sets the order: the map sorts names as text
  // and would put chr10 before chr2.
  for (const Contig& c : contigs) {
    auto it = targetsByContig_.find(c.name);
    if (it == targetsByContig_.end()) continue;
    ContigTargets& ct = it->second;
    for (size_t i = 0; i < ct.targets.size(); ++i) {
      const CnvTarget& t = ct.targets[i];
      if (t.start >= t.end) continue;
      if (t.name.empty()) throw std::invalid_argument("Target name cannot be empty in the input bed file. Exiting.");
      // Names are the keys of targetIndex_, so they must be unique over the whole file and not
      // just within a contig.
      if (targetIndex_.count(t.name)) {
        std::snprintf(msg, sizeof msg, "Target name %s is not unique.", t.name.c_str());
        throw std::invalid_argument(msg);
      }
      // The row is the target's position in targetList_, so targetList_[row], targetIndex_ and
      // ct.rows agree. The push_back below has to stay paired with this line.
      const int32_t row = static_cast<int32_t>(targetList_.size());
      targetIndex_.emplace(t.name, row);
      ct.rows[i] = row;
      targetList_.push_back(&t);
    }
  }
}

// Builds the lookups for a list taken from a coverage matrix or a panel. The row order is given by
// that list and is kept; just the per-contig copies are sorted by position.
void CNV::targetsFromList() {
  char msg[200];
  for (size_t i = 0; i < targetList_.size(); ++i) {
    // A repeated name would give the matrix fewer rows than the rows it numbers, so
    // counts would land outside it: refused as for a target file.
    if (!targetIndex_.emplace(targetList_[i]->name, static_cast<int32_t>(i)).second) {
      std::snprintf(msg, sizeof msg, "Target name %s is not unique.", targetList_[i]->name.c_str());
      throw std::invalid_argument(msg);
    }
  }
  for (size_t i = 0; i < targetList_.size();) {
    // i to j spans a run of neighbouring entries on one contig, compared by text because equal
    // names may sit at different addresses.
    size_t j = i;
    while (j < targetList_.size() && std::strcmp(targetList_[j]->contig, targetList_[i]->contig) == 0) ++j;
    ContigTargets ct;
    for (size_t k = i; k < j; ++k) ct.targets.push_back(*targetList_[k]);
    std::stable_sort(ct.targets.begin(), ct.targets.end(), [](const CnvTarget& a, const CnvTarget& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    // Sorting has moved the targets away from their list positions, so the rows are found again by
    // name. If row 0 starts at 500 and row 1 at 100, the sorted targets get rows 1, 0.
    for (const CnvTarget& t : ct.targets) ct.rows.push_back(targetIndex_.at(t.name));
    auto& slot = targetsByContig_[targetList_[i]->contig];
    slot = std::move(ct);
    const char* name = targetsByContig_.find(targetList_[i]->contig)->first.c_str();
    // The copies still point at the contig text of the source list; they are moved to the map's
    // key, so they share the lifetime of the map entry that holds them.
    for (CnvTarget& t : slot.targets) t.contig = name;
    i = j;
  }
  if (cnvDebugLevel() == 3)
    for (const auto& [contig, ct] : targetsByContig_)
      std::fprintf(stderr, "Contig %s: %u targets.\n", contig.c_str(), static_cast<unsigned>(ct.targets.size()));
}

void CNV::writeProcessedBed() {
  // Beside the outputs, under the output's name: a fixed name in the working
  // directory would overwrite a user's file of that name or follow a planted link.
  writeCommitted(output_ + ".processed.bed", [&](const std::string& path) {
    std::FILE* f = openTextFile(path);
    for (const CnvTarget* t : targetList_)
      std::fprintf(f, "%s\t%u\t%u\t%s\n", t->contig, t->start, t->end, t->name.c_str());
    closeTextFile(f, path);
  });
}

// The order of steps matters: the coverage matrix supplies a target list first, loadPanel() checks
// or supplies it next, the lookups are built from it, and the count matrix is sized last from the
// numbers of targets and samples.
void CNV::prepare() {
  if (context_ && context_->mode == kModeHelp) return;
  Algo::prepare();
  const Options& o = opt_;
  if (o.coverageGiven) {
    coverage_.reset(TargetWeightMatrix::readTargetWeights(o.coverage, false, TargetWeightMatrix::Values::kCounts));
    if (coverage_->rows() == 0 || coverage_->cols() == 0)
      throw std::invalid_argument("Input target Covrerage cannot be empty.");
    // These pointers come from the coverage matrix, so coverage_ has to stay alive while
    // targetList_ is in use.
    targetList_ = coverage_->targets();
  }
  if (!o.pon.empty()) loadPanel();
  // With no list and no --target intervals there is nothing to build from, for instance when the
  // panel holds no targets; targetsFromIntervals() would dereference a null pointer.
  if (targetList_.empty() && !targetIntervals_)
    throw std::invalid_argument("Target file does not contain any valid entries.");
  if (targetList_.empty())
    targetsFromIntervals();
  else
    targetsFromList();
  if (cnvDebugLevel()) writeProcessedBed();
  // The index has one entry per numbered target, so its size is the number of matrix rows. Targets
  // on contigs the reference lacks are not in it.
  targetCount_ = targetIndex_.size();
  if (targetCount_ == 0) throw std::invalid_argument("Target file does not contain any valid entries.");
  if (targetCount_ < 5) throw std::invalid_argument("Need more target probes for CNV calling.");

  if (noReadInput_) {
    // The coverage matrix serves as the count matrix itself, without a copy, so counts_ must not
    // be deleted in this case.
    counts_ = coverage_.get();
    sampleNames_ = counts_->sampleNames();
  } else {
    const MergedBamHeader* header = context_->cache->header();
    for (const char* s : header->samples)
      if (s) sampleNames_.push_back(s);
    // Several read groups or files can name the same sample. Sorting brings equal names together,
    // which std::unique needs, so N2, N1, N2 becomes N1, N2. Both comparisons look at the text,
    // since the pointers may differ.
    std::sort(sampleNames_.begin(), sampleNames_.end(),
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    sampleNames_.erase(std::unique(sampleNames_.begin(), sampleNames_.end(),
                                   [](const char* a, const char* b) { return std::strcmp(a, b) == 0; }),
                       sampleNames_.end());
    counts_ = new TargetWeightMatrix(static_cast<int32_t>(targetCount_), static_cast<int32_t>(sampleNames_.size()));
    counts_->setSampleNames(sampleNames_);
    counts_->setTargets(targetList_);
  }
  // The position in the sorted list becomes the sample's column, which merge() later fills by
  // number.
  for (size_t i = 0; i < sampleNames_.size(); ++i) sampleIndex_.emplace(sampleNames_[i], static_cast<int32_t>(i));
  sampleCount_ = sampleNames_.size();

  // Samples are the reads' SM values, not the input files: normals that share an SM
  // count as one, which the message has to say, or three BAMs look like three samples.
  if (o.createPon && !noReadInput_ && !o.coverageGiven && sampleCount_ <= 2) {
    std::string names;
    for (const char* s : sampleNames_) names += std::string(names.empty() ? "" : ", ") + s;
    throw std::invalid_argument(
        "ERROR: Need more than two samples to create a Panel of Normals. Recommend at least 40 samples.\n"
        "Samples are told apart by the SM of the reads' read groups, and the inputs hold " +
        std::to_string(sampleCount_) + (sampleCount_ == 1 ? " sample" : " samples") +
        (names.empty() ? std::string() : " (SM " + names + ")") +
        "; give each normal's reads a read group with an SM of its own, e.g. samtools addreplacerg -r ID:N1 "
        "-r SM:N1 -o N1.fixed.bam N1.bam");
  }
  // A call writes one segment table per sample to the one output, so the samples of
  // the reads and of a --coverage matrix count together.
  const uint64_t callSamples = sampleCount_ + (!noReadInput_ && coverage_ ? coverage_->cols() : 0);
  // One sample in the reads plus a coverage matrix of one column makes two and is refused. Without
  // reads the coverage samples are already in sampleCount_, so they are not added again.
  if (!o.createPon && !o.createCoverage && callSamples > 1)
    throw std::invalid_argument("ERROR: Only a single-sample BAM file is supported for CNV call.");
  if (!noReadInput_) {
    std::fprintf(stderr, "Sample list (total %u):\n", static_cast<unsigned>(sampleCount_));
    if (cnvDebugLevel())
      for (size_t i = 0; i < sampleNames_.size(); ++i)
        std::fprintf(stderr, "%d. %s\n", static_cast<int>(i + 1), sampleNames_[i]);
  }
  std::fprintf(stderr, "Target list (total %u).\n", static_cast<unsigned>(targetCount_));

}

namespace {

ErrorContext inFile(const std::string& path) {
  ErrorContext context;
  context.path = path;
  return context;
}

}  // namespace

// Loads the panel and either takes its targets or checks them against those of the coverage
// matrix. It must run after the coverage matrix is read, because an empty targetList_ is how it
// tells the two cases apart.
void CNV::loadPanel() {
  const Options& o = opt_;
  panel_ = std::make_unique<PanelOfNormals>();
  // The panel's own messages do not say which file they are about.
  try {
    panel_->load(o.pon);
  } catch (const std::exception& e) {
    throw Error(e.what(), inFile(o.pon));
  }
  if (o.dumpPon) panel_->dump(output_ + ".pon");
  if (context_ && context_->reference) {
    // A panel built on another naming of the contigs ("1" for "chr1") matches none of
    // the reads' targets there: say so once, with the count.
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    context_->reference->getContigs(contigs, indexOf);
    size_t missing = 0;
    const char* first = nullptr;
    // The count is raised inside the condition, as its last term, so first is set when missing is
    // still 0 and later misses are just counted. Three misses give missing = 3 and the contig of
    // the first.
    for (const CnvTarget* t : panel_->rawTargets)
      if (t && t->contig && !indexOf.count(t->contig) && !missing++) first = t->contig;
    if (missing)
      std::fprintf(stderr,
                   "Warning: %s: %zu of the %zu targets of the panel of normals %s are on contigs the reference lacks "
                   "(the first on %s)\n",
                   name_.c_str(), missing, panel_->rawTargets.size(), o.pon.c_str(), first);
  }
  if (targetList_.empty()) {
    // The panel's order becomes the row order of the count matrix. In the other branch the list is
    // not empty, which happens just after a coverage matrix was loaded, so coverage_ is not null
    // there.
    targetList_ = panel_->rawTargets;
  } else if (!coverage_->matchTargets(panel_->rawTargets, false)) {
    throw Error("ERROR: Target list in Coverage file does not match that in the Panel of Normals.",
                inFile(o.coverage));
  }
}

void CNV::merge(const Shard&, Algo::Result* result, int) {
  // Takes ownership of the shard's result, so it is freed on the early return as well.
  std::unique_ptr<Result> r(static_cast<Result*>(result));
  if (!r || !counts_) return;
  // Columns cover the samples of the reads; coverage columns are appended later, in finish().
  // Counts are added to what is there because a row can get reads from several shards: 3 from one
  // and 4 from the next make 7.
  const int32_t cols = static_cast<int32_t>(sampleCount_);
  for (const auto& [row, counters] : resultCounts(*r))
    for (int32_t c = 0; c < cols; ++c) counts_->set(row, c, counts_->get(row, c) + counters[c]);
}

void CNV::finish() {
  if (!counts_) return;
  // Without reads counts_ is coverage_ itself, and appending would add the matrix to itself. With
  // 2 samples in the reads and 3 in the coverage file, the matrix goes on with 5 columns, so the
  // names and the count are read again.
  if (coverage_ && !noReadInput_) {
    counts_->appendColumns(*coverage_);
    sampleNames_ = counts_->sampleNames();
    sampleCount_ = sampleNames_.size();
  }
  // The matrix is written before createPanel(), which edits the counts in place; written later,
  // the file would no longer hold the read counts.
  writeCommitted(matrixPath_, [&](const std::string& path) { counts_->writeTargetWeights(path); });
  if (opt_.createPon) {
    createPanel();
  } else if (!opt_.createCoverage && panel_) {
    // Without reads on the targets every copy ratio is 0/0: refuse rather than write
    // nan means and neutral calls.
    const std::vector<std::string> empty = counts_->emptyColumns();
    if (!empty.empty())
      throw std::runtime_error(name_ + ": sample " + empty.front() +
                               " has no reads on the targets; there is nothing to call");
    // callSample() changes the matrix it is given, so it gets a copy and counts_ keeps the raw
    // counts.
    std::unique_ptr<TargetWeightMatrix> sample(counts_->clone());
    callSample(*sample);
  }
}

}  // namespace cnv
}  // namespace galvorin
