/*
 * Runs base-quality calibration in three ways: counting over aligned reads, adding up partial
 * tables, or writing plot data. The constructor parses the options, picks the way from the run
 * mode and already does the summing for a merge. When counting, each engine filters the reads of a
 * window, fetches the reference and known sites around them, and counts into a private collector.
 * releaseEngine adds that collector to the shared one, and finish writes the table or the plot
 * file. Read groups must be registered before engines are created, since an engine copies the
 * registry and maps header indexes to table ids at its start.
 */
#include "algo/qcal/qual_cal_algo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/qcal/plot_data.h"
#include "algo/qcal/read_qual_cal.h"
#include "algo/qcal/recal_table_file.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/timers.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_filter.h"
#include "readdata/reference/fasta.h"
#include "readdata/reference/interval.h"
#include "readdata/reference/part_range.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {
namespace {

// An option with value 0 is recognised by its name, looked up here through the index that parse
// sets; known_sites is recognised by its letter.
const OptionDescriptor kOptions[] = {
    {"known_sites", required_argument, 'k', "VCF file of known polymorphic sites"},
    {"merge", no_argument, 0, nullptr},
    {"plot", no_argument, 0, "Plot mode"},
    {"cycle_val_max", required_argument, 0, "Maximum value allowed for cycle"},
    {"before", required_argument, 0, "'before' calibration table (plot mode only)"},
    {"after", required_argument, 0, "'after' calibration table (plot mode only)"},
    {"qcal", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

[[maybe_unused]] TemplateAlgoBuilder<QualCal> registration("QualCal", "QualCal");

}  // namespace

// Counting state of one walker. It counts without a lock because its collector is its own; the
// counts reach the algorithm only through releaseEngine.
class QualCal::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, QualCal* algo) : Algo::Engine(walkerContext, algo), qc_(algo) {
    collector_ = algo->collector_.engineCopy();
    if (walkerContext->cache) {
      for (const ReadGroupRecord& rg : walkerContext->cache->header()->readGroups) {
        // Header indexes need not arrive in order, so the map grows as needed and its gaps hold
        // -1, the same mark as a read group without a table.
        if (static_cast<size_t>(rg.index) >= rgMap_.size()) rgMap_.resize(rg.index + 1, -1);
        rgMap_[rg.index] = algo->collector_.getRGId(rg.id ? rg.id : "", rg.platformUnit, rg.platform);
      }
    }
    for (const auto& c : algo->knownSiteCaches_) sites_.push_back(c->clone());
  }

  void beginShard() override {
    Algo::Engine::beginShard();
    for (auto& c : sites_) c->setContig(context_->shard.contig);
    const Shard& shard = context_->shard;
    // A read is counted by the region holding its start. At a shard cut inside an
    // interval the shard before counts up to the cut; at an interval's start the reads
    // from the previous interval's end on are ours.
    shardStart_ = shard.start;
    firstBound_ = shard.start;
    if (!shard.interval || shard.start <= shard.interval->start)
      firstBound_ = previousIntervalEnd(context_->intervals, shard.contig, shard.start);
  }

  void process(Locus from, Locus to) override;
  // The result is empty and QualCal::merge just deletes it; the counts stay in the collector
  // across shards.
  Algo::Result* endShard() override { return new QualCal::Result; }

  QualCal* qc_;
  std::unique_ptr<qcal::AlignQualBase> collector_;

 private:
  // Table id by header read-group index, or -1 where reads are to be skipped.
  std::vector<int32_t> rgMap_;
  std::vector<std::unique_ptr<VCFCache>> sites_;
  // Known sites of the current window, as offsets from its lowest kept read start. They are
  // appended file by file, so they may overlap and are not sorted across files.
  std::vector<std::pair<int32_t, int32_t>> intervals_;
  std::vector<Read*> reads_, kept_;
  std::vector<char> ref_;
  std::vector<const VCFCache::Event*> events_;
  Locus shardStart_ = 0, firstBound_ = 0;
};

