// RNASplitReadsAtJunction: RNA alignments rewritten so that no read spans an N
// operation (one read per exon piece), overhangs into introns clipped where they
// mismatch the reference, and one mapping quality optionally replaced by another.
//
// A step [from, to) writes the pieces of the range that trails it by readahead bases,
// so that every written piece has seen the splices up to readahead bases beyond it.
// Per step the number of pieces held for overhang checks and of distinct splices go
// into two histograms, printed at the end and optionally written as bucketed text.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/preproc/read_split.h"
#include "algo/preproc/step_window_internal.h"
#include "algo/readwriter/read_writer_algo.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/run_files.h"
#include "base/timers.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/read.h"
#include "readdata/reference/locus.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {

using preproc::minusClamped;
using preproc::plusClamped;
using preproc::toInt;

using SpliceHistogram = std::map<int32_t, int32_t>;

// Picks a bucket width near a twentieth of the largest key, then sums counts per bucket. With a
// largest key of 437, x is 447 / 20 = 22, the leading digit 2 and scale 10 give width 20, and 22
// lines come out, starting at 0 and ending at 420. An empty histogram writes nothing.
void writeSpliceHistogram(const SpliceHistogram& h, FILE* out) {
  if (h.empty()) return;
  const int32_t max = h.rbegin()->first;
  int64_t x = (static_cast<int64_t>(max) + 10) / 20;
  int64_t w = 1;
  if (x > 0) {
    int64_t scale = 1;
    while (x >= 10) {
      x /= 10;
      scale *= 10;
    }
    // The loop has cut x down to its leading digit, which is rounded up to 1, 2, 5 or 10: an x of
    // 39 becomes 3 with scale 10, so the width is 50.
    w = (x == 1 ? 1 : x == 2 ? 2 : x <= 5 ? 5 : 10) * scale;
  }
  // The clamp to 0 leaves one bucket when even the largest key is negative; negative keys are
  // skipped below because they would index before the first bucket.
  std::vector<int64_t> buckets(static_cast<size_t>(std::max<int64_t>(max, 0) / w + 1), 0);
  for (const auto& kv : h)
    if (kv.first >= 0) buckets[static_cast<size_t>(kv.first / w)] += kv.second;
  for (size_t i = 0; i < buckets.size(); ++i)
    fprintf(out, "%d %d\n", static_cast<int>(i * w), static_cast<int>(buckets[i]));
}

