/*
 * Measures how read coverage depends on the GC content of the reference, by counting 100-base
 * windows and read starts per GC percent for each accumulation unit. The GCBias constructor parses
 * the options and fixes the list of units; a unit's position in that list is its index in every
 * metric's counts. Each engine rolls a table of window GC values along its shard and feeds windows
 * and reads into a GCBiasMetric. The raw counts are summed by merge(), and finish() adds what the
 * engines kept back before finalize() derives the ratios. lines() and summaryLines() print only
 * units that finalize() has filled, so it has to run before them.
 */
#include "algo/metrics/gc_bias.h"

#include <errno.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

#include "algo/metrics/metric_text_file.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/run_files.h"
#include "base/timers.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"
#include "readdata/vcf/vcf_header.h"

namespace galvorin {

namespace {

// Compared exactly with the pieces of --accum_level, so "sample" in lower case selects nothing.
constexpr const char* kAllReads = "ALL_READS";
constexpr const char* kSample = "SAMPLE";
constexpr const char* kLibrary = "LIBRARY";
constexpr const char* kReadGroup = "READ_GROUP";

std::string orUnknown(const char* s) { return s ? s : "unknown"; }

const char* levelTitle(const std::string& level) {
  if (level == kSample) return "Sample";
  if (level == kLibrary) return "Library";
  if (level == kReadGroup) return "Read Group";
  return "All Reads";
}

// Compares names, not read group records, so all the read groups of one sample feed the same unit.
// The names must come from the functions that buildUnits() used. An ALL_READS unit takes every
// read; uniqueOnly is left to countRead().
bool matches(const AccumulationUnit& u, const ReadGroupRecord* rg) {
  if (u.level == kSample) return u.value == sampleName(rg);
  if (u.level == kLibrary) return u.value == libraryName(rg);
  if (u.level == kReadGroup) return u.value == readGroupName(rg);
  return true;
}

}  // namespace

// A missing read group and a missing tag both become "unknown". A read without a read group is
// therefore counted at this level only if buildUnits() made a unit of that name.
std::string sampleName(const ReadGroupRecord* rg) { return orUnknown(rg ? rg->sample : nullptr); }
std::string libraryName(const ReadGroupRecord* rg) { return orUnknown(rg ? rg->library : nullptr); }
// The platform unit goes before the ID, so two read groups that share a platform unit are reported
// as one.
std::string readGroupName(const ReadGroupRecord* rg) {
  if (rg && rg->platformUnit) return rg->platformUnit;
  return orUnknown(rg ? rg->id : nullptr);
}

// The order of the result is the order of the output rows and of the metrics' counts, so it must
// not change once a metric exists. Units for all reads are made whatever the levels say. The other
// levels follow in the fixed order below, each with its names in order of first appearance, and
// each unique-only unit comes right after its plain twin.
std::vector<AccumulationUnit> buildUnits(const std::vector<const ReadGroupRecord*>& groups,
                                         const std::set<std::string>& levels, bool alsoIgnoreDuplicates) {
  std::vector<AccumulationUnit> units{{kAllReads, false, "All Reads"}};
  if (alsoIgnoreDuplicates) units.push_back({kAllReads, true, "All Reads"});
  const std::pair<const char*, std::string (*)(const ReadGroupRecord*)> kLevels[] = {
      {kSample, sampleName}, {kLibrary, libraryName}, {kReadGroup, readGroupName}};
  for (const auto& level : kLevels) {
    if (!levels.count(level.first)) continue;
    std::set<std::string> seen;
    for (const ReadGroupRecord* rg : groups) {
      const std::string name = level.second(rg);
      // Read groups with the same name share one unit; a second one would repeat the row, since
      // matches() goes by name.
      if (!seen.insert(name).second) continue;
      units.push_back({level.first, false, name});
      if (alsoIgnoreDuplicates) units.push_back({level.first, true, name});
    }
  }
  return units;
}

// Only upper-case letters are counted, and up to four N stay in the divisor: 40 G or C and 4 N in
// 100 bases give 40. Five N or more give -1, no value. nextWindow() applies the same rule to its
// rolling counts, and the two must agree.
int32_t windowGcPercent(const char* bases, uint32_t window) {
  uint32_t gc = 0, n = 0;
  for (uint32_t k = 0; k < window; ++k) {
    const char b = bases[k];
    gc += b == 'C' || b == 'G';
    n += b == 'N';
  }
  if (n > 4) return -1;
  return static_cast<int32_t>(std::min<uint32_t>(gc * 100 / window, 100));
}

// Counts differing bases plus the lengths of insertions and deletions: one mismatch, a 2-base
// insertion and a 3-base deletion make 6. ref[0] is the base at refStart. The walk stops at the
// end of ref, so a read running past it is compared only in part, and a read beginning before
// refStart gives 0.
int countMismatchesWithInsDel(const Read* read, const std::string& ref, Locus refStart) {
  const uint64_t refEnd = static_cast<uint64_t>(refStart) + ref.size();
  const Locus until = static_cast<Locus>(std::min<uint64_t>(read->end, refEnd));
  if (until <= read->pos || read->pos < refStart) return 0;
  const char* bases = const_cast<Read*>(read)->getBases();
  const uint32_t n = static_cast<uint32_t>(std::max(read->length, 0));
  int errors = 0;
  CigarCursor c;
  beginCigarWalk(*read, c, read->pos, until, cigarkind::SNP | cigarkind::INS | cigarkind::DEL);
  while (nextCigarEvent(*read, c)) {
    if (c.type == cigarkind::INS) {
      errors += static_cast<int>(c.readEnd - c.readStart);
    } else if (c.type == cigarkind::DEL) {
      errors += static_cast<int>(c.refEnd - c.refStart);
    } else {
      uint32_t off = c.readStart;
      // off follows the read while p follows the reference. The test against n keeps a CIGAR
      // longer than the stored bases from reading past them.
      for (uint32_t p = c.refStart; p < c.refEnd && off < n; ++p, ++off)
        errors += std::toupper(static_cast<unsigned char>(bases[off])) !=
                  std::toupper(static_cast<unsigned char>(ref[p - refStart]));
    }
  }
  return errors;
}

// ------------------------------------------------------------------ metric

GCBiasMetric::GCBiasMetric(const GCBiasConfig* c) : config(c) {
  // One slot per unit, in the order of the units; without a config or units the metric stays
  // empty.
  const size_t n = c && c->units ? c->units->size() : 0;
  counts.resize(n);
  hasData.assign(n, 0);
}

// A read can be counted only together with the GC value of its window, which the engine looks up,
// so reads come in through countRead().
void GCBiasMetric::addRead(const BAMRead*, const std::string&, Locus) {
  throw std::runtime_error("Not support handleRead in GCBiasMetric");
}

// Adds one read to each unit it belongs to. gc is the percent of its window, 0 to 100, or -1 for
// none; it is used as an index unchecked above 100. ref must begin at refStart and cover the read
// for a full error count. The tests run from wide to narrow, so a read may count as a cluster but
// not as aligned, or as aligned but in no GC bin.
void GCBiasMetric::countRead(const Read& read, int32_t gc, const std::string& ref, Locus refStart) {
  const auto& units = *config->units;
  int errors = -1;  // computed once, for the first unit that needs it
  for (size_t u = 0; u < units.size(); ++u) {
    if (!matches(units[u], read.readGroup)) continue;
    if (units[u].uniqueOnly && (read.flag & bamflag::kDuplicate)) continue;
    if (read.length == 0) continue;
    GCBiasCounts& c = counts[u];
    // A pair is one cluster, counted by its first read: an unpaired read has neither bit and
    // passes, read 1 has both and passes, read 2 has only the paired bit and is skipped. Unmapped
    // reads are included, as they are dropped only afterwards.
    if ((read.flag & (bamflag::kPaired | bamflag::kRead1)) != bamflag::kPaired) ++c.totalClusters;
    if (read.flag & bamflag::kUnmapped) continue;
    ++c.alignedReads;
    // Reads without a GC value remain in alignedReads, so the sum of readsByGc can be smaller.
    if (gc < 0) continue;
    if (errors < 0) errors = countMismatchesWithInsDel(&read, ref, refStart);
    ++c.readsByGc[gc];
    c.basesByGc[gc] += read.length;
    c.errorsByGc[gc] += errors;
  }
}

// Sums the raw counts only. Derived values and hasData are not carried over, so merging has to be
// complete before finalize(). Slots are paired by index, which needs both sides to be built from
// the same units; a different metric type makes the cast throw std::bad_cast.
void GCBiasMetric::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const GCBiasMetric&>(other);
  for (size_t u = 0; u < counts.size() && u < o.counts.size(); ++u) {
    GCBiasCounts& a = counts[u];
    const GCBiasCounts& b = o.counts[u];
    for (int g = 0; g <= 100; ++g) {
      a.windowsByGc[g] += b.windowsByGc[g];
      a.readsByGc[g] += b.readsByGc[g];
      a.basesByGc[g] += b.basesByGc[g];
      a.errorsByGc[g] += b.errorsByGc[g];
    }
    a.totalClusters += b.totalClusters;
    a.alignedReads += b.alignedReads;
  }
}