// Handles one window in two passes: the first picks the reads and finds the extents they need, the
// second counts them once the reference and known sites for those extents are loaded.
void QualCal::Engine::process(Locus from, Locus to) {
  static TimerStats* const readsTimer = getTimerStats("fetch_reads");
  static TimerStats* const refTimer = getTimerStats("fetch_ref");
  static TimerStats* const vcfTimer = getTimerStats("fetch_vcf");
  static TimerStats* const updateTimer = getTimerStats("update");
  // Set ahead of the early returns, so the position advances even when the window yields nothing.
  start = to;
  if (!context_->cache || !context_->contig) return;
  reads_.clear();
  {
    ScopedTimer t(readsTimer);
    context_->cache->getReads(from, to, qc_->readFlagMask_, reads_);
  }
  const Locus contigLength = context_->contig->length;
  // Only the shard's first window may reach back before its own start. With windows 1000-2000 and
  // 2000-3000, a read at 1990 that extends to 2040 belongs to the first; the second rejects it
  // because 1990 is below 2000.
  const Locus bound = from == shardStart_ ? firstBound_ : from;
  // The extents start inverted, so the first kept read sets them and a window with no kept read is
  // caught by the test after the loop.
  Locus lowStart = to, highEnd = from, lowWin = to, highWin = from;
  kept_.clear();
  for (Read* r : reads_) {
    // In SAM, mapping quality 255 means that none is available, so such reads are dropped along
    // with those of quality 0.
    if (r->pos < bound || r->mapq == 0 || r->mapq == 255) continue;
    // Only the extents and the unusable flag matter here, so no element list is requested.
    const qcal::PreparedRead pr = collector_->prepareRead(*r, contigLength, nullptr);
    if (pr.unusable) continue;
    kept_.push_back(r);
    lowStart = std::min(lowStart, r->pos);
    highEnd = std::max(highEnd, r->end);
    lowWin = std::min(lowWin, pr.windowStart);
    highWin = std::max(highWin, pr.windowEnd);
  }
  if (lowStart >= highEnd) return;
  // The reference must cover the alignment windows as well as the reads, and a window may begin
  // before the lowest read start.
  const Locus lo = std::min(lowStart, lowWin), hi = std::max(highWin, highEnd);
  int got;
  {
    ScopedTimer t(refTimer);
    // The buffer only grows, so bytes past the fetched length can be left over from an earlier
    // window. That is why countRead is given the fetched length and not the buffer size.
    if (ref_.size() < hi - lo) ref_.resize(hi - lo);
    got = context_->reference ? context_->reference->fetch(context_->shard.contig, lo, hi, ref_.data()) : 0;
  }
  if (got <= 0) return;
  // A fetch can return less than was asked for, so the site query stops where the reference does.
  const Locus usableEnd = std::min<Locus>(highEnd, lo + static_cast<Locus>(got));
  intervals_.clear();
  {
    ScopedTimer t(vcfTimer);
    // One extra base on either side brings in sites that touch the edge of the reads; a start of 0
    // has no base before it.
    const Locus ws = lowStart ? lowStart - 1 : 0, we = usableEnd + 1;
    for (auto& c : sites_) {
      c->fetch(ws, we);
      events_.clear();
      c->getEvents(ws, we, events_);
      for (const VCFCache::Event* e : events_) {
        // Negative event positions are raised to 0 before the conversion to Locus, then the event
        // is clipped to the queried range.
        const Locus s = std::max<Locus>(static_cast<Locus>(std::max(e->start, 0)), ws);
        const Locus en = std::min<Locus>(static_cast<Locus>(std::max(e->end, 0)), we);
        if (s < en)
          intervals_.emplace_back(static_cast<int32_t>(static_cast<int64_t>(s) - lowStart),
                                  static_cast<int32_t>(static_cast<int64_t>(en) - lowStart));
      }
    }
  }
  ScopedTimer t(updateTimer);
  // The shared collector is used here only to look up platforms; the counts go to the engine's
  // own.
  const qcal::AlignQualBase& shared = qc_->collector_;
  for (Read* r : kept_) {
    if (!r->readGroup) continue;
    const int idx = r->readGroup->index;
    // A missing or out-of-range index counts as unregistered, and the read is skipped.
    const int32_t id = idx >= 0 && static_cast<size_t>(idx) < rgMap_.size() ? rgMap_[idx] : -1;
    if (id < 0) continue;
    const int platform = shared.rgInfo[id].platform;
    if (platform < 0) continue;
    // Two origins are passed: the reference begins at lo, while the site offsets are relative to
    // lowStart.
    collector_->countRead(*r, id, platform, contigLength, ref_.data(), lo, static_cast<Locus>(got), intervals_,
                          lowStart);
  }
}