namespace {

// The parser reports a match as an index into this table, and the constructor then compares names,
// so a new entry needs a branch there too unless the base class takes it as a writer option. The
// null entry ends the table.
const OptionDescriptor kOptions[] = {
    {"bam_compression", required_argument, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", required_argument, 0, nullptr},
    {"cram_write_options", required_argument, 0, "CRAM output options"},
    {"readahead", required_argument, 0, nullptr},
    {"readbehind", required_argument, 0, nullptr},
    {"splices_hist", required_argument, 0, nullptr},
    {"reads_hist", required_argument, 0, nullptr},
    {"reassign_mapq", required_argument, 0, "Set mapq mapping as mapq_from:mapq_to"},
    {"ignore_overhang", no_argument, 0, "Do not fix overhanging sections of the reads"},
    {"overhang_max_bases", required_argument, 0, "Maximum bases in overhang, no clip if > (default: 40)"},
    {"overhang_max_mismatches", required_argument, 0, "Maximum mismatches in overhang, clip if > (default: 1)"},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

class RNASplitReadsAtJunction : public ReadWriterAlgo {
 public:
  class Engine;
  // Carries one shard's histograms from the engine to merge(), next to the output data the base
  // result holds.
  class Result : public ReadWriterAlgo::Result {
   public:
    SpliceHistogram readsHist, splicesHist;
  };

  // Parses the options, then requires exactly one output path and a context with both a reference
  // and a read cache. In help mode it returns right after printing, before any of these checks.
  RNASplitReadsAtJunction(RunContext* context, int argc, char** argv)
      : ReadWriterAlgo(context, argc, argv, BaseOnly{}) {
    buildCommandLine(argc, argv);
    OptionSet opts(kOptions);
    if (helpMode()) {
      fprintf(stderr,
              "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
              "--reassign_mapq 255:60 [algo_options] \\\n         output.bam\n\n",
              name_.c_str(), name_.c_str());
      opts.printHelp(stderr, "Options for %s:\n", name_.c_str());
      return;
    }
    int index = 0;
    for (int c; (c = opts.parse(argc, argv, &index)) != -1;) {
      // An unknown option fails the run: passed over, a typo would change nothing in silence.
      if (c != 0) throw std::invalid_argument(name_ + ": unknown option");
      const char* option = kOptions[index].name;
      // Writer options are offered to the base class first; what it accepts never reaches the
      // comparisons below.
      if (storeWriterOption(option, optarg)) continue;
      const std::string o = option;
      if (o == "readahead") {
        readahead = toInt(optarg);
      } else if (o == "readbehind") {
        readbehind = toInt(optarg);
      } else if (o == "splices_hist") {
        splicesHistPath = optarg;
      } else if (o == "reads_hist") {
        readsHistPath = optarg;
      } else if (o == "reassign_mapq") {
        int a = 0, b = 0;
        if (std::sscanf(optarg, "%d:%d", &a, &b) != 2)
          throw std::invalid_argument(name_ + ": invalid reassign_mapq value, \"from:to\" expected");
        // The cast turns a negative number into a huge unsigned one, so a single comparison
        // rejects both -1 and 256.
        if (static_cast<unsigned>(a) > 255 || static_cast<unsigned>(b) > 255)
          throw std::invalid_argument(name_ + ": invalid mapq values, [0,255] expected");
        mapqFrom = a;
        mapqTo = b;
      } else if (o == "ignore_overhang") {
        ignoreOverhang = 1;
      } else if (o == "overhang_max_bases") {
        overhangMaxBases = toInt(optarg);
      } else if (o == "overhang_max_mismatches") {
        overhangMaxMismatches = toInt(optarg);
      }
    }
    if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
    if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
    outputPath = argv[optind];
    addSupportedMode(kModeShardedTraversal);
    addSupportedMode(kModeNonTraversal);
    // A null context counts as having neither input, so it ends in the message that names both.
    const bool ref = context_ && context_->reference, bam = context_ && context_->cache;
    if (!ref && bam) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
    if (!ref) throw std::invalid_argument(formatError("%s: Missing reference and bam input", name_.c_str()));
    if (!bam) throw std::invalid_argument(formatError("%s: Missing bam input", name_.c_str()));
  }

  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;

  // Adds the shard's counts key by key, which makes the totals independent of the order in which
  // shards arrive. The histograms are read before the base class is handed the same result.
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override {
    auto* r = static_cast<Result*>(result);
    for (const auto& kv : r->readsHist) readsHist[kv.first] += kv.second;
    for (const auto& kv : r->splicesHist) splicesHist[kv.first] += kv.second;
    ReadWriterAlgo::merge(shard, result, algoIndex);
  }

  void finish() override {
    ReadWriterAlgo::finish();
    // The map is sorted by key, so its last key is the largest count seen in a step; with no steps
    // recorded 0 is printed.
    fprintf(stderr, "max reads per step %d\n", readsHist.empty() ? 0 : readsHist.rbegin()->first);
    fprintf(stderr, "max splices per step %d\n", splicesHist.empty() ? 0 : splicesHist.rbegin()->first);
    writeHistogramFile(readsHistPath, readsHist);
    writeHistogramFile(splicesHistPath, splicesHist);
  }

  std::vector<std::string> outputFiles() const override {
    std::vector<std::string> files = ReadWriterAlgo::outputFiles();
    if (!readsHistPath.empty()) files.push_back(readsHistPath);
    if (!splicesHistPath.empty()) files.push_back(splicesHistPath);
    return files;
  }

  int32_t readbehind = 600;
  // Sets how far writing trails the step and also the margins by which reads and reference are
  // fetched around the written range, so raising it widens all of them.
  int32_t readahead = 300;
  int32_t ignoreOverhang = 0;
  int32_t overhangMaxBases = 40;
  int32_t overhangMaxMismatches = 1;
  // A record's mapping quality is an unsigned byte and can't equal -1, so the default replaces
  // nothing.
  int32_t mapqFrom = -1;
  int32_t mapqTo = -1;
  std::string readsHistPath, splicesHistPath;
  SpliceHistogram readsHist, splicesHist;

 private:
  // Writes to the path OutputFile supplies and commits only after a clean close, so a failed write
  // throws before the commit. An empty path means the histogram was not asked for.
  void writeHistogramFile(const std::string& path, const SpliceHistogram& h) const {
    if (path.empty()) return;
    std::unique_ptr<OutputFile> out;
    FILE* f = nullptr;
    try {
      out = std::make_unique<OutputFile>(path);
      f = openWriteStream(out->writePath(), "w");
    } catch (const std::exception&) {
    }
    if (!f) throw std::invalid_argument(name_ + ": cannot open file " + path);
    writeSpliceHistogram(h, f);
    // The error flag has to be read before fclose, after which the stream may no longer be
    // touched.
    const bool bad = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || bad)
      throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", name_.c_str(), path.c_str(),
                                           std::strerror(errno)));
    out->commit();
  }
};