void GCBiasMetric::reset() {
  for (auto& c : counts) {
    c.windowsByGc.fill(0);
    c.readsByGc.fill(0);
    c.basesByGc.fill(0);
    c.errorsByGc.fill(0);
    c.totalClusters = c.alignedReads = 0;
  }
}

// Turns the summed counts into detail rows, dropouts and range coverages. A unit that already has
// details is skipped, so a repeated call leaves it unchanged. A unit with no read in a GC bin gets
// no rows, and hasData stays 0 for it.
void GCBiasMetric::finalize() {
  for (size_t u = 0; u < counts.size(); ++u) {
    GCBiasCounts& c = counts[u];
    if (!c.details.empty()) continue;
    int64_t tw = 0, tr = 0;
    for (int g = 0; g <= 100; ++g) {
      tw += c.windowsByGc[g];
      tr += c.readsByGc[g];
    }
    if (tr == 0) continue;
    // Mean read starts per window. With 500 reads on 1000 windows m is 0.5, and a GC bin with 75
    // reads on 100 windows gets 0.75 / 0.5 = 1.5 as its normalized coverage. Without windows the
    // division gives infinity, but the uses below all stand behind a nonzero window count.
    const double m = static_cast<double>(tr) / static_cast<double>(tw);
    for (int g = 0; g <= 100; ++g) {
      if (c.windowsByGc[g] == 0) continue;
      GCBiasDetail d;
      d.gc = g;
      d.windows = c.windowsByGc[g];
      d.readStarts = c.readsByGc[g];
      if (c.errorsByGc[g] != 0) {
        const double rate = static_cast<double>(c.errorsByGc[g]) / static_cast<double>(c.basesByGc[g]);
        // Phred scale of the observed error rate, not of the reported qualities: 10 errors in
        // 10000 bases give a rate of 0.001 and a value of 30.
        d.meanBaseQuality = static_cast<int32_t>(std::round(-10.0 * std::log10(std::max(rate, 1e-20))));
      }
      const double w = static_cast<double>(d.windows);
      d.normalizedCoverage = static_cast<double>(d.readStarts) / w / m;
      // The square root of a count is its usual standard deviation, put on the same scale as the
      // coverage: 75 reads on 100 windows with m = 0.5 give about 0.17.
      d.errorBarWidth = std::sqrt(static_cast<double>(d.readStarts)) / w / m;
      c.details.push_back(d);
    }
    c.atDropout = c.gcDropout = 0;
    for (const GCBiasDetail& d : c.details) {
      // The share of windows less the share of reads, in percentage points: a GC bin with 10% of
      // the windows but 6% of the reads adds 4. Bins with more than their share are passed over
      // rather than offset against the others.
      const double drop = (static_cast<double>(d.windows) / static_cast<double>(tw) -
                           static_cast<double>(d.readStarts) / static_cast<double>(tr)) *
                          100;
      if (drop <= 0) continue;
      // GC 50 belongs to both halves, so its loss enters both sums.
      if (d.gc <= 50) c.atDropout += drop;
      if (d.gc >= 50) c.gcDropout += drop;
    }
    static const int kRanges[5][2] = {{0, 19}, {20, 39}, {40, 59}, {60, 79}, {80, 100}};
    for (int r = 0; r < 5; ++r) {
      int64_t wr = 0, rr = 0;
      for (int g = kRanges[r][0]; g <= kRanges[r][1]; ++g) {
        if (c.windowsByGc[g] == 0) continue;
        wr += c.windowsByGc[g];
        rr += c.readsByGc[g];
      }
      // A ratio of sums, so GC bins weigh by their windows: 20 reads on 100 windows and 180 on
      // 300, with m = 0.5, give 200 / (400 * 0.5) = 1.
      c.gcNc[r] = wr == 0 ? 0 : static_cast<double>(rr) / (static_cast<double>(wr) * m);
    }
    hasData[u] = 1;
  }
}

