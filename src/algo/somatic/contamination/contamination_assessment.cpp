// ContaminationAssessment: registration, options, prepare and the merge of shard
// results (the engine is in contamination_engine.cpp, finish in
// contamination_estimate.cpp).
#include "algo/somatic/contamination/contamination_assessment.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_catalog.h"
#include "base/options.h"
#include "base/run_files.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_filter.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/stream/io_handle.h"
#include "readdata/stream/line_reader.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"

namespace galvorin {
namespace {

TemplateAlgoBuilder<ContaminationAssessment> builder("ContaminationAssessment", "ContaminationAssessment");

// Registration order of the options; every one takes a value.
const OptionDescriptor kOptions[] = {
    {"type", required_argument, 0, "Estimate type SAMPLE,READGROUP or META (default: META)"},
    {"min_base_qual", required_argument, 0, "Min base qual (default: 20)"},
    {"min_map_qual", required_argument, 0, "Min mapping qual (default: 20)"},
    {"trim_frac", required_argument, 0, "Most fraction of sites should be trimmed (default: 0.01)"},
    {"beta_thresh", required_argument, 0, nullptr},
    {"trim_thresh", required_argument, 0, "Threshold for p(f>=0.5) to trim (default: 0.95)"},
    {"precision", required_argument, 0, "Estimation precision on percent (default: 0.1)"},
    {"min_basecount", required_argument, 0, "Minimal base count in a lane/sample (default: 500)"},
    {"population", required_argument, 0, "Select the population name (default: CEU)"},
    {"trim_interval", required_argument, 0, nullptr},
    {"min_depth", required_argument, 0, nullptr},
    {"min_genotype_depth", required_argument, 0, nullptr},
    {"min_genotype_ratio", required_argument, 0, nullptr},
    {"min_ug_likelihood", required_argument, 0, nullptr},
    {"pop_vcf", required_argument, 0, "Population vcf"},
    {"genotype_vcf", required_argument, 0, "Genotype vcf for input samples"},
    {"base_report", required_argument, 0, "Base report file name"},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

// Deletes the records still listed here. merge empties the lists it has copied from, so a record
// is freed once, by its last owner.
ContaminationAssessment::Result::~Result() {
  for (auto& list : siteData)
    for (contamination::ContaminationData* d : list) delete d;
}

// Help mode returns before any check, leaving the default settings and an empty output_. Otherwise
// the checks run from the command line to the inputs, and an error in any of them throws, so a
// constructed object has its output, both VCF names and a usable bin count.
ContaminationAssessment::ContaminationAssessment(RunContext* context, int argc, char** argv)
    : Algo(context, argc, argv) {
  OptionSet options(kOptions);
  if (helpMode()) {
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
            "         --algo %s [algo_options] output.txt\n\n",
            name_.c_str(), name_.c_str());
    options.printHelp(stderr, "Options for %s:\n", name_.c_str());
    return;
  }
  Settings& s = settings_;
  std::string precisionText = "0.1";
  int index = 0;
  for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
    // A known option comes back as 0 with its place in kOptions in index; any other code is
    // refused.
    if (c != 0) throw std::invalid_argument(name_ + ": unknown option ");
    const std::string option = kOptions[index].name;
    // The empty text stands in for a null optarg, which neither the conversions nor std::string
    // could take.
    const char* value = optarg ? optarg : "";
    // Plain conversions without checks: text that is no number gives 0.
    const int integer = static_cast<int>(std::strtol(value, nullptr, 10));
    // Both conversions run for every option and the branch picks one. A value of 30.5 is 30 for an
    // integer option and 30.5 for a real one.
    const double real = std::strtod(value, nullptr);
    if (option == "type") {
      // The comparison minds case, so sample in lower case is refused instead of falling back to
      // META.
      if (!std::strcmp(value, "SAMPLE")) {
        s.type = kSample;
      } else if (!std::strcmp(value, "READGROUP")) {
        s.type = kReadGroup;
      } else if (!std::strcmp(value, "META")) {
        s.type = kMeta;
      } else {
        throw std::invalid_argument(name_ + ": invalid type (must be SAMPLE, READGROUP or META) " + value);
      }
    } else if (option == "min_base_qual") {
      s.minBaseQual = integer;
    } else if (option == "min_map_qual") {
      s.minMapQual = integer;
    } else if (option == "trim_frac") {
      s.trimFrac = real;
    } else if (option == "beta_thresh" || option == "trim_thresh") {
      s.trimThresh = real;  // one setting under two names; the last one given wins
    } else if (option == "precision") {
      s.precision = real;
      // The typed text is kept because the error message below quotes it, and the converted number
      // may look different.
      precisionText = value;
    } else if (option == "min_basecount") {
      s.minBaseCount = integer;
    } else if (option == "population") {
      s.population = value;
    } else if (option == "trim_interval") {
      s.trimInterval = integer;
    } else if (option == "min_depth") {
      s.minDepth = integer;
    } else if (option == "min_genotype_depth") {
      s.minGenotypeDepth = integer;
    } else if (option == "min_genotype_ratio") {
      s.minGenotypeRatio = real;
    } else if (option == "min_ug_likelihood") {
      s.minUgLikelihood = real;
    } else if (option == "pop_vcf") {
      s.popVcf = value;
    } else if (option == "genotype_vcf") {
      s.genotypeVcf = value;
    } else if (option == "base_report") {
      s.baseReport = value;
    } else {  // read_flag_mask: unmapped and QC-failed reads stay out
      s.readFlagMask = parseReadFlagMask(s.readFlagMask, value, 0x204);
    }
  }
  // After the parse optind stands at the first argument that is no option. Exactly one must be
  // left, the output file.
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
  const bool ref = context_ && context_->reference;
  const bool bam = context_ && context_->cache;
  // The case of both inputs missing comes first, so that one message names both.
  if (!ref && !bam) throw std::invalid_argument(formatError("%s: Missing reference and bam input", name_.c_str()));
  if (!ref) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
  if (!bam) throw std::invalid_argument(formatError("%s: Missing bam input", name_.c_str()));
  output_ = argv[optind];
  // An empty argument still counts as an argument and passes the optind tests above.
  if (output_.empty()) throw std::invalid_argument(name_ + ": must provide valid output file name");
  if (s.popVcf.empty()) throw std::invalid_argument(name_ + ": must provide population vcf name");
  if (s.genotypeVcf.empty()) throw std::invalid_argument(name_ + ": must provide genotype vcf name");
  declareInput(s.popVcf);
  declareInput(s.genotypeVcf);
  // This check may read the whole population VCF, so it follows the cheap ones. It also needs the
  // final population name, which an option may have changed.
  refusePopulationWithoutField();
  // A grid of no bins could hold no estimate: refused before any record is made.
  s.bins = contamination::contaminationBins(s.precision);
  // The unchecked conversion is caught here for this option: a text such as abc gives precision 0,
  // for which contaminationBins returns 0. The default of 0.1 gives ceil(100 / 0.1) + 1 = 1001
  // bins.
  if (s.bins < 1)
    throw std::invalid_argument(name_ + ": invalid precision " + precisionText +
                                " (must be a percent above 0 that gives at least one contamination bin)");
}

// A population VCF whose sites carry only INFO/AF would give no usable site after a
// whole traversal: the run is refused now when the header defines no INFO line of the
// population's field and no site holds it (a site that holds it ends the look, so a
// file without the definition is read only as far as its first such site).
void ContaminationAssessment::refusePopulationWithoutField() const {
  std::unique_ptr<IOHandle> in(IOHandle::open_compressed(settings_.popVcf.c_str(), "r"));
  if (!in) return;  // the cache's open reports it with its own message
  VCFHeader header;
  header.read(in.get());
  // getInfo needs these three as outputs, but only its answer matters: a definition in the header
  // is accepted without a look at the sites.
  const char *number = nullptr, *type = nullptr, *description = nullptr;
  if (header.getInfo(settings_.population.c_str(), number, type, description)) return;
  LineReader::Options options;
  // In a file with CR LF line ends the last column would otherwise keep the CR.
  options.stripCR = true;
  LineReader lines(in.get(), options);
  int64_t sites = 0;
  while (lines.next() == 1) {
    const std::string_view line = lines.view();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string_view> cols;
    size_t at = 0;
    // INFO is the eighth column, so the split stops there and a line with many samples is not cut
    // further.
    while (cols.size() < 8) {
      const size_t tab = line.find('\t', at);
      cols.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
      // The last column has no tab after it. Leaving here matters because npos + 1 wraps to 0 and
      // the split would begin again at the start of the line.
      if (tab == std::string_view::npos) break;
      at = tab + 1;
    }
    // A line with fewer than eight columns has no INFO and is not counted as a site.
    if (cols.size() < 8) continue;
    ++sites;
    contamination::PopulationAlleles pop;
    // The copy gives the parser a text ended by NUL, which a view into the line does not have. One
    // site that parses is enough to accept the file.
    if (contamination::parsePopulationField(std::string(cols[7]).c_str(), settings_.population, pop)) return;
  }
  // A VCF without sites proves nothing about the field and is not refused here.
  if (sites == 0) return;
  throw std::invalid_argument(name_ + ": the population VCF " + settings_.popVcf + " has no INFO field " +
                              settings_.population + ", neither an INFO line in its header nor at any of its " +
                              std::to_string(sites) + " sites: each site needs " + settings_.population +
                              "={REF=f,ALT=f}, the population frequencies of its REF and ALT base (e.g. " +
                              settings_.population + "={A=0.7,G=0.3}); docs/somatic.md shows how to make it from "
                              "INFO/AF");
}

ContaminationAssessment::~ContaminationAssessment() {
  total_.reset();
  // Clones are gone with the engines; the caches last.
  popVcf_.reset();
  gtVcf_.reset();
}

std::vector<std::string> ContaminationAssessment::outputFiles() const {
  std::vector<std::string> out;
  if (!output_.empty()) out.push_back(output_);
  if (!settings_.baseReport.empty()) out.push_back(settings_.baseReport);
  return out;
}

// The number of lists in Result::siteData. META needs no header and always has one category; the
// other types have 0 without a header.
size_t ContaminationAssessment::categoryCount() const {
  if (settings_.type == kMeta) return 1;
  const MergedBamHeader* h = context_ && context_->cache ? context_->cache->header() : nullptr;
  if (!h) return 0;
  return settings_.type == kSample ? h->samples.size() : h->readGroups.size();
}

// k must be below categoryCount(). The name points into the merged header for SAMPLE and
// READGROUP, so it must not be used after that header is gone.
const char* ContaminationAssessment::categoryName(size_t k) const {
  if (settings_.type == kMeta) return "META";
  const MergedBamHeader* h = context_->cache->header();
  if (settings_.type == kSample) return h->samples[k];
  return h->readGroups[k].id;
}

// META is tested first, so a read without a read group still counts there, while the other types
// give it -1. A caller must test for -1 before it uses the value as an index into siteData.
int ContaminationAssessment::categoryOf(const Read& read) const {
  if (settings_.type == kMeta) return 0;
  if (!read.readGroup) return -1;
  return settings_.type == kSample ? read.readGroup->sampleIndex : read.readGroup->index;
}

// Help mode stops before the files are opened, since the constructor has read no paths then.
void ContaminationAssessment::prepare() {
  if (context_ && context_->mode == kModeHelp) return;
  Algo::prepare();
  // The level comes from the environment, not from an option; text that is no number gives 0.
  if (const char* level = std::getenv("dbglevel")) dbglevel_ = static_cast<int>(std::strtol(level, nullptr, 10));
  popVcf_.reset(new VCFCache(settings_.popVcf.c_str(), GenomeIndex::Param()));
  gtVcf_.reset(new VCFCache(settings_.genotypeVcf.c_str(), GenomeIndex::Param()));
  // baseCode (kAcgtCodes) and phredErrorProb are filled before main (base/).
  total_.reset(new Result);
  // One list per category, so that merge can append by index.
  total_->siteData.resize(categoryCount());
  if (!settings_.baseReport.empty()) {
    if (!baseReport_.open(settings_.baseReport))
      throw std::runtime_error(formatError("%s: Failed to open file %s: %s\n", name_.c_str(),
                                           settings_.baseReport.c_str(), std::strerror(errno)));
    // The column header is written before any merge, as merge appends the shards' lines behind it.
    std::fputs(contamination::kBaseReportHeader, baseReport_.stream());
  }
}

// Takes ownership of result at once, so it is freed on each way out, including the throws. If
// prepare has made no total, the shard's data is dropped. The report lines and records are
// appended in the order of the calls, so the calls must come in genome order for the report to be
// in that order.
void ContaminationAssessment::merge(const Shard&, Algo::Result* result, int) {
  std::unique_ptr<Result> r(static_cast<Result*>(result));
  if (!r || !total_) return;
  if (baseReport_.isOpen() && !r->baseReportTemp.empty()) {
    const std::string& temp = r->baseReportTemp;
    std::FILE* in = std::fopen(temp.c_str(), "r");
    if (!in) {
      std::perror(temp.c_str());
      throw std::runtime_error(name_ + ": failed to open temp file");
    }
    // The buffer is made once per thread and used again by later merges. The copy is by bytes, so
    // report lines longer than the buffer pass unchanged.
    static thread_local std::vector<char> buffer(16384);
    for (;;) {
      const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
      if (n == 0) break;
      if (std::fwrite(buffer.data(), 1, n, baseReport_.stream()) != n) {
        // errno is saved first because fclose may change it before the message is built.
        const int err = errno;
        std::fclose(in);
        throw std::runtime_error(
            formatError("%s: Failed to write to file %s: %s\n", name_.c_str(), temp.c_str(), std::strerror(err)));
      }
    }
    std::fclose(in);
    ::unlink(temp.c_str());
    // The name is forgotten only after the file has been copied and unlinked; a throw above leaves
    // it in place.
    forgetRunFile(temp);
  }
  total_->basesScanned += r->basesScanned;
  total_->populationSites += r->populationSites;
  total_->homAltSites += r->homAltSites;
  total_->coveredSites += r->coveredSites;
  total_->usedSites += r->usedSites;
  const size_t n = categoryCount();
  if (total_->siteData.size() < n) total_->siteData.resize(n);
  // Both bounds are needed: a shard may hold fewer lists than there are categories, and its
  // missing ones add nothing.
  for (size_t k = 0; k < n && k < r->siteData.size(); ++k) {
    auto& to = total_->siteData[k];
    auto& from = r->siteData[k];
    // Only the pointers are copied. Their order counts later: estimateRecords sorts stably by p,
    // so records with equal p keep the order of the merges, which decides which of them are
    // trimmed first.
    to.insert(to.end(), from.begin(), from.end());
    from.clear();  // the records changed owner
  }
}

}  // namespace galvorin
