/*
 * Runs a set of per-read metrics over the shards of a run and writes their tables to one text
 * file. A derived constructor sets the header, the output path and the factories; prepare then
 * creates the file, and finish writes the tables and gives the file its final name. Each engine
 * fills its own metrics for a shard, endShard hands them over as a result, and merge adds them to
 * the algorithm's set. Metrics are matched by position alone, so factory order ties engine, result
 * and output together.
 */
#include "algo/metrics/read_metrics.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "algo/metrics/metric_text_file.h"
#include "base/error_catalog.h"
#include "base/header_text.h"
#include "base/options.h"
#include "base/text.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"
#include "readdata/reference/interval.h"

namespace galvorin {

// ------------------------------------------------------------------ algorithm

ReadMetricsAlgo::ReadMetricsAlgo(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {}

// The stream is still open here only if finish did not get as far as closing it. It is closed
// without a commit, so the output is not renamed into place.
ReadMetricsAlgo::~ReadMetricsAlgo() {
  if (output_) std::fclose(output_);
}

// usage is used as a printf format and must hold two %s for the name. A true result tells the
// calling constructor to stop.
bool ReadMetricsAlgo::printUsageInHelpMode(const char* usage, OptionSet& options) {
  if (!helpMode()) return false;
  fprintf(stderr, usage, name_.c_str(), name_.c_str());
  options.printHelp(stderr, "Options for %s:\n", name_.c_str());
  return true;
}

void ReadMetricsAlgo::buildHeader(int argc, char** argv, bool quoteEmpty) {
  header_ = "#GalvorinCommandLine: ";
  if (context_) header_ += context_->cmdline;
  header_ += " --algo";
  for (int i = 0; i < argc; ++i) {
    header_ += ' ';
    const char* a = argv[i] ? argv[i] : "";
    // For the arguments a, "" and b, quoteEmpty gives "a '' b"; without it only the two blanks
    // around the empty argument remain. A null argument is treated as an empty one.
    header_ += (*a == 0 && quoteEmpty) ? "''" : a;
  }
  header_ = headerCommandLine(header_);
}

// Depends on the global optind, so it must be called once option parsing has ended. Exactly one
// argument may remain: with argc = 3, optind must be 2.
std::string ReadMetricsAlgo::positionalOutput(int argc, char** argv) const {
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
  return argv[optind];
}

void ReadMetricsAlgo::requireReferenceAndReads() const {
  // Without a context both inputs count as missing, which gives the combined message.
  const bool ref = context_ && context_->reference;
  const bool bam = context_ && context_->cache;
  if (!ref && !bam) throw std::invalid_argument(formatError("%s: Missing reference and bam input", name_.c_str()));
  if (!ref) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
  if (!bam) throw std::invalid_argument(formatError("%s: Missing bam input", name_.c_str()));
}

void ReadMetricsAlgo::openOutput(const std::string& path) {
  // Only checked here: nothing is created before the run has checked its outputs
  // against its inputs; prepare opens it.
  outputPath_ = path;
  if (const int err = outputFileProblem(path)) throw std::invalid_argument(cannotOpenText(path, err));
}

void ReadMetricsAlgo::prepare() {
  Algo::prepare();
  // The path is empty in help mode. An open stream means the file already exists, and a second
  // call must not create it again or repeat the header.
  if (outputPath_.empty() || output_) return;
  int err = 0;
  output_ = openMetricOutput(outputPath_, outputFile_, err);
  if (!output_) throw std::invalid_argument(cannotOpenText(outputPath_, err));
  // The results of these writes are not tested here; the stream remembers an error, and finish
  // asks for it with ferror.
  std::fputs(header_.c_str(), output_);
  std::fputc('\n', output_);
}

void ReadMetricsAlgo::setFactories(std::vector<std::unique_ptr<ReadMetricsFactory>> factories) {
  factories_ = std::move(factories);
  metrics_.clear();
  // This set is the merge target. It is created in factory order, the same order the engines use
  // for theirs.
  for (const auto& f : factories_) metrics_.emplace_back(f->create());
}

std::vector<std::string> ReadMetricsAlgo::outputFiles() const {
  if (outputPath_.empty()) return {};
  return {outputPath_};
}

Algo::Engine* ReadMetricsAlgo::createEngine(RunContext* walkerContext, int algoIndex) {
  return new Engine(walkerContext, this);
}

void ReadMetricsAlgo::merge(const Shard& shard, Algo::Result* result, int algoIndex) { mergeMetrics(result); }

void ReadMetricsAlgo::mergeMetrics(Algo::Result* result) {
  // Takes ownership, so the result is freed on every way out. The cast relies on the result coming
  // from this class's endShard.
  std::unique_ptr<Result> r(static_cast<Result*>(result));
  // endShard returns null for a shard without reads.
  if (!r) return;
  for (size_t i = 0; i < metrics_.size() && i < r->metrics.size(); ++i)
    if (r->metrics[i]) metrics_[i]->merge(*r->metrics[i]);
}

void ReadMetricsAlgo::finish() {
  if (!output_) return;
  for (const auto& m : metrics_) {
    // Must come after the last merge, since a metric may turn its sums into final values here, as
    // QualityYieldMetric does.
    m->finalize();
    const uint32_t n = m->nType();
    std::vector<std::string> titles;
    m->titles(titles);
    // Both sizes are checked because the loop below indexes titles and lines up to n.
    if (titles.size() != n) throw std::runtime_error("titles.size() != nType");
    std::vector<std::vector<std::string>> lines;
    m->lines(lines);
    if (lines.size() != n) throw std::runtime_error("lines.size() != nType");
    // Each table is a title line, its rows and a blank line; a table without rows still gets its
    // title line and the blank one.
    for (uint32_t j = 0; j < n; ++j) {
      std::fputs(titles[j].c_str(), output_);
      std::fputc('\n', output_);
      for (const std::string& l : lines[j]) {
        std::fwrite(l.data(), 1, l.size(), output_);
        std::fputc('\n', output_);
      }
      std::fputc('\n', output_);
    }
  }
  std::FILE* f = output_;
  // Cleared before the close, so that the destructor does not close the stream a second time when
  // the code below throws.
  output_ = nullptr;
  // Has to be asked before fclose, after which the stream may no longer be used.
  const bool writeFailed = std::ferror(f) != 0;
  const int err = writeFailed ? EIO : 0;
  // fclose stands first so that it runs even after a failed write. It also flushes the buffer, so
  // a full disk may show up only here.
  if (std::fclose(f) != 0 || writeFailed) {
    // errno is saved before discard can change it. An earlier write failure is reported as EIO,
    // because its own errno may have been overwritten since.
    const int e = err ? err : errno;
    outputFile_.discard();
    throw std::runtime_error(
        formatError("%s: Failed to close file %s: %s\n", name_.c_str(), outputPath_.c_str(), std::strerror(e)));
  }
  // Reached only when everything was written and closed, so a partial table never takes the final
  // name.
  outputFile_.commit();
  // The metrics may point into configurations held by their factories, so they go first.
  metrics_.clear();
  factories_.clear();
}

// ------------------------------------------------------------------ engine

ReadMetricsAlgo::Engine::Engine(RunContext* walkerContext, ReadMetricsAlgo* algo)
    : Algo::Engine(walkerContext, algo), rm_(algo) {}

ReadMetricsAlgo::Engine::~Engine() = default;

void ReadMetricsAlgo::Engine::beginShard() {
  if (context_->mode == kModeHelp) return;
  Algo::Engine::beginShard();
  const Shard& shard = context_->shard;
  hasInterval_ = shard.interval != nullptr;
  intervalStart_ = hasInterval_ ? shard.interval->start : 0;
  lowerBoundAtStart_ = hasInterval_ ? previousIntervalEnd(context_->intervals, shard.contig, intervalStart_) : 0;
  // The metrics are made with the shard's first read: a reference of 10^5 read-less
  // scaffolds would otherwise hold a set of them per shard until the merge takes it.
  metrics_.clear();
  // Runs parallel to metrics_ by index, so the two are cleared together.
  usesMate_.clear();
}

void ReadMetricsAlgo::Engine::process(Locus from, Locus to) {
  start = to;
  // Decides which step counts a read. With intervalStart_ 1000 and lowerBoundAtStart_ 800, the
  // step from 1000 accepts a fetched read at 950. The next step, from 1100, drops one at 1050,
  // which belonged to the step before.
  const Locus bound = (hasInterval_ && from == intervalStart_) ? lowerBoundAtStart_ : from;
  fetched_.clear();
  if (!context_->cache) return;
  context_->cache->getReads(from, to, rm_->readFlagMask(), fetched_);
  if (fetched_.empty()) return;

  // Overlapping pairs among every read of the step, those handed out earlier
  // included, so that the later mate still receives the earlier one.
  mates_.clear();
  std::unordered_map<std::string_view, const Read*> pending;
  for (const Read* r : fetched_) {
    // A mate that starts at or after this read's end cannot overlap it: a read ending at 200 waits
    // for a mate at 199 but not for one at 200.
    if (r->matePos == -1 || static_cast<Locus>(r->matePos) >= r->end) continue;
    // The first read of a name waits in the map. The second finds it, both are linked to each
    // other, and the entry is removed so that a further read of that name starts afresh.
    auto [it, fresh] = pending.emplace(std::string_view(r->name), r);
    if (fresh) continue;
    mates_[it->second] = r;
    mates_[r] = it->second;
    pending.erase(it);
  }

  handed_.clear();
  Locus last = 0;
  for (Read* r : fetched_) {
    if (r->pos < bound) continue;
    handed_.push_back(r);
    // Reads may reach past to, so the reference is fetched up to the furthest end among them.
    last = std::max(last, r->end);
  }
  addReads(handed_, bound, to, last);
  // The links point to reads of this step and must not be used in the next one.
  mates_.clear();
}

void ReadMetricsAlgo::Engine::processUnmapped() {
  if (!context_->cache) return;
  std::list<Read*> batch;
  context_->cache->getAllReads(rm_->readFlagMask(), batch);
  handed_.assign(batch.begin(), batch.end());
  mates_.clear();
  // Unplaced reads have no span, so a window of one position is passed; an empty one would make
  // addReads return at once.
  addReads(handed_, 0, 1, 1);
}

void ReadMetricsAlgo::Engine::addReads(const std::vector<Read*>& reads, Locus from, Locus to, Locus until) {
  if (reads.empty() || until <= from) return;
  makeMetrics();
  // Index 0 of ref_ is position from. The zero bytes remain when there is no reference or no real
  // contig, so metrics still get a string of the expected length.
  ref_.assign(until - from, '\0');
  const char* contig = context_->shard.contig;
  if (context_->reference && contig && std::strcmp(contig, kNoCoor) != 0)
    context_->reference->fetch(contig, from, until, &ref_[0]);
  for (const Read* r : reads) {
    const BAMRead* read = static_cast<const BAMRead*>(r);
    const BAMRead* mate = nullptr;
    // The mate is looked up at most once per read, and only if some metric asks for it.
    bool looked = false;
    for (size_t i = 0; i < metrics_.size(); ++i) {
      if (!usesMate_[i]) {
        metrics_[i]->addRead(read, ref_, from);
        continue;
      }
      if (!looked) {
        auto it = mates_.find(r);
        mate = it == mates_.end() ? nullptr : static_cast<const BAMRead*>(it->second);
        looked = true;
      }
      metrics_[i]->addReadWithMate(read, mate, ref_, from);
    }
  }
}

void ReadMetricsAlgo::Engine::makeMetrics() {
  // Only the first batch of a shard creates the set; later batches add to it.
  if (!metrics_.empty()) return;
  for (const auto& f : rm_->factories()) {
    metrics_.emplace_back(f->create());
    usesMate_.push_back(metrics_.back()->usesMate());
  }
}

// A shard without reads gives no metrics, and no result: merging a fresh set changes
// nothing.
Algo::Result* ReadMetricsAlgo::Engine::endShard() {
  if (metrics_.empty()) return nullptr;
  auto* result = new ReadMetricsAlgo::Result;
  result->metrics = std::move(metrics_);
  // A moved-from vector has no guaranteed content, and makeMetrics and endShard both go by its
  // being empty.
  metrics_.clear();
  return result;
}

}  // namespace galvorin