namespace {

struct UnitColumns {
  const char* level;
  const char* used;
  const char* sample;
  const char* library;
  const char* readGroup;
};

// The value columns point into u.value, so the result must not outlive the unit. At most one of
// sample, library and read group is filled; for all reads the three are empty.
UnitColumns columnsOf(const AccumulationUnit& u) {
  const char* v = u.value.c_str();
  return {levelTitle(u.level), u.uniqueOnly ? "UNIQUE" : "ALL", u.level == kSample ? v : "",
          u.level == kLibrary ? v : "", u.level == kReadGroup ? v : ""};
}

}  // namespace

// The columns have to keep the order of the format in lines(), including the tab that ends each
// row.
void GCBiasMetric::titles(std::vector<std::string>& out) const {
  out.assign(1,
             "ACCUMULATION_LEVEL\tREADS_USED\tGC\tWINDOWS\tREAD_STARTS\tMEAN_BASE_QUALITY\tNORMALIZED_COVERAGE\t"
             "ERROR_BAR_WIDTH\tSAMPLE\tLIBRARY\tREAD_GROUP\t");
}

// Prints the rows that finalize() stored, one per GC percent that has windows, as the single table
// announced by titles(). A row is cut at 2047 characters, the room in the buffer.
void GCBiasMetric::lines(std::vector<std::vector<std::string>>& out) const {
  out.assign(1, {});
  char buffer[2048];
  for (size_t u = 0; u < counts.size(); ++u) {
    if (!hasData[u]) continue;
    const UnitColumns k = columnsOf((*config->units)[u]);
    for (const GCBiasDetail& d : counts[u].details) {
      std::snprintf(buffer, sizeof buffer, "%s\t%s\t%d\t%ld\t%ld\t%d\t%lf\t%lf\t%s\t%s\t%s\t", k.level, k.used, d.gc,
                    static_cast<long>(d.windows), static_cast<long>(d.readStarts), d.meanBaseQuality,
                    d.normalizedCoverage, d.errorBarWidth, k.sample, k.library, k.readGroup);
      out[0].push_back(buffer);
    }
  }
}