// Handles one shard at a time: beginShard() clears the counts, process() fetches reference and
// reads for each step and passes them to splitReads(), and endShard() hands the writer's data and
// the counts over in a Result.
class RNASplitReadsAtJunction::Engine : public ReadWriterAlgo::Engine {
 public:
  Engine(RunContext* walkerContext, RNASplitReadsAtJunction* algo)
      : ReadWriterAlgo::Engine(walkerContext, algo), rs_(algo) {}

  void beginShard() override {
    ReadWriterAlgo::Engine::beginShard();
    const Shard& shard = context_->shard;
    // The traversal window is widened on both sides, clamped at the contig limits, so that steps
    // at the shard's edges also have neighbouring data.
    start = minusClamped(shard.start, rs_->readbehind);
    end = plusClamped(shard.end, rs_->readahead);
    readsHist_.clear();
    splicesHist_.clear();
  }

  // Turns a step into the range [h, c) to write. With readahead 300 in a shard from 1000 to 5000,
  // the step [1600, 1900) gives h = 1300 and c = 1600; reads are then fetched for 1000 to 1900 and
  // reference for 700 to 2200. The step that ends the shard has nothing after it to wait for, so
  // its c is the step end itself.
  void process(Locus from, Locus to) override {
    static TimerStats* const refTimer = getTimerStats("fetch_ref");
    static TimerStats* const fetchTimer = getTimerStats("fetch");
    static TimerStats* const calcTimer = getTimerStats("calc");
    const Shard& shard = context_->shard;
    const int32_t ra = rs_->readahead;
    start = minusClamped(to, rs_->readbehind);
    const Locus h = std::max(shard.start, minusClamped(from, ra));
    const Locus c = to == shard.end ? to : minusClamped(to, ra);
    // Reads starting before `owned` are written here: the contig's last step also
    // writes those placed past its end.
    const Locus owned = to == shard.end ? readsEnd(*context_->contig, to) : c;
    const Locus fetchStart = minusClamped(h, ra);
    {
      ScopedTimer t(refTimer);
      referenceStart_ = static_cast<int32_t>(minusClamped(fetchStart, ra));
      const Locus refEnd = plusClamped(c, 2 * static_cast<int64_t>(ra));
      // Without reference bases the step ends before any read is fetched, and it adds nothing to
      // the histograms either.
      if (refEnd <= static_cast<Locus>(referenceStart_)) return;
      reference_.resize(refEnd - static_cast<Locus>(referenceStart_) + 1);
      const int n = context_->reference->fetch(shard.contig, static_cast<Locus>(referenceStart_), refEnd,
                                               reference_.data());
      if (n <= 0) return;
      // Lower-case reference letters, as used for soft-masked sequence, are raised to upper case,
      // 32 below in ASCII, so that case plays no part when the fixer gets the bases.
      for (int i = 0; i < n; ++i)
        if (reference_[i] >= 'a' && reference_[i] <= 'z') reference_[i] = static_cast<char>(reference_[i] - 32);
      // Taken from the number of bases fetched, not from refEnd, so the fixer's limit stays right
      // when the fetch comes back shorter than asked.
      referenceEnd_ = referenceStart_ + n;
    }
    reads_.clear();
    {
      ScopedTimer t(fetchTimer);
      context_->cache->getReads(fetchStart, plusClamped(c, ra), rs_->readFlagMask, reads_);
    }
    ScopedTimer t(calcTimer);
    splitReads(h, owned, reads_);
  }

  Algo::Result* endShard() override {
    auto* result = new Result;
    // An engine without an output path has no writer; its result still carries the histograms. The
    // writer is closed before its data is taken.
    if (writer) {
      writer->close();
      result->path = shardPath_;
      result->data = writer->takeResultData();
    }
    result->readsHist = readsHist_;
    result->splicesHist = splicesHist_;
    return result;
  }

 private:
  // A piece ready for writing. The owned flag says whether splitReads() must delete the read
  // afterwards; the record is built early because the sort compares records.
  struct Out {
    Read* read;
    int32_t owned;
    std::unique_ptr<bam1_t> record;
  };

