/*
 * Calls genotypes jointly for the samples of many gVCF inputs and writes one VCF. The constructor
 * turns the command line into settings and an input list, or into a merge of partial outputs.
 * Before a traversal, prepare opens the inputs, checks them against the reference and merges their
 * headers into the sample list, the ploidies and the maps from input columns to output samples. An
 * engine then works through a shard with its own clones of the input caches: process picks one
 * record per input at a position, the site merger brings them to common alleles, genotypeSite
 * calls them and emitSite writes the result. Called deletions are carried from position to
 * position, since they decide whether a "*" allele stands, so positions must be visited in
 * ascending order.
 */
#include "algo/vcall/zavadaziv.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <strings.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/calling/annotation_context.h"
#include "algo/annotator/raw_data.h"
#include "algo/vcall/joint_site.h"
#include "base/coop.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/text.h"
#include "base/timers.h"
#include "readdata/reference/fasta.h"
#include "readdata/reference/interval.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {

namespace {

// Rows whose third field is 0 are told apart by their index, from which the constructor reads the
// name back. A new option also needs a branch on its name there; without one it parses and has no
// effect.
const OptionDescriptor kOptions[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"vcf", required_argument, 'v', "Input gVCF file"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident or all (default: variant)"},
    {"genotype_model", required_argument, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"indel_heterozygosity", required_argument, 0, nullptr},
    {"max_alt_alleles", required_argument, 0, "Maximum number of alternate alleles (default: 100)"},
    {"merge", no_argument, 0, "Join the outputs of --shard runs:\n--merge out.vcf.gz part1 part2 ..."},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"split_by_sample", required_argument, 0, nullptr},
    {"uniquify_samples", no_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Half-open and 0-based. start is the position of the record that made the call, whose first base
// is the anchor, so the positions that count as deleted are start + 1 to end - 1.
struct CalledDeletion {
  uint32_t start, end;
};
}  // namespace

namespace zavadaziv {

// Splits n items into T contiguous shares that differ by at most one, the larger ones first. For n
// = 10 and T = 4, c is 3 and full is 10 - 4 * 2 = 2, which gives 3, 3, 2, 2. With fewer items than
// tasks the last shares are 0.
std::vector<size_t> taskSizes(size_t n, size_t T) {
  std::vector<size_t> sizes(T, 0);
  if (T == 0 || n == 0) return sizes;
  const size_t c = (n + T - 1) / T;
  const size_t full = n - T * (c - 1);
  for (size_t t = 0; t < T; ++t) sizes[t] = t < full ? c : c - 1;
  return sizes;
}

// Estimates how many files the run holds open at once. An input counts twice once there are more
// than kLazyIndexInputs of them, the same threshold that makes mergeVCFHeaders ask for lazy
// indexes. Below it, 100 inputs and 8 walkers need 100 + 64 + 16 = 180.
uint64_t openFilesNeeded(size_t inputs, size_t walkers) {
  const uint64_t perInput = inputs > kLazyIndexInputs ? 2 : 1;
  // Besides the inputs: the reference and its index, the output and its index, dbSNP,
  // the standard streams and the job's files, and a shard file and its index per walker.
  return perInput * inputs + 64 + 2 * static_cast<uint64_t>(walkers);
}

// Returns an empty text when the limit suffices, which includes a need exactly equal to the soft
// limit; otherwise the message to fail with. Only the soft limit decides, and the hard one is
// printed to show how far it can be raised.
std::string openFileShortfall(const std::string& name, size_t inputs, uint64_t needed, OpenFileLimit limit) {
  if (limit.soft == kNoFileLimit || needed <= limit.soft) return {};
  const auto text = [](uint64_t v) { return v == kNoFileLimit ? std::string("unlimited") : std::to_string(v); };
  return name + ": " + std::to_string(inputs) + " input gVCFs need about " + std::to_string(needed) +
         " open files at once, more than this process may open (soft limit " + text(limit.soft) + ", hard limit " +
         text(limit.hard) + "); raise the limit with 'ulimit -n " + std::to_string(needed) + "' before the run";
}

}  // namespace zavadaziv

// ------------------------------------------------------------------ algorithm

ZAVAdaziv::ZAVAdaziv(RunContext* context, int argc, char** argv)
    : VariantCallAlgo(context, argc > 0 ? argv[0] : "ZAVAdaziv") {
  OptionSet opts(kOptions);
  // Help returns before the command line is parsed, so the output path, the inputs and the
  // reference check are all skipped.
  if (helpMode()) {
    const char* n = name_.c_str();
    fprintf(stderr,
            "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s -v "
            "input.g.vcf[.gz] [algo_options] output.vcf[.gz]\n",
            n, n);
    fprintf(stderr, "Or,\n");
    fprintf(stderr,
            "  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] output.vcf[.gz] "
            "input.g.vcf[.gz] ...\n\n",
            n);
    // A cohort's inputs outgrow a command line: a last input "-" reads one path per
    // line from standard input.
    fprintf(stderr, "Or, with the input paths one per line on standard input,\n");
    fprintf(stderr,
            "  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] output.vcf[.gz] "
            "[input.g.vcf[.gz] ...] - <gvcfs.list\n\n",
            n);
    opts.printHelp(stderr, "Options for %s:\n", n);
    return;
  }
  buildCommandLine(argc, argv);
  std::string split;
  int index = 0;
  for (int c; (c = opts.parse(argc, argv, &index)) != -1;) {
    std::string o;
    // The parser returns 0 for options that have only a long name and the letter for the other
    // two; both are turned into the long name so that one chain of comparisons handles them.
    if (c == 0)
      o = kOptions[index].name;
    else if (c == 'd')
      o = "dbsnp";
    else if (c == 'v')
      o = "vcf";
    else
      throw std::invalid_argument(name_ + ": unknown option");
    // Options without an argument leave optarg null, and a std::string must not be built from a
    // null pointer.
    const std::string v = optarg ? optarg : "";
    if (o == "annotation") {
      for (const std::string& a : splitByChar(v, ',')) annotations.push_back(a);
    } else if (o == "dbsnp") {
      dbsnpPath = v;
    } else if (o == "vcf") {
      inputs.push_back(v);
    } else if (o == "call_conf") {
      callConf = std::atof(v.c_str());
    } else if (o == "emit_conf") {
      emitConf = std::atof(v.c_str());
    } else if (o == "emit_mode") {
      if (!strcasecmp(v.c_str(), "variant"))
        emitMode = kEmitVariant;
      else if (!strcasecmp(v.c_str(), "confident"))
        emitMode = kEmitConfident;
      else if (!strcasecmp(v.c_str(), "all"))
        emitMode = kEmitAll;
      else
        throw std::invalid_argument(name_ + ": unknown emit mode " + v);
    } else if (o == "genotype_model") {
      if (!strcasecmp(v.c_str(), "coalescent"))
        genotypeModel = 0;
      else if (!strcasecmp(v.c_str(), "multinomial"))
        genotypeModel = 1;
      else
        throw std::invalid_argument(name_ + ": unknown genotype model " + v);
    } else if (o == "indel_heterozygosity") {
      priors.indelHeterozygosity = std::atof(v.c_str());
    } else if (o == "snp_heterozygosity") {
      priors.snpHeterozygosity = std::atof(v.c_str());
    } else if (o == "max_alt_alleles") {
      param.max_alt_alleles = static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
      if (param.max_alt_alleles < 0) throw std::invalid_argument(name_ + ": invalid max_alt_alleles " + v);
    } else if (o == "merge") {
      mergeMode_ = true;
    } else if (o == "split_by_sample") {
      split = v;
    } else if (o == "uniquify_samples") {
      param.uniquify_samples = true;
    }
  }
  // After the loop optind stands at the first argument that is not an option. That one is the
  // output, and those behind it are inputs, or the parts to join with --merge.
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  outputPath = argv[optind];
  if (!split.empty()) loadSplitConfig(split.c_str());
  const int mode = context_ ? context_->mode : kModeNonTraversal;
  addSupportedMode(kModeShardedTraversal);
  addSupportedMode(kModeNonTraversal);
  // A merge run reads finished parts and no gVCFs, so it leaves here, before the input list and
  // the reference are required. With "--merge out.vcf.gz part1 part2", initMerge gets a count of 2
  // and a pointer to part1.
  if (mergeMode_) {
    if (mode != kModeNonTraversal)
      throw std::invalid_argument(name_ + ": --merge must not have input reference or bam files");
    if (optind + 1 >= argc) throw std::invalid_argument(name_ + ": no partial files for merge");
    initMerge(argc - optind - 1, argv + optind + 1);
    return;
  }
  // Paths given with -v come first, then the positional ones, then those from standard input. This
  // order fixes the index of an input in input_caches, input_sample_maps and the engines' clones.
  for (int i = optind + 1; i < argc; ++i) inputs.emplace_back(argv[i]);
  if (!inputs.empty() && inputs.back() == "-") {
    inputs.pop_back();
    // Whole lines, however long; a blank line is no path.
    std::string line;
    long number = 0;
    for (int ch;;) {
      line.clear();
      bool any = false;
      while ((ch = std::getchar()) != EOF) {
        any = true;
        if (ch == '\n') break;
        line += static_cast<char>(ch);
      }
      // Reaching the end of input before any character means that the previous line was the last.
      // A final line without a newline has set any, so it is still added and the loop ends at the
      // EOF test below.
      if (!any) break;
      ++number;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      // Only the line ending is stripped, so a line of spaces counts as a path. An empty line
      // stops the run, and the message gives its 1-based number.
      if (line.empty())
        throw std::invalid_argument(name_ + ": blank line " + std::to_string(number) +
                                    " in the input list on standard input");
      inputs.push_back(line);
      if (ch == EOF) break;
    }
  }
  if (inputs.empty()) throw std::invalid_argument(name_ + ": missing input vcf files");
  // A path given twice is only warned about here. Its samples then appear twice in the merged
  // header, where mergeVCFHeaders refuses them unless --uniquify_samples is set.
  std::map<std::string, int> seen;
  for (const std::string& p : inputs) ++seen[p];
  for (const auto& kv : seen)
    if (kv.second > 1)
      fprintf(stderr, "Warning: %s: input file %s specified more than once\n", name_.c_str(), kv.first.c_str());
  if (!context_ || !context_->reference)
    throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
  reportedInputs = inputs;
  for (const std::string& p : inputs) declareInput(p);
}

// The algorithm owns the caches in input_caches. Slots that were not reached because an earlier
// input failed are still null, which delete accepts.
ZAVAdaziv::~ZAVAdaziv() {
  for (VCFCache* c : input_caches) delete c;
}

// The headers are merged before the base class prepares itself, so the sample list, ploidies and
// enabled annotations are settled by then. Help, merge and non-traversal runs open no gVCF here.
void ZAVAdaziv::prepare() {
  const int mode = context_ ? context_->mode : kModeNonTraversal;
  if (mode != kModeNonTraversal && mode != kModeHelp && !mergeMode_) {
    // Refused before the first input is opened, rather than failing on the one that
    // no longer fits.
    const size_t walkers = context_->pool ? context_->pool->worker_count() : 1;
    const std::string shortfall = zavadaziv::openFileShortfall(
        name_, inputs.size(), zavadaziv::openFilesNeeded(inputs.size(), std::max<size_t>(walkers, 1)), openFileLimit());
    if (!shortfall.empty()) throw std::invalid_argument(shortfall);
    mergeVCFHeaders();
  }
  VariantCallAlgo::prepare();
}

namespace {

// The work of one thread in mergeVCFHeaders: the inputs from first to first + count - 1 and what
// came of them. header is a private copy that the slice is merged into, ploidies is indexed by the
// samples of that copy, and error is kept for the calling thread to report.
struct HeaderTask {
  size_t first = 0, count = 0;
  VCFHeader header;
  std::vector<int> ploidies;
  std::string error;
  bool failed = false;
};

// Whether the gVCF's own run was limited to a region (its command line says so).
bool madeForARegion(const VCFHeader& header) {
  for (const auto& [type, lines] : header.lines) {
    // A prefix test on the 19 characters, so header types that carry a suffix after that name
    // match as well.
    if (type.compare(0, 19, "GalvorinCommandLine") != 0) continue;
    for (const VCFHeader::Line& line : lines)
      for (const std::string& item : line.items)
        if (item.compare(0, 12, "CommandLine=") == 0 &&
            (item.find(" --interval ") != std::string::npos || item.find(" --shard ") != std::string::npos))
          return true;
  }
  return false;
}

// A gVCF cut short (a full disk, an interrupted copy) and indexed again reads as one
// whose sample has no data past the cut: every site there would be called ./. for it.
// A gVCF whose blocks cover its last contig from its first base must reach that
// contig's end too (or the end of the run's last interval on it); gVCFs of targets or
// of a few sites start later, and those made for a region say so: neither is held to
// it. Returns the first position missing, as "contig:pos", or an empty text.
std::string gvcfFirstMissing(VCFCache& cache, const VCFHeader& header, const std::vector<Contig>& reference,
                             IntervalList* intervals) {
  if (madeForARegion(header)) return {};
  // The last contig is the one whose data ends furthest into the file according to the index, not
  // the last one of the reference; contigs without records are passed over. An index with no
  // records at all ends the check with no complaint.
  const GenomeIndex::ContigIndex* last = nullptr;
  for (const auto& entry : cache.index()->contigIndices)
    if (entry.second && entry.second->count > 0 && (!last || entry.second->endOffset > last->endOffset))
      last = entry.second;
  if (!last) return {};
  const std::string name = last->name;
  Locus required = 0;
  for (const Contig& c : reference)
    if (name == c.name) required = c.length;
  // With intervals the data must reach only the furthest interval end on this contig: for a contig
  // of 1000 bases and intervals up to 600, required becomes 600. A contig without intervals gives
  // 0, which switches the check off.
  if (intervals) {
    const int32_t slot = intervals->slotOf(name.c_str());
    Locus end = 0;
    if (slot >= 0)
      for (const IntervalEntry& e : intervals->perContig()[static_cast<size_t>(slot)]) end = std::max(end, e.end);
    required = std::min(required, end);
  }
  if (required == 0) return {};
  std::vector<const VCFCache::Event*> events;
  // Two probes of one base each settle the question: the first base shows whether the blocks start
  // with the contig, the last required base whether they get that far. Only the first without the
  // second is reported.
  cache.setContig(name.c_str());
  cache.fetch(0, 1);
  cache.getEvents(0, 1, events);
  const bool fromStart = !events.empty();
  events.clear();
  cache.fetch(required - 1, required);
  cache.getEvents(required - 1, required, events);
  std::string missing;
  if (fromStart && events.empty()) {
    // Where the data stops: the largest end among the records of the last stretch
    // that has any.
    int64_t covered = 0;
    // Looks back from the required end over spans of 16384, 32768, 65536 and so on until one holds
    // a record, so a cut near the end is found without reading the whole contig. Reaching position
    // 0 ends the search in any case.
    for (Locus span = 16384;; span *= 2) {
      const Locus from = span >= required ? 0 : required - span;
      cache.fetch(from, required);
      cache.getEvents(from, required, events);
      for (const VCFCache::Event* e : events) covered = std::max<int64_t>(covered, e->end);
      if (!events.empty() || from == 0) break;
    }
    // covered is an exclusive 0-based end, which equals the 1-based number of the last covered
    // base. Data that ends at 500 is therefore reported as 501.
    missing = name + ":" + std::to_string(covered + 1);
  }
  // The cache lives on and is cloned by the engines, so the contig selected for this check is
  // taken back.
  cache.setContig(nullptr);
  return missing;
}

}  // namespace

// Opens and checks the inputs in parallel slices, each merged into a header of its own, then
// merges those headers in slice order. Because both steps follow the input order, the output
// samples do not depend on which thread finishes first. At the end input_sample_maps[i][column] is
// an index into samples, or negative for a column that is not used.
void ZAVAdaziv::mergeVCFHeaders() {
  std::vector<Contig> refContigs;
  std::map<std::string, int> refIndex;
  context_->reference->getContigs(refContigs, refIndex);
  const size_t n = inputs.size();
  // Both vectors get their final size before the tasks start. Each task then writes only the
  // elements of its own slice, so no lock is needed and nothing is reallocated under another
  // thread.
  input_sample_maps.assign(n, {});
  input_caches.assign(n, nullptr);
  GenomeIndex::Param indexParam;
  indexParam.partial = false;
  indexParam.gvcf = true;
  indexParam.lazy = n > zavadaziv::kLazyIndexInputs;

  thread_coop* pool = context_->pool;
  size_t T = pool ? pool->worker_count() : 0;
  if (T == 0) T = 1;
  const bool chatty = n > 100 && pool;
  if (chatty) fprintf(stderr, "Preparing input files\n");
  const std::vector<size_t> sizes = zavadaziv::taskSizes(n, T);
  std::vector<HeaderTask> tasks(T);
  size_t next = 0;
  for (size_t t = 0; t < T; ++t) {
    tasks[t].first = next;
    tasks[t].count = sizes[t];
    next += tasks[t].count;
    tasks[t].header = header;
  }

  auto run = [&](HeaderTask& task) {
    try {
      for (size_t i = task.first; i < task.first + task.count; ++i) {
        const std::string& path = inputs[i];
        // Stored at once, so that the destructor frees the cache even when one of the checks below
        // throws.
        input_caches[i] = new VCFCache(path.c_str(), indexParam);
        VCFHeader h;
        std::vector<char> buffer;
        const VCFCache::Event* first = input_caches[i]->readFirstEvent(h, buffer);
        if (!input_caches[i]->compareContigs(h, refContigs, refIndex, true))
          throw std::runtime_error("contigs in vcf " + path + " are not compatible with the reference");
        const std::string missing = gvcfFirstMissing(*input_caches[i], h, refContigs, context_->intervals);
        if (!missing.empty())
          throw std::runtime_error("Input gVCF " + path + " ends before its last contig does: it holds no block from " +
                                   missing + " on; the file is cut short, or else limit the run to the region it "
                                   "covers with --interval");
        {
          VCFHeader columns;
          const bool complete = input_caches[i]->readHeader(columns);
          const std::string problem = joint::gvcfInputProblem(columns, complete);
          if (!problem.empty()) throw std::runtime_error("Input file " + path + " " + problem);
        }
        std::vector<int>& map = input_sample_maps[i];
        if (!task.header.merge(h, map)) throw std::runtime_error("Incompatible input file " + path);
        int largest = -1;
        for (int s : map) largest = std::max(largest, s);
        // Samples start out diploid and stay so when their input has no record or its first record
        // has no GT.
        if (largest >= 0 && static_cast<int>(task.ploidies.size()) < largest + 1)
          task.ploidies.resize(largest + 1, 2);
        if (!first) continue;
        // Ploidy from the first record's GT ("0|1" is as diploid as "0/1").
        std::vector<std::string> keys = splitByChar(first->formatText(), ':');
        int gt = -1;
        for (size_t k = 0; k < keys.size(); ++k)
          if (keys[k] == "GT") gt = static_cast<int>(k);
        if (gt < 0) continue;
        std::vector<std::string> columns = splitByChar(first->samplesText(), '\t');
        for (size_t col = 0; col < columns.size() && col < map.size(); ++col) {
          // A negative map entry is a column without an output sample, and it must not be used as
          // an index.
          if (map[col] < 0) continue;
          std::vector<std::string> values = splitByChar(columns[col], ':');
          if (gt >= static_cast<int>(values.size())) continue;
          const std::string& v = values[gt];
          // Only the first record of an input is consulted, so the ploidy found there holds for
          // the sample throughout the run.
          task.ploidies[map[col]] = joint::gtPloidy(v.data(), v.data() + v.size());
        }
      }
    } catch (const std::exception& e) {
      // Exceptions end here, since they belong to the slice and not to the pool's thread. The
      // first failure stops the rest of its slice, while other slices run on.
      task.failed = true;
      task.error = e.what();
    }
  };

  if (pool && T > 1) {
    std::vector<std::future<void>> futures;
    for (size_t t = 0; t < T; ++t) {
      // t is captured by value because the loop changes it. run and tasks are captured by
      // reference, so the jobs have to be waited for before this function leaves their scope.
      thread_coop::task_type job([&, t] { run(tasks[t]); });
      futures.push_back(job.get_future());
      pool->enqueue(std::move(job));
    }
    pool->wait_all(futures.begin(), futures.end());
  } else {
    for (HeaderTask& t : tasks) run(t);
  }
  // Checked in slice order once the tasks are done: if several slices failed, the one with the
  // earliest inputs is reported.
  for (const HeaderTask& t : tasks) {
    if (!t.failed) continue;
    std::string text = t.error;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    fprintf(stderr, "%s: %s\n", name_.c_str(), text.c_str());
    throw std::runtime_error(name_ + ": Failed to open some input vcf files");
  }
  if (chatty) fprintf(stderr, "Merging input headers\n");
  for (HeaderTask& t : tasks) {
    // With fewer inputs than workers the last slices are empty and hold nothing but the copied
    // starting header.
    if (t.count == 0) continue;
    std::vector<int> outIndex;
    if (!header.merge(t.header, outIndex))
      throw std::invalid_argument(name_ + ": Incompatible input file " + inputs[t.first]);
    int largest = -1;
    for (int s : outIndex) largest = std::max(largest, s);
    if (largest >= 0 && static_cast<int>(ploidies.size()) < largest + 1) ploidies.resize(largest + 1, 2);
    for (size_t s = 0; s < outIndex.size(); ++s)
      if (outIndex[s] >= 0 && s < t.ploidies.size()) ploidies[outIndex[s]] = t.ploidies[s];
    // Chains the two maps: a column that led to sample 1 of its slice leads to sample 7 of the
    // output if outIndex[1] is 7. Negative entries stay as they are.
    for (size_t i = t.first; i < t.first + t.count; ++i)
      for (int& s : input_sample_maps[i])
        if (s >= 0) s = s < static_cast<int>(outIndex.size()) ? outIndex[s] : -1;
  }
  if (chatty) fprintf(stderr, "Input files ready\n");

  // Names are counted over the merged list, so a repeat is found whether it lies within one slice
  // or across two. Without --uniquify_samples every input holding a repeated name is listed before
  // the run stops.
  std::map<std::string, int> counts;
  for (const std::string& s : header.samples) ++counts[s];
  bool repeated = false;
  for (const auto& kv : counts) repeated = repeated || kv.second > 1;
  if (repeated) {
    if (!param.uniquify_samples) {
      for (size_t i = 0; i < n; ++i)
        for (int s : input_sample_maps[i])
          if (s >= 0 && counts[header.samples[s]] > 1)
            fprintf(stderr, "%s: sample name %s in %s is a duplicate\n", name_.c_str(), header.samples[s].c_str(),
                    inputs[i].c_str());
      throw std::invalid_argument(name_ + ": Duplicate sample names");
    }
    header.makeSampleNamesUnique();
  }
  // The names now live in samples. The move leaves header.samples in an unspecified state, hence
  // the explicit clear.
  samples = std::move(header.samples);
  header.samples.clear();
  ploidies.resize(samples.size(), 2);
  columnToSample.assign(samples.size(), -1);
  sampleToColumn.clear();

  // The index stands still after an erase, because the next line has moved into the freed place;
  // advancing would skip it.
  for (size_t i = 0; i < header.otherLines.size();) {
    if (header.otherLines[i].rfind("GVCFBlock", 0) == 0)
      header.otherLines.erase(header.otherLines.begin() + static_cast<long>(i));
    else
      ++i;
  }
  // Breakend inputs make breakend sites, whose SVTYPE needs its header line.
  size_t cursor = 0;
  if (header.findLine("INFO", "BNDHAP", cursor)) variantTypes |= kVariantBreakend;
  // These lines go out of the merged header before its INFO and FORMAT ids are collected below, so
  // END is not enabled as an annotation. emitSite likewise ignores END values of the inputs.
  header.removeLine("ALT", "NON_REF");
  header.removeLine("FILTER", "LowQual");
  header.removeLine("INFO", "END");

  infoAnnotations.clear();
  formatAnnotations.clear();
  for (const char* id : {"AC", "AF", "AN"}) enableInfoAnnotation(id);
  // The ids are copied out first, so the enable calls below do not run while header.lines is being
  // walked.
  std::vector<std::string> infoIds, formatIds;
  auto it = header.lines.find("INFO");
  if (it != header.lines.end())
    for (const VCFHeader::Line& l : it->second) infoIds.push_back(l.id);
  it = header.lines.find("FORMAT");
  if (it != header.lines.end())
    for (const VCFHeader::Line& l : it->second) formatIds.push_back(l.id);
  for (const std::string& id : infoIds) enableInfoAnnotation(id.c_str());
  for (const std::string& id : formatIds) enableFormatAnnotation(id.c_str());
  // Comes last so that the user's list, with its '!' exclusions, acts on what the inputs have
  // enabled.
  if (!annotations.empty()) parseAnnotations(annotations);
}

// ------------------------------------------------------------------ engine

class ZAVAdaziv::Engine : public VariantCallAlgo::Engine {
 public:
  // Cloning the caches gives each walker its own contig and fetch position. The constructor reads
  // the maps, ploidies and caches that mergeVCFHeaders fills, so an engine can be made only after
  // prepare.
  Engine(RunContext* walkerContext, ZAVAdaziv* algo)
      : VariantCallAlgo::Engine(walkerContext, algo), algo_(algo),
        m_({algo->param.max_alt_alleles, algo->param.min_bnd_overlap}, algo->input_sample_maps, algo->ploidies,
           samples->size(), emitMode == kEmitVariant) {
    for (VCFCache* c : algo->input_caches) clones_.push_back(c->clone());
    records_.resize(clones_.size());
    alive_.resize(clones_.size());
  }