void GCBiasMetric::summaryTitle(std::string& out) const {
  out =
      "ACCUMULATION_LEVEL\tREADS_USED\tWINDOW_SIZE\tTOTAL_CLUSTERS\tALIGNED_READS\tAT_DROPOUT\tGC_DROPOUT\t"
      "GC_NC_0_19\tGC_NC_20_39\tGC_NC_40_59\tGC_NC_60_79\tGC_NC_80_100\tSAMPLE\tLIBRARY\tREAD_GROUP\t";
}

// Appends to out, where lines() replaces it. The format has to keep the column order of
// summaryTitle().
void GCBiasMetric::summaryLines(std::vector<std::string>& out) const {
  char buffer[2048];
  for (size_t u = 0; u < counts.size(); ++u) {
    if (!hasData[u]) continue;
    const UnitColumns k = columnsOf((*config->units)[u]);
    const GCBiasCounts& c = counts[u];
    std::snprintf(buffer, sizeof buffer, "%s\t%s\t%d\t%ld\t%ld\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%s\t%s\t%s\t",
                  k.level, k.used, static_cast<int>(config->windowSize), static_cast<long>(c.totalClusters),
                  static_cast<long>(c.alignedReads), c.atDropout, c.gcDropout, c.gcNc[0], c.gcNc[1], c.gcNc[2],
                  c.gcNc[3], c.gcNc[4], k.sample, k.library, k.readGroup);
    out.push_back(buffer);
  }
}

// ------------------------------------------------------------------ algorithm

namespace {

// Ties the metric to the walkers: it owns the unit list, the summary file and the counts that
// engines leave behind. Engines run on the walkers' side and touch shared state only through
// releaseEngine().
class GCBias : public ReadMetricsAlgo {
 public:
  class Engine;