// Validates the command line and prepares the chosen mode, throwing std::invalid_argument on a bad
// combination. Help mode returns before the output path is set, so outputFiles then reports
// nothing.
QualCal::QualCal(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  OptionSet opts(kOptions);
  if (helpMode()) {
    fprintf(stderr,
            "Usage for %s (calibration mode):\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
            "         --algo %s [algo_options] output.txt\nor in plot mode,\n  driver --algo %s --plot "
            "[plot_options] plot.txt\n\n",
            name_.c_str(), name_.c_str(), name_.c_str());
    opts.printHelp(stderr, "Options for %s:\n", name_.c_str());
    return;
  }
  bool merge = false, plot = false;
  std::string before, after, qcalPath;
  int index = 0;
  for (int c; (c = opts.parse(argc, argv, &index)) != -1;) {
    if (c == 'k') {
      knownSitePaths_.push_back(optarg);
      declareInput(optarg);
      if (!checkVcfContigs(context_ ? context_->reference : nullptr, optarg, false))
        throw std::invalid_argument(name_ + ": Contigs in vcf " + optarg + " are not compatible with reference");
      continue;
    }
    if (c != 0) throw std::invalid_argument(name_ + ": unknown option");
    const char* option = kOptions[index].name;
    if (!strcmp(option, "merge")) {
      merge = true;
    } else if (!strcmp(option, "plot")) {
      plot = true;
    } else if (!strcmp(option, "cycle_val_max")) {
      char* endp = nullptr;
      errno = 0;
      const long v = strtol(optarg, &endp, 10);
      // The limit sizes every count array; anything but a plain positive number would
      // make a table no read could be counted into.
      if (!*optarg || *endp || errno || v <= 0 || v > 1000000)
        throw std::invalid_argument(name_ + ": --cycle_val_max must be a positive integer, not \"" + optarg + "\"");
      collector_.setMaxCycle(static_cast<int32_t>(v));
    } else if (!strcmp(option, "before")) {
      before = optarg;
      declareInput(before);
    } else if (!strcmp(option, "after")) {
      after = optarg;
      declareInput(after);
    } else if (!strcmp(option, "qcal")) {
      qcalPath = optarg;
      declareInput(qcalPath);
    } else if (!strcmp(option, "read_flag_mask")) {
      readFlagMask_ = parseReadFlagMask(readFlagMask_, optarg, kProtectedFlagBits);
    }
  }
  if (optind >= argc) throw std::invalid_argument("QualCal: missing output file");
  // Arguments after the output are the partial files, so they are accepted only with --merge.
  if (optind + 1 < argc && !merge) throw std::invalid_argument(name_ + ": extra argument after output");
  outputPath_ = argv[optind];
  addSupportedMode(kModeShardedTraversal);
  addSupportedMode(kModeNonTraversal);

  // Without a run context the command is treated as one that has no reads to traverse.
  const int mode = context_ ? context_->mode : kModeNonTraversal;
  if (mode == kModeNonTraversal) {
    if (merge && plot) throw std::invalid_argument("QualCal: --merge and --plot options are mutally exclusive");
    if (merge) {
      if (optind + 1 >= argc) throw std::invalid_argument("QualCal: no partial files for merge");
      for (int i = optind + 1; i < argc; ++i) declareInput(argv[i]);
      // The parts must abut: a part left out would leave its bases uncounted.
      mergeCoverage_ = std::make_unique<PartCoverage>(name_);
      for (int i = optind + 1; i < argc; ++i) {
        std::string record;
        // Each part is loaded against the collector as the earlier parts left it, then its cells
        // are added. The coverage records are only gathered here; prepare completes their check.
        auto incoming = qcal::loadPartialTable(collector_, argv[i], &record);
        mergeCoverage_->add(argv[i], record);
        collector_.addCounts(incoming);
      }
      return;
    }
    if (!plot)
      throw std::invalid_argument("QualCal: --merge or --plot option is expected, or missing input reference and bam files");
    // The row order is fixed here and does not follow the order of the options.
    if (!before.empty()) plotInputs_.emplace_back(before, "Before");
    if (!after.empty()) plotInputs_.emplace_back(after, "After");
    if (!qcalPath.empty()) plotInputs_.emplace_back(qcalPath, "QCal");
    if (plotInputs_.empty()) throw std::invalid_argument("QualCal: no input for plot");
    // A table that is missing or does not load is the command's fault: say so before the
    // run, with the exit status of every other missing input, not after it. The tables
    // are small; finish() reads them again as it writes their rows.
    for (const auto& in : plotInputs_) {
      declareInput(in.first);
      // Loaded only so that a bad table throws now; the contents are dropped at the end of each
      // pass.
      qcal::ReadQualCal table(in.first, true);
      table.init(false);
    }
    return;
  }
  if (merge) throw std::invalid_argument("QualCal: --merge must not have input reference or bam files");
  if (plot) throw std::invalid_argument("QualCal: --plot must not have input reference or bam files");
  if (!context_->reference)
    throw std::invalid_argument(context_->cache ? formatError("%s: Missing reference", name_.c_str())
                                                : formatError("%s: Missing reference and bam input", name_.c_str()));
  if (!context_->cache) throw std::invalid_argument(formatError("%s: Missing bam input", name_.c_str()));
  const MergedBamHeader* header = context_->cache->header();
  if (!header || header->readGroups.empty()) {
    fprintf(stderr, "%s: No read group in input bam files, skipped\n", name_.c_str());
    return;
  }
  size_t withoutPlatform = 0;
  for (const ReadGroupRecord& rg : header->readGroups) {
    const char* id = rg.id ? rg.id : "";
    if (!rg.platform) {
      fprintf(stderr, "%s: No platform information for read group %s, ignored\n", name_.c_str(), id);
      // The table is written all the same; say what it leaves out and how to mend it.
      const std::string sample = rg.sample ? std::string(" -r SM:") + rg.sample : std::string();
      fprintf(stderr,
              "%s: the reads of read group %s are not counted: its @RG line has no PL (add one, e.g. samtools "
              "addreplacerg -w -r ID:%s%s -r PL:ILLUMINA -o fixed.bam in.bam)\n",
              name_.c_str(), id, id, sample.c_str());
      ++withoutPlatform;
      // Left unregistered, the group gets no table id, which is how its reads come to be skipped
      // in process.
      continue;
    }
    collector_.registerReadGroup(id, rg.platformUnit, rg.platform);
  }
  if (withoutPlatform == header->readGroups.size())
    fprintf(stderr, "Warning: %s: no read group has a PL, so the table counts no read and recalibrates nothing\n",
            name_.c_str());
  if (knownSitePaths_.empty())
    fprintf(stderr,
            "%s: Missing VCF file of known polymorphic sites, this may lead to inaccurate results\n", name_.c_str());
  // These are the originals that each engine clones, so they have to exist before createEngine is
  // called.
  for (const std::string& p : knownSitePaths_) knownSiteCaches_.emplace_back(new VCFCache(p.c_str(), GenomeIndex::Param()));
  counting_ = true;
}