  void beginShard() override {
    VariantCallAlgo::Engine::beginShard();
    for (auto& c : clones_) c->setContig(context_->shard.contig);
    deletions_.clear();
    // Deletions that began before the shard decide what "*" means inside it: genotype
    // the positions of records reaching into the shard again, writing nothing. Whether
    // a "*" at such a position counts (and so reaches on into the shard) depends in
    // turn on deletions called before it, so the look-back follows overlapping records
    // until none reaches over its start.
    const Locus shardStart = context_->shard.start;
    Locus back = shardStart;
    // Suppose the shard starts at 1000. A record at 990 with 15 REF bases reaches 1005, so back
    // becomes 990; at 990 a record from 980 with 12 REF bases reaches 992, so back becomes 980; if
    // none crosses 980, the loop ends. The length of REF is used rather than the record's end,
    // because a reference block covers many positions without deleting any.
    for (Locus at = shardStart; at > 0; at = back) {
      for (auto& c : clones_) {
        c->fetch(at, at + 1);
        std::vector<const VCFCache::Event*> evs;
        c->getEvents(at, at + 1, evs);
        for (const VCFCache::Event* ev : evs) {
          const int32_t refLen = static_cast<int32_t>(std::strlen(ev->refText()));
          if (ev->start < static_cast<int32_t>(at) && refLen > 1 && ev->start + refLen > static_cast<int32_t>(at))
            back = std::min<Locus>(back, static_cast<Locus>(ev->start));
        }
      }
      if (back == at) break;
    }
    if (back < shardStart) {
      // The replay goes through the same process and genotypeSite as a normal step, which fills
      // deletions_. The flag keeps emitSite from writing, skips dbSNP and leaves start alone.
      dryRun_ = true;
      process(back, shardStart);
      dryRun_ = false;
    }
    start = shardStart;
  }