  GCBias(RunContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argc, argv) {
    static const OptionDescriptor kOptions[] = {
        {"summary", required_argument, 0, "GCBias summary metrics file"},
        {"accum_level", required_argument, 0,
         "accumulation levels, possible values\n{ALL_READS, SAMPLE, LIBRARY, READ_GROUP}"},
        {"also_ignore_duplicates", no_argument, 0, "output metrics when only unique reads are used"},
        {nullptr, 0, 0, nullptr},
    };
    OptionSet options(kOptions);
    if (printUsageInHelpMode("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                             "         --algo %s --summary gc_summary.txt gc_metrics.txt\n\n",
                             options))
      return;
    buildHeader(argc, argv, false);
    GCBiasConfig config;
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      if (c != 0) throw std::invalid_argument("GCBias: invalid option " + std::string(1, static_cast<char>(c)));
      // index is the position in kOptions, so these tests and the order of that table must change
      // together.
      if (index == 0) {
        summaryPath_ = optarg ? optarg : "";
      } else if (index == 1) {
        // Every piece between commas is one level, empty ones included; unknown ones do nothing.
        std::set<std::string> levels;
        const std::string text = optarg ? optarg : "";
        size_t from = 0;
        for (size_t k; (k = text.find(',', from)) != std::string::npos; from = k + 1)
          levels.insert(text.substr(from, k - from));
        levels.insert(text.substr(from));
        // A repeated --accum_level replaces the earlier list instead of adding to it.
        config.accumLevels = levels;
      } else {
        config.alsoIgnoreDuplicates = true;
      }
    }
    const std::string out = positionalOutput(argc, argv);
    requireReferenceAndReads();
    if (summaryPath_.empty()) throw std::invalid_argument(name_ + ": missing option --summary");
    openOutput(out);
    // Tested here so that an unusable path stops the run before any read is processed; the file
    // itself is opened in prepare().
    if (const int err = outputFileProblem(summaryPath_))
      throw std::invalid_argument(cannotOpenText(summaryPath_, err));

    std::vector<const ReadGroupRecord*> groups;
    // The sample names fill the tables' SAMPLE column.
    if (context_ && context_->cache && context_->cache->header())
      refuseControlCharacterInSamples(*context_->cache->header(), name_);
    // The pointers are needed only until buildUnits() has copied the names out of the records.
    if (context_ && context_->cache && context_->cache->header())
      for (const ReadGroupRecord& rg : context_->cache->header()->readGroups) groups.push_back(&rg);
    units_ = buildUnits(groups, config.accumLevels, config.alsoIgnoreDuplicates);
    // units_ is a member, so this pointer still holds after the constructor returns, provided
    // units_ is not refilled later.
    config.units = &units_;
    std::vector<std::unique_ptr<ReadMetricsFactory>> f;
    f.emplace_back(new GCBiasMetricMetricBuilder(config));
    setFactories(std::move(f));
  }

  ~GCBias() override {
    // Still open only if finish() was not reached or stopped before its close; finish() clears the
    // pointer first, so the file is not closed twice.
    if (summary_) std::fclose(summary_);
  }

  std::vector<std::string> outputFiles() const override {
    std::vector<std::string> files = ReadMetricsAlgo::outputFiles();
    if (!summaryPath_.empty()) files.push_back(summaryPath_);
    return files;
  }

  void prepare() override {
    ReadMetricsAlgo::prepare();
    // The path is empty in help mode, and a summary that is already open is not opened or headed
    // again.
    if (summaryPath_.empty() || summary_) return;
    int err = 0;
    summary_ = openMetricOutput(summaryPath_, summaryFile_, err);
    if (!summary_) throw std::invalid_argument(cannotOpenText(summaryPath_, err));
    std::fputs(headerText().c_str(), summary_);
    std::fputc('\n', summary_);
  }

  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  void releaseEngine(Algo::Engine* engine, int algoIndex) override;