QualCal::~QualCal() = default;

Algo::Engine* QualCal::createEngine(RunContext* walkerContext, int algoIndex) {
  return new Engine(walkerContext, this);
}

// Folds the engine's counts into the shared collector under the mutex, then deletes the engine
// outside it. The sums are integers, so the order in which engines are released does not change
// the table.
void QualCal::releaseEngine(Algo::Engine* engine, int algoIndex) {
  auto* e = static_cast<Engine*>(engine);
  if (e) {
    std::lock_guard<std::mutex> lock(mutex_);
    collector_.addCounts(e->collector_->tables);
  }
  delete e;
}

void QualCal::prepare() {
  Algo::prepare();
  // The parts are already summed by now, but the output is not written until finish, so a failed
  // coverage check leaves no merged table.
  if (mergeCoverage_) mergeCoverage_->finish();
}

void QualCal::finish() {
  if (!plotInputs_.empty()) {
    qcal::writePlotFile(outputPath_, plotInputs_);
    return;
  }
  // Only a sharded traversal writes a partial table with its part record; a merge runs without
  // traversal and so writes the final form.
  const bool partial = context_ && context_->mode == kModeShardedTraversal;
  qcal::writeRecalTable(collector_, outputPath_, partial, partial ? context_->part : std::string());
}

std::vector<std::string> QualCal::outputFiles() const {
  if (outputPath_.empty()) return {};
  return {outputPath_};
}

}  // namespace galvorin