  // Deletions hold positions without a contig, so they must not outlive the shard.
  Algo::Result* endShard() override {
    deletions_.clear();
    return VariantCallAlgo::Engine::endShard();
  }

  void process(Locus from, Locus to) override;

 private:
  // Returns the number of alternate alleles left after the call, 0 when the site is to be skipped,
  // or a negative value when it is to be written without a variant.
  int genotypeSite(uint32_t p, double& qual);
  void emitSite(uint32_t p);
  [[noreturn]] void malformed(size_t input, uint32_t p, const char* key, const std::string& what) const;

  ZAVAdaziv* algo_;
  joint::SiteMerger m_;
  std::vector<std::unique_ptr<VCFCache>> clones_;
  std::vector<std::vector<const VCFCache::Event*>> records_;
  // Per input, the index in records_ of the first record that may still cover the current
  // position. It only grows within a step.
  std::vector<size_t> alive_;
  // Deletions called so far in the shard that may reach later positions. The list is kept across
  // steps, since a deletion can cross a step boundary.
  std::vector<CalledDeletion> deletions_;
  bool dryRun_ = false;
  // One flag per position of the step: whether it is looked at at all.
  std::vector<char> starts_;
};

void ZAVAdaziv::Engine::malformed(size_t input, uint32_t p, const char* key, const std::string& what) const {
  // Positions are 0-based internally and 1-based in messages, hence p + 1.
  throw std::runtime_error(algo_->name() + ": " + algo_->inputs[input] + ": " + context_->shard.contig + ":" +
                           std::to_string(p + 1) + ": " + key + " " + what);
}

void ZAVAdaziv::Engine::process(Locus from, Locus to) {
  static TimerStats* const tRef = getTimerStats("fetch_ref");
  static TimerStats* const tDb = getTimerStats("fetch_db");
  static TimerStats* const tVc = getTimerStats("fetch_vc");
  static TimerStats* const tCall = getTimerStats("call");
  // start moves on before any of the early returns below, so a step without reference bases still
  // counts as passed.
  if (!dryRun_) start = to;
  if (from >= to) return;
  {
    ScopedTimer t(tRef);
    // The window holds ten extra bases on either side, with the left side clamped at the contig
    // start. The fetch may return fewer at the contig end: if the contig has 1000 bases and to is
    // 1020, refEnd and then to both become 1000.
    refStart = from >= 10 ? from - 10 : 0;
    refEnd = to + 10;
    refWindow.assign(refEnd - refStart, 'N');
    const int got = context_->reference
                        ? context_->reference->fetch(context_->shard.contig, refStart, refEnd, refWindow.data())
                        : -1;
    if (got <= 0) return;
    refEnd = refStart + static_cast<Locus>(got);
    refWindow.resize(static_cast<size_t>(got));
    if (to > refEnd) to = refEnd;
    if (from >= to) return;
  }
  if (dbsnp && !dryRun_) {
    ScopedTimer t(tDb);
    dbsnpEvents.clear();
    dbsnp->fetch(from, to);
    dbsnp->getEvents(from, to, dbsnpEvents);
  }
  {
    ScopedTimer t(tVc);
    for (size_t i = 0; i < clones_.size(); ++i) {
      records_[i].clear();
      alive_[i] = 0;
      clones_[i]->fetch(from, to);
      clones_[i]->getEvents(from, to, records_[i]);
    }
  }
  ScopedTimer t(tCall);
  // In variant mode only positions where some record starts can make a site: mark
  // them once instead of asking every input at every position.
  starts_.assign(to - from, emitMode != kEmitVariant);
  if (emitMode == kEmitVariant)
    for (const auto& recs : records_)
      for (const VCFCache::Event* ev : recs)
        if (ev->start >= static_cast<int32_t>(from) && ev->start < static_cast<int32_t>(to)) starts_[ev->start - from] = 1;
  // The one record that each input contributes at the current position, or null when it has none
  // there.
  std::vector<const VCFCache::Event*> slots(clones_.size());
  for (uint32_t p = from; p < to; ++p) {
    if (!starts_[p - from]) continue;
    int covering = 0, starting = 0;
    for (size_t i = 0; i < clones_.size(); ++i) {
      std::vector<const VCFCache::Event*>& recs = records_[i];
      size_t& a = alive_[i];
      while (a < recs.size() && recs[a]->end <= static_cast<int32_t>(p)) ++a;
      const VCFCache::Event* startsHere = nullptr;
      const VCFCache::Event* covers = nullptr;
      // Relies on the records being sorted by start. A record that starts at p wins over one that
      // merely covers it; among covering ones the first is taken. alive_ passes only finished
      // records at the front, so one that ended behind a longer one is skipped by the test on end.
      for (size_t k = a; k < recs.size(); ++k) {
        const VCFCache::Event* ev = recs[k];
        if (ev->start > static_cast<int32_t>(p)) break;
        if (ev->end <= static_cast<int32_t>(p)) continue;
        if (ev->start == static_cast<int32_t>(p)) {
          startsHere = ev;
          break;
        }
        if (!covers) covers = ev;
      }
      slots[i] = startsHere ? startsHere : covers;
      covering += slots[i] != nullptr;
      starting += startsHere != nullptr;
    }
    // A position no input covers makes no site in any mode. In variant mode a position inside
    // blocks is passed over too, unless a record starts there.
    if (covering == 0 || (starting == 0 && emitMode == kEmitVariant)) continue;
    // Inputs without a record are passed as null as well, so that events keeps the same numbering
    // as the inputs.
    for (size_t i = 0; i < clones_.size(); ++i) m_.makeEvent(i, slots[i], p);
    if (!m_.build(&refWindow[p - refStart])) continue;
    m_.prune();
    try {
      m_.reindex();
    } catch (const joint::MalformedRecord& e) {
      // The merger knows the input's index and the key but not the file name or contig, so the
      // error is rethrown here with both.
      malformed(e.input, p, e.key.c_str(), e.what());
    }
    emitSite(p);
  }
}

int ZAVAdaziv::Engine::genotypeSite(uint32_t p, double& qual) {
  int n = calcAlleleCounts(m_.ref, m_.alts, m_.gls, &qual, emitMode, callConf, emitConf, genotypeModel, m_.snpLike);
  if (n < 1) return n;
  bool spanned = false;
  // Ended deletions are removed on the way, which is valid because later calls come with larger
  // positions. The search stops at the first deletion that covers p. One that starts at p does not
  // count: with start 100 and end 104, positions 101 to 103 are spanned.
  for (size_t k = 0; k < deletions_.size();) {
    const CalledDeletion& d = deletions_[k];
    if (d.end <= p) {
      deletions_.erase(deletions_.begin() + static_cast<long>(k));
      continue;
    }
    if (d.start < p && p < d.end) {
      spanned = true;
      break;
    }
    ++k;
  }
  for (Allele& a : m_.alts) {
    if (a.length == 0) continue;
    const bool isStar = a.length == 1 && a.bases[0] == '*';
    // A "*" claims that a deletion from upstream covers this position. If none of those was
    // called, the allele is dropped by setting its length to 0, the mark that later loops test
    // for.
    if (!spanned && isStar) {
      a.length = 0;
      --n;
    } else if (a.length < m_.ref.length && !(a.length == 1 && static_cast<unsigned char>(a.bases[0]) < 32)) {
      const int d = a.length > 1 ? joint::sharedTail(a.bases, a.length, m_.ref.bases, m_.ref.length) : 0;
      // The end leaves out bases that both alleles share at their tail. REF ATTG with ALT AG
      // shares one, so the deletion ends at p + 4 - 1 = p + 3. A "*" that was kept beside a REF of
      // several bases is recorded here too and so carries the span further.
      deletions_.push_back({p, p + static_cast<uint32_t>(m_.ref.length - d)});
    }
  }
  if (n > 0) return n;
  // Dropping "*" alleles can leave no alternate. Variant mode then skips the site, while the other
  // modes go on to write it as one without a variant.
  return emitMode == kEmitVariant ? 0 : -1;
}

void ZAVAdaziv::Engine::emitSite(uint32_t p) {
  double qual = NAN;
  const int result = genotypeSite(p, qual);
  // genotypeSite has to run before this return even in a dry run, because recording the deletions
  // is its purpose there.
  if (result == 0 || dryRun_) return;
  // t becomes the number of tail bases that REF and the kept plain alleles can all lose, with at
  // least one base left in each. With REF ATTG and only ALT AG kept it is min(3, 1, 1) = 1, giving
  // ATT and A. A kept "*" forces 0; symbolic and breakend alleles have no say.
  int t = m_.ref.length - 1;
  bool real = false;
  for (size_t k = 0; k < m_.alts.size(); ++k) {
    const Allele& a = m_.alts[k];
    if (a.length == 0) continue;
    const bool isStar = a.length == 1 && a.bases[0] == '*';
    if (!isStar) real = true;
    if (a.isSymbolic() || !m_.bndhaps[k].empty()) continue;
    t = std::min(t, a.length - 1);
    t = std::min(t, isStar ? 0 : joint::sharedTail(a.bases, a.length, m_.ref.bases, m_.ref.length));
  }
  // A site whose only surviving alternate is "*" belongs to the deletion upstream and gets no
  // record of its own.
  if (result > 0 && !real) {
    record.clear();
    return;
  }
  record.clear();
  std::map<std::string, std::unique_ptr<Annotator::RawData>> acc;
  // Finds or creates the accumulator that combines one INFO key over the inputs. A key for which
  // no builder is chosen, or whose builder returns null, falls back to MedianRawData.
  auto accumulator = [&](const std::string& key) -> Annotator::RawData& {
    auto it = acc.find(key);
    if (it != acc.end()) return *it->second;
    Annotator::RawData* r = nullptr;
    if (AnnotatorBuilder* b = chooseAnnotatorBuilder(infoAnnotationRegistry(), key, algo_)) r = b->createRawData(key);
    if (!r) r = new rawdata::MedianRawData(key);
    return *acc.emplace(key, std::unique_ptr<Annotator::RawData>(r)).first->second;
  };
  const int R = static_cast<int>(m_.alts.size()) + 1;
  for (size_t i = 0; i < m_.events.size(); ++i) {
    const joint::SiteEvent& e = m_.events[i];
    if (!e.src) continue;
    long depth = 0;
    bool haveColumns = false;
    for (int out : m_.sampleMaps[i]) {
      if (out < 0) continue;
      haveColumns = true;
      joint::GenotypeAttr& attr = m_.attrs[out];
      // A sample without likelihoods gets no FORMAT values from this loop and adds nothing to the
      // depth.
      if (m_.gls[out].gl.empty()) continue;
      const std::string& name = (*samples)[out];
      // Without allele depths the whole depth is credited to the reference: a DP of 30 with two
      // alternates becomes 30, 0, 0.
      if (attr.ad.empty()) {
        attr.ad.assign(static_cast<size_t>(R), 0);
        attr.ad[0] = attr.dp;
      }
      // Dropped alleles are left out, so the values match the alleles that are written. j counts
      // REF as 0, so alternate j is m_.alts[j - 1].
      for (int j = 0; j < R; ++j)
        if (j == 0 || m_.alts[j - 1].length != 0) record.addFormat(name, "AD", "%d", attr.ad[j]);
      if (!attr.sac.empty())
        for (int j = 0; j < R; ++j)
          if (j == 0 || m_.alts[j - 1].length != 0) {
            // Two values are stored per allele, at 2j and 2j + 1, and are kept or dropped
            // together.
            record.addFormat(name, "SAC", "%d", attr.sac[2 * j]);
            record.addFormat(name, "SAC", "%d", attr.sac[2 * j + 1]);
          }
      record.addFormat(name, "DP", "%d", attr.dp);
      for (const auto& kv : attr.others) record.addFormat(name, kv.first, "%s", kv.second.c_str());
      depth += attr.dp;
    }
    bool infoDepth = false;
    VCFFieldIterator it;
    for (it.init(e.src, -1); it.index >= 0; it.next()) {
      const std::string key(it.key, static_cast<size_t>(it.keyLength));
      if (it.valueLength <= 0) continue;
      // A record that starts here describes this site, so its INFO is taken except for three keys.
      // One that merely reaches over the site describes another position or a whole block, and
      // only its depth is used.
      if (e.starts ? (key == "END" || key == "DB" || key == "BNDHAP") : key != "DP") continue;
      accumulator(key).accumulate(m_.alleleMaps[i], it.value, it.valueLength);
      if (key == "DP") infoDepth = true;
    }
    // An input without a DP in INFO contributes the sum of its samples' depths, so the site's
    // total still includes it.
    if (!infoDepth) {
      const std::string text = std::to_string(haveColumns ? depth : 0);
      accumulator("DP").accumulate(m_.alleleMaps[i], text.data(), static_cast<int>(text.size()));
    }
  }
  for (auto& kv : acc) {
    std::string key, value;
    if (kv.second->output(key, value)) record.addInfo(key, "%s", value.c_str());
  }
  acc.clear();
  // A called variant needs some depth: without a DP in INFO, or with a sum of 0, the record is
  // discarded.
  if (result > 0) {
    auto it = record.infoMap.find("DP");
    double sum = 0;
    if (it != record.infoMap.end())
      for (const std::string& v : it->second) sum += std::atof(v.c_str());
    if (it == record.infoMap.end() || sum == 0) {
      record.clear();
      return;
    }
  } else if (m_.placeholder) {
    bool anyLeft = false;
    for (GenotypeLikelihoods& g : m_.gls) {
      if (g.gl.empty()) continue;
      double sum = 0;
      for (double v : g.gl) sum += v;
      // Likelihoods that add up to almost 0 hardly tell the genotypes apart: 0, 0, 0 is cleared,
      // while 0, -3, -30 stays. If no sample keeps any, the site is written only in emit mode all,
      // and then without a quality.
      if (sum > -0.09)
        g.gl.clear();
      else
        anyLeft = true;
    }
    if (!anyLeft) {
      if (emitMode != kEmitAll) {
        record.clear();
        return;
      }
      qual = NAN;
    }
  }
  bool anyHap = false;
  for (size_t k = 0; k < m_.alts.size(); ++k) anyHap = anyHap || (m_.alts[k].length != 0 && !m_.bndhaps[k].empty());
  // Once one kept allele has a value, every kept allele gets an entry, so that the list lines up
  // with the alternates.
  if (anyHap)
    for (size_t k = 0; k < m_.alts.size(); ++k)
      if (m_.alts[k].length != 0) record.addInfo("BNDHAP", "%s", m_.bndhaps[k].c_str());
  // Trimming waits until here because t was computed from the untrimmed lengths. It is at most
  // length - 1 for the alleles it applies to, so none reaches 0 and is mistaken for a dropped one.
  m_.ref.length -= t;
  for (size_t k = 0; k < m_.alts.size(); ++k) {
    Allele& a = m_.alts[k];
    if (a.length == 0 || a.isSymbolic() || !m_.bndhaps[k].empty()) continue;
    if (a.length == 1 && a.bases[0] == '*') continue;
    a.length -= t;
  }
  AnnotationContext::annotate(*this, p, &m_.ref, m_.alts, m_.gls, nullptr, qual, nullptr, nullptr);
}

// Gives each walker an engine of its own, with separate clones, merger and deletion list; the
// algorithm object is what they share.
Algo::Engine* ZAVAdaziv::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

namespace {
const TemplateAlgoBuilder<ZAVAdaziv> kRegistration("ZAVAdaziv", "Vadeduzode");
}  // namespace

}  // namespace galvorin