  // The order matters: the kept-back counts join first, since finalize() computes ratios from the
  // totals, then the summary is written and closed, then the base class finishes.
  void finish() override {
    // The walkers are done and every shard is merged: what they kept back joins now.
    if (leftover_ && !metrics().empty()) metrics()[0]->merge(*leftover_);
    leftover_.reset();
    if (!summary_ || metrics().empty()) return ReadMetricsAlgo::finish();
    auto& metric = static_cast<GCBiasMetric&>(*metrics()[0]);
    metric.finalize();
    std::string title;
    metric.summaryTitle(title);
    std::vector<std::string> rows;
    metric.summaryLines(rows);
    std::fputs(title.c_str(), summary_);
    std::fputc('\n', summary_);
    for (const std::string& r : rows) {
      std::fputs(r.c_str(), summary_);
      std::fputc('\n', summary_);
    }
    std::fputc('\n', summary_);
    std::FILE* f = summary_;
    // Cleared before the close, because the throw below would otherwise leave the destructor a
    // stream that is already closed.
    summary_ = nullptr;
    // Has to be read before fclose(), which ends the stream. An earlier write error no longer has
    // its errno at this point, so EIO is reported in its place.
    const bool writeFailed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || writeFailed) {
      const int e = writeFailed ? EIO : errno;
      summaryFile_.discard();
      throw std::runtime_error(
          formatError("%s: Failed to close file %s: %s\n", name_.c_str(), summaryPath_.c_str(), std::strerror(e)));
    }
    ReadMetricsAlgo::finish();
    // Only once the metrics file is in place, so a failed run leaves neither.
    summaryFile_.commit();
  }

 private:
  std::string summaryPath_;
  OutputFile summaryFile_;
  std::FILE* summary_ = nullptr;
  // Shared by all the metrics through config.units and only read once the constructor is done.
  std::vector<AccumulationUnit> units_;
  // The window counts of read-less shards, kept back by the engines (all of it sums).
  std::mutex leftoverMutex_;
  // Guarded by leftoverMutex_ while engines are being released; finish() reads it without the
  // lock, when the walkers are done.
  std::unique_ptr<ReadMetrics> leftover_;
};

// Works through one shard at a time in steps of rising position. The GC table and the rolling
// counts live from step to step within a shard, so a window is counted once although the steps'
// reference ranges overlap.
class GCBias::Engine : public ReadMetricsAlgo::Engine {
 public:
  Engine(RunContext* walkerContext, GCBias* algo) : ReadMetricsAlgo::Engine(walkerContext, algo) {}

  void beginShard() override {
    ReadMetricsAlgo::Engine::beginShard();
    // The next shard need not follow on from the last one, so neither the table nor the rolling
    // counts can be continued.
    resetTable();
    readsSeen_ = false;
  }

  // A shard without reads holds only reference window counts, which add up in any
  // order: they stay with the engine instead of waiting in the merge queue, which a
  // reference of 10^5 read-less scaffolds would fill with a full table per shard.
  Algo::Result* endShard() override {
    // A shard with reads goes the normal way through the base class; for the others the null
    // result below leaves nothing to merge.
    if (readsSeen_ || metrics_.empty()) return ReadMetricsAlgo::Engine::endShard();
    if (carry_)
      carry_->merge(*metrics_[0]);
    else
      carry_ = std::move(metrics_[0]);
    // The pointer may have been moved into carry_, so the entry is dropped rather than left null.
    metrics_.clear();
    return nullptr;
  }
  // The counts kept back so far (released with the engine).
  std::unique_ptr<ReadMetrics> takeCarry() { return std::move(carry_); }

  // The framework hands over only steps with reads; every step's windows count here.
  void process(Locus from, Locus to) override {
    // addReads() sets this flag, so after the base call it tells whether the step was handed over.
    // If not, addReads() is called here with no reads, which keeps the table moving and counts the
    // step's windows.
    added_ = false;
    ReadMetricsAlgo::Engine::process(from, to);
    if (added_ || context_->mode == kModeHelp) return;
    const Locus bound = (hasInterval_ && from == intervalStart_) ? lowerBoundAtStart_ : from;
    handed_.clear();
    addReads(handed_, bound, to, 0);
  }