  // Splits the step's reads, then writes the sorted pieces that pass the start and end limits.
  // Owned pieces are deleted whether or not they were written.
  void splitReads(Locus h, Locus owned, const std::vector<Read*>& reads) {
    static TimerStats* const splitTimer = getTimerStats("splitReads");
    static TimerStats* const writeTimer = getTimerStats("write");
    Locus bound = h;
    if (hasInterval_ && h == intervalStart_) bound = previousEnd_;
    std::vector<Out> out;
    {
      ScopedTimer t(splitTimer);
      splitStep(h, owned, reads, out);
    }
    ScopedTimer t(writeTimer);
    for (Out& o : out) {
      const Read* r = o.read;
      if (r->pos >= bound && r->pos < owned && r->end >= h) {
        bam1_t& rec = *o.record;
        if (rec.mapq == rs_->mapqFrom) rec.mapq = static_cast<uint8_t>(rs_->mapqTo);
        writeRecord(rec);
      }
      if (o.owned) delete o.read;
    }
  }

  // Cuts the reads into pieces, lets the fixer work on them, and keeps in out those overlapping
  // [h, owned), converted to BAM records and sorted.
  void splitStep(Locus h, Locus owned, const std::vector<Read*>& reads, std::vector<Out>& out) {
    const int32_t ra = rs_->readahead;
    // Leaves room for c + ra in a signed 32-bit value, since the window ends are passed on as
    // int32_t: with readahead 300, c is at most 2147483347.
    const Locus c = std::min<Locus>(owned, static_cast<Locus>(INT32_MAX) - static_cast<Locus>(ra));
    const bool fix = !rs_->ignoreOverhang;
    // The fixer is handed a raw pointer into reference_, so that buffer must not be resized until
    // the step's pieces are done. The reset is repeated per step because the buffer's contents and
    // bounds change.
    fixer_.reset(rs_->overhangMaxBases, rs_->overhangMaxMismatches, reference_.data(), referenceStart_,
                 referenceEnd_);
    const int32_t w0 = static_cast<int32_t>(minusClamped(h, ra)), w1 = static_cast<int32_t>(plusClamped(c, ra));
    std::deque<SplitPiece> queue;
    for (Read* r : reads) splitAtSplices(r, queue, w0, w1, fix ? &fixer_ : nullptr);
    // Counted before the pending pieces are moved to the queue and cleared. With overhang fixing
    // off, the step is still counted, under key 0.
    ++readsHist_[fix ? static_cast<int32_t>(fixer_.pending.size()) : 0];
    ++splicesHist_[fix ? static_cast<int32_t>(fixer_.spliceCount()) : 0];
    if (fix) {
      for (SplitPiece& p : fixer_.pending) queue.push_back(p);
      fixer_.pending.clear();
    }
    for (SplitPiece& p : queue) {
      // A piece may hold no read after finalizing, hence the null check before its position is
      // used.
      p.finalize();
      if (!p.read) continue;
      // An alignment of zero length is treated as one base long, so a read with pos = end = 500
      // covers [500, 501) and can still overlap the range.
      const Locus rs = p.read->pos, re = std::max(p.read->end, p.read->pos + 1);
      if (rs < owned && re > h) {
        Out o{p.read, p.owned, std::make_unique<bam1_t>()};
        p.read->toBam(*o.record);
        out.push_back(std::move(o));
      } else if (p.owned) {
        // Pieces outside the range never reach out, so an owned one has to be freed here; the
        // others are freed by splitReads() after writing.
        delete p.read;
      }
    }
    // A later exon piece of one read can start beyond the next read, so the pieces need sorting
    // again. The stable sort keeps records that compare equal in queue order.
    std::stable_sort(out.begin(), out.end(), [](const Out& a, const Out& b) {
      return bam_compare_records(a.record.get(), b.record.get(), 4, nullptr, nullptr, false, 0) < 0;
    });
  }

  RNASplitReadsAtJunction* rs_;
  // The reads are fetched from the cache and are not deleted here; only pieces marked as owned
  // are.
  std::vector<Read*> reads_;
  // Upper-cased bases of [referenceStart_, referenceEnd_), refilled by each step that gets as far
  // as fetching.
  std::vector<char> reference_;
  int32_t referenceStart_ = 0, referenceEnd_ = 0;
  OverhangFixer fixer_;
  SpliceHistogram readsHist_, splicesHist_;
};

// Each engine gets a writer of its own, so engines share no output stream; an empty output path
// leaves the writer null, which endShard() checks for.
Algo::Engine* RNASplitReadsAtJunction::createEngine(RunContext* walkerContext, int algoIndex) {
  auto* e = new Engine(walkerContext, this);
  if (!outputPath.empty())
    e->writer.reset(ReadWriter::create(outputPath, walkerContext->reference, writerOptions, outputFormat));
  return e;
}

namespace {
// Nothing refers to this object by name: constructing it at program start is what registers the
// algorithm.
[[maybe_unused]] TemplateAlgoBuilder<RNASplitReadsAtJunction> registration("RNASplitReadsAtJunction",
                                                                           "RNASplitReadsAtJunction");
}

}  // namespace galvorin