  void addReads(const std::vector<Read*>& reads, Locus start, Locus to, Locus end) override {
    added_ = true;
    if (context_->mode == kModeHelp) return;
    if (!reads.empty()) readsSeen_ = true;
    makeMetrics();  // every window counts, with reads or without
    if (metrics_.empty()) return;
    auto& metric = static_cast<GCBiasMetric&>(*metrics_[0]);
    const int64_t w = kWindow;
    // One window of lead-in, since the window of a reverse read begins 100 bases before the read's
    // end. For start 1000, to 2000 and end 2050 the table runs from 900 to 2049 and the reference
    // is fetched from 900 up to, not including, 2151.
    const int64_t s0 = start >= kWindow ? static_cast<int64_t>(start) - w : 0;
    const int64_t e1 = std::max(to, end);
    // One byte past the last window's end, so the window just past the table can be
    // told apart from one that reaches the contig end.
    ref_.assign(static_cast<size_t>(e1 + w + 1 - s0), '\0');
    const char* contig = context_->shard.contig;
    if (context_->reference && contig && std::strcmp(contig, kNoCoor) != 0) {
      const int n = context_->reference->fetch(contig, static_cast<Locus>(s0), static_cast<Locus>(e1 + w + 1), &ref_[0]);
      if (n < 0) throw std::runtime_error(std::string("cannot fetch ref in contig ") + contig);
      // Fewer bases than asked for means the contig ended; the shortened ref_ is how the window
      // loop and gcAt() learn of that end.
      if (static_cast<size_t>(n) < ref_.size()) ref_.resize(static_cast<size_t>(n));
    }

    int64_t i;
    // The first step of a shard builds its table from the lead-in on, with no earlier values to
    // keep.
    if (tableReset_) {
      tableReset_ = false;
      windowGc_.assign(static_cast<size_t>(e1 - s0), 0);
      i = s0;
    } else {
      // Later steps keep the overlap and go on where the old table ended. After a table up to
      // 2049, a step with s0 = 1900 and e1 = 3040 copies 1900 to 2049, computes from 2050 and
      // holds 1140 entries. Taking the larger end keeps old entries when a step reaches less far
      // than the one before.
      const int64_t old = tableStart_ + static_cast<int64_t>(windowGc_.size());
      std::vector<int32_t> table(static_cast<size_t>(std::max(e1 - s0, old - s0)), 0);
      for (int64_t p = std::max(s0, tableStart_); p < old; ++p)
        table[static_cast<size_t>(p - s0)] = windowGc_[static_cast<size_t>(p - tableStart_)];
      windowGc_.swap(table);
      // nextWindow() rolls by one base, so windows have to be computed without gap or repeat; this
      // also keeps a window from being counted twice.
      i = old;
    }
    tableStart_ = s0;

    const int64_t refEnd = s0 + static_cast<int64_t>(ref_.size());
    const Shard& shard = context_->shard;
    // The test is strict, so a window touching the contig end is left out: on a contig of 1000
    // bases the last start computed is 899, not 900.
    for (; i < e1 && i + w < refEnd; ++i) {
      const int32_t g = nextWindow(i - s0);
      windowGc_[static_cast<size_t>(i - s0)] = g;
      // Windows outside the shard are needed for lookups but are not counted here, or neighbouring
      // shards would count them twice. Position 0 is left out for windows just as for reads, whose
      // lookups begin at 1.
      if (g != -1 && i >= shard.start && i < shard.end && i != 0) metric.countWindow(g);
    }

    ScopedTimer timer(gcTimer());
    for (const Read* r : reads) {
      // The window lies in the direction of sequencing from the read's start: a forward read at
      // 500 uses 501 to 600, a reverse read with end 700 uses 600 to 699.
      const int64_t p = (r->flag & bamflag::kReverse) ? static_cast<int64_t>(r->end) - w : static_cast<int64_t>(r->pos) + 1;
      int32_t g = -1;
      // A reverse read ending at 80 would need a window from -20, so it keeps -1: counted as
      // aligned, but in no GC bin.
      if (!(r->flag & bamflag::kUnmapped) && p >= 1) g = gcAt(p, s0, refEnd);
      metric.countRead(*r, g, ref_, static_cast<Locus>(s0));
    }
  }

 private:
  // The summary prints its window size from the config, so the two values have to be kept equal.
  static constexpr Locus kWindow = 100;

  static TimerStats* gcTimer() {
    static TimerStats* const stats = getTimerStats("gc_handle");
    return stats;
  }

  // Two flags restart two things: firstWindow_ makes nextWindow() count a full window, and
  // tableReset_ makes addReads() lay out a new table.
  void resetTable() {
    tableStart_ = 0;
    firstWindow_ = true;
    gcCount_ = nCount_ = 0;
    leavingBase_ = 0;
    tableReset_ = true;
    windowGc_.clear();
  }

  // The window at offset `o` of ref_, rolled from the one before it.
  int32_t nextWindow(int64_t o) {
    // Adding d = -1 to an unsigned count wraps around and so subtracts one; the base taken out was
    // counted before, so no count falls below zero.
    const auto gcN = [](char b, int d, uint32_t& gc, uint32_t& n) {
      if (b == 'C' || b == 'G') gc += d;
      if (b == 'N') n += d;
    };
    if (firstWindow_) {
      firstWindow_ = false;
      gcCount_ = nCount_ = 0;
      for (Locus k = 0; k < kWindow; ++k) gcN(ref_[static_cast<size_t>(o + k)], 1, gcCount_, nCount_);
    } else {
      // From window 501 to 502, base 601 comes in and base 501 goes out. The outgoing base is
      // remembered in leavingBase_ because ref_ may have been refilled since the last call.
      gcN(ref_[static_cast<size_t>(o + kWindow - 1)], 1, gcCount_, nCount_);
      gcN(leavingBase_, -1, gcCount_, nCount_);
    }
    // Stored after the update, as this base leaves only on the next call.
    leavingBase_ = ref_[static_cast<size_t>(o)];
    // Has to stay the same rule as in windowGcPercent(), or a read looked up past the table would
    // land in a different GC bin from its window.
    if (nCount_ > 4) return -1;
    return static_cast<int32_t>(std::min<uint32_t>(gcCount_ * 100 / kWindow, 100));
  }

  // The GC value at contig position p. A forward one-base read on a step's last
  // position is looked up just past the table: its window is worked out from the
  // reference without being counted (the next step counts it), so the table is never
  // read out of range.
  int32_t gcAt(int64_t p, int64_t s0, int64_t refEnd) const {
    const int64_t k = p - tableStart_;
    if (k >= 0 && k < static_cast<int64_t>(windowGc_.size())) return windowGc_[static_cast<size_t>(k)];
    // Before the fetched bases there is nothing to compute from.
    if (p < s0) return -1;
    // With a table up to 2049, a one-base forward read at 2049 asks for 2050. Its window ends at
    // 2149, and 2150 < 2151 holds only thanks to the extra byte fetched.
    if (p + static_cast<int64_t>(kWindow) < refEnd)
      return windowGcPercent(ref_.data() + (p - s0), kWindow);
    return 0;  // a window reaching the contig end has no value computed, as in the table
  }

  // Entry k is the GC percent, or -1 for too many N, of the window starting at contig position
  // tableStart_ + k.
  std::vector<int32_t> windowGc_;
  int64_t tableStart_ = 0;
  bool tableReset_ = true;
  uint32_t gcCount_ = 0;
  uint32_t nCount_ = 0;
  char leavingBase_ = 0;
  bool firstWindow_ = true;
  bool added_ = false;
  // Set by the first step with reads and kept to the end of the shard, where it decides whether
  // the metric is handed on or kept back.
  bool readsSeen_ = false;
  std::unique_ptr<ReadMetrics> carry_;
};

Algo::Engine* GCBias::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

// Walkers release their engines as they end, while the merger may still run: the
// counts an engine kept back wait beside the merged ones until finish.
void GCBias::releaseEngine(Algo::Engine* engine, int algoIndex) {
  if (auto* e = dynamic_cast<Engine*>(engine)) {
    // The counts must be taken before the base class releases the engine below. The lock is needed
    // because several walkers may release engines at once.
    if (std::unique_ptr<ReadMetrics> carry = e->takeCarry()) {
      std::lock_guard<std::mutex> lock(leftoverMutex_);
      if (leftover_)
        leftover_->merge(*carry);
      else
        leftover_ = std::move(carry);
    }
  }
  ReadMetricsAlgo::releaseEngine(engine, algoIndex);
}

// Built at program start as a namespace-scope object; no code reads the variable, which the
// attribute allows for.
[[maybe_unused]] TemplateAlgoBuilder<GCBias> gcBias("GCBias", "Metrics");

}  // namespace
}  // namespace galvorin
