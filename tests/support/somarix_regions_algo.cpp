// "_SomarixRegions": the composite caller's active-locus detection and region cutting
// driven through the real traversal (shards, steps, read cache, reference), without the
// rest of the detector. It writes the region pieces each shard calls as BED lines, in
// merge order, so that tests can compare thread counts and shard splits; with
// --trace FILE it also writes the "At locus" lines of every detected locus.
//
//   driver -r ref.fa -i t.bam -i n.bam --algo _SomarixRegions --tumor_sample T
//          --normal_sample N [Somarix options] [--trace FILE] out.bed
//
// The Somarix options are read by the caller's own parser, so the detection runs with
// exactly the caller's parameters. With --bam_output each piece also goes through the
// region calling (assembly, trimming, likelihoods, realignment) into the haplotype BAM;
// the per-event caller is not there, so nothing else is written. The likelihood model
// here is the germline haplotype one with the caller's PCR indel model.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/somatic/composite/somarix_active.h"
#include "algo/somatic/composite/somarix_options.h"
#include "algo/somatic/composite/somarix_region.h"
#include "algo/vcall/hap_bam_writer.h"
#include "base/run_files.h"
#include "base/timers.h"
#include "readdata/bam/output_bam_header.h"
#include "base/error_catalog.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace {

using namespace somarix;

// The stream is closed before the write result is judged, so a short write still releases it. The
// close counts as well, because buffered data may fail to reach the disk only then.
void writeWhole(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error(formatError("Failed to open file %s: %s\n", path.c_str(), std::strerror(errno)));
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error(formatError("Failed to write %s\n", path.c_str()));
}

class SomarixRegions : public Algo {
 public:
  SomarixRegions(RunContext* ctx, int argc, char** argv) : Algo(ctx, argc, argv) {
    addSupportedMode(kModeShardedTraversal);
    if (helpMode()) return;
    // The trace option and its value are taken out here because the caller's own parser gets all
    // the remaining arguments. A final --trace with nothing after it stays in the list and goes to
    // that parser.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
      if (std::strcmp(argv[i], "--trace") == 0 && i + 1 < argc) {
        tracePath_ = argv[++i];
        continue;
      }
      rest.push_back(argv[i]);
    }
    config_ = parseSomarixCommandLine(ctx, static_cast<int>(rest.size()), rest.data(), nullptr);
    const MergedBamHeader* h = ctx->cache ? ctx->cache->header() : nullptr;
    if (h)
      for (const ReadGroupRecord& rg : h->readGroups) {
        const std::string sm = rg.sample ? rg.sample : "";
        if (sm == config_.inputs.tumor_sample) samples_.tumorIndex = rg.sampleIndex;
        // A read group without a sample is compared as "", so an unset normal name has to be ruled
        // out first or it would match such a group.
        if (!config_.inputs.normal_sample.empty() && sm == config_.inputs.normal_sample)
          samples_.normalIndex = rg.sampleIndex;
      }
    // This follows the option alone, whether or not a read group carried that name.
    samples_.haveNormalSample = !config_.inputs.normal_sample.empty();
    hmm_ = std::make_unique<PairHMM>(PairHMM::haplo(config_.param.pcr_indel_model));
    // The writer is built from the merged header, so without a read cache there is no haplotype
    // BAM even when the option is given.
    if (!config_.inputs.bam_output.empty() && h) {
      OutputBamHeader record(h);
      hapBam_ = std::make_unique<HapBamWriter>(*h, record, WriterOptions());
      declareOutput(config_.inputs.bam_output);
      declareOutput(config_.inputs.bam_output + ".bai");
    }
  }
  void prepare() override {
    Algo::prepare();
    if (hapBam_) hapBam_->openOutput(config_.inputs.bam_output);
  }

  // Carries one shard's output from its engine to merge, which takes ownership and deletes it.
  // bamTemp stays empty when no haplotype BAM is written.
  struct Record : Result {
    std::string bed, trace, bamTemp;
  };

  class RegionEngine : public Engine {
   public:
    // Every engine works on its own copy of the writer: beginShard opens that copy on a file for
    // the shard, while the algo's writer holds the final BAM.
    RegionEngine(RunContext* ctx, SomarixRegions* algo)
        : Engine(ctx, algo), algo_(algo), param_(algo->config_.param), tracker_(50, 17.0, 1e-5) {
      if (algo->hapBam_) hapBam_ = std::make_unique<HapBamWriter>(*algo->hapBam_);
    }

    // Sets up all per-shard state. The detection window may begin before the shard, while owner_
    // gets the shard's own bounds, so the two ranges must not be mixed up.
    void beginShard() override {
      Engine::beginShard();
      const Shard& s = context_->shard;
      // Detection from well before the shard start, as the caller's engine does.
      const Locus intervalStart = s.interval ? s.interval->start : s.start;
      tracker_.reset(intervalStart);
      const auto w = engineWindow(somatic::lookbackStart(s.start, intervalStart), s.end, contigLength());
      start = w.first;
      end = w.second;
      windowEnd_ = w.second;
      owner_.reset(s.start, s.end);
      depth_.reset(start, param_.resample_read_len);
      intervals_.clear();
      // The list holds one interval at most, which is why detect and regions both pass 0 as the
      // current interval.
      if (s.interval) intervals_.push_back(*s.interval);
      record_ = new Record;
      if (hapBam_) {
        const std::string& out = algo_->config_.inputs.bam_output;
        // The temporary file goes beside the final BAM, and the shard number keeps the shards
        // apart. For "/out/h.bam" and shard 3 the directory is "/out" and the name starts from
        // "/out/h.bam_3"; a bare "h.bam" uses ".".
        const size_t slash = out.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : out.substr(0, slash);
        record_->bamTemp = Algo::tempfile(dir, out + "_" + std::to_string(s.seq), 0);
        hapBam_->open(record_->bamTemp);
      }
    }
    // Detection feeds tracker_ and depth_ for the new ranges first; regions() then handles what
    // the tracker can give, so a piece may come out in a later step than the one that detected it.
    void process(Locus from, Locus to) override {
      const Shard& s = context_->shard;
      for (const auto& r : detectionRanges(from, to, s.start, s.end, start, windowEnd_)) detect(r.first, r.second);
      regions();
    }
    Result* endShard() override {
      const Shard& s = context_->shard;
      // Activity found beyond the interval must not become a region, so the tracker is cut before
      // the last regions() call. With the tracker at 1200 and the interval ending at 1000 the cut
      // is 1000.
      const Locus cut = s.interval ? std::min(s.interval->end, tracker_.end()) : tracker_.end();
      tracker_.truncate(cut);
      regions();
      // The shard's BAM has to be closed before the record is handed over, since merge reads that
      // file by name.
      if (hapBam_ && hapBam_->isOpen()) hapBam_->close();
      Record* r = record_;
      record_ = nullptr;
      return r;
    }

   private:
    Locus contigLength() const { return context_->contig ? context_->contig->length : context_->shard.end; }

    // Runs the detector over [first, last), cut down to the n bases the reference returned. Reads
    // are fetched for the same shortened range, so bases, reads and debug flags all cover the same
    // positions.
    void detect(Locus first, Locus last) {
      if (!context_->reference || last <= first) return;
      int n = 0;
      {
        // A function-level static is looked up once, and its initialisation is thread-safe, so
        // engines on several threads can share the entry.
        static TimerStats* const fetchRef = getTimerStats("fetch_ref");
        ScopedTimer t(fetchRef);
        ref_.resize(last - first);
        n = context_->reference->fetch(context_->shard.contig, first, last, ref_.data());
      }
      if (n <= 0) return;
      std::list<Read*> reads;
      {
        static TimerStats* const fetch = getTimerStats("fetch");
        ScopedTimer t(fetch);
        if (context_->cache) context_->cache->getReads(first, first + static_cast<Locus>(n), param_.read_mask, reads);
      }
      DetectionRange r;
      r.contig = context_->shard.contig;
      r.first = first;
      r.ref = ref_.data();
      r.n = static_cast<size_t>(n);
      r.reads = &reads;
      r.intervals = &intervals_;
      r.currentInterval = 0;
      char* text = nullptr;
      size_t len = 0;
      std::FILE* trace = nullptr;
      if (!algo_->tracePath_.empty()) {
        r.rangeDebug = 0x40;
        r.locusDebug.assign(r.n, 0x40);
        trace = open_memstream(&text, &len);
      }
      detectRange(detector_, param_, algo_->samples_, r, tracker_, depth_, trace);
      if (trace) {
        // The memory stream sets text and len reliably only once it is flushed or closed, so the
        // append must follow fclose. The buffer then belongs to this function and has to be freed.
        std::fclose(trace);
        record_->trace.append(text, len);
        std::free(text);
      }
    }
    void regions() {
      const Locus next = processRegions(tracker_, context_->shard.contig, intervals_, 0, owner_,
                                        [this](const Interval& p) {
                                          // Piece coordinates are zero-based with an exclusive
                                          // end, as BED wants, so they are written unchanged:
                                          // start 99 and end 200 cover 101 bases.
                                          record_->bed += std::string(p.contig) + "\t" + std::to_string(p.start) +
                                                          "\t" + std::to_string(p.end) + "\n";
                                          callPiece(p);
                                        });
      // start only moves forward within a shard; process passes it to detectionRanges on the next
      // step.
      if (next > start) start = next;
    }

    void callPiece(const Interval& p) {
      RegionPiece in;
      in.piece = p;
      in.fetch = fetchInterval(p, contigLength());
      // The depth has to be read before advance moves the window past the piece, and the last base
      // is p.end - 1. Both calls precede the writer check so that depth_ moves on in the same way
      // with and without a BAM.
      const int minDepth = depth_.minWindowMean(p.start, p.end - 1);
      depth_.advance(p.end);
      if (!hapBam_) return;
      // Bases the fetch doesn't fill stay 'N', but refLength counts just the n bases obtained, or
      // 0 on failure.
      pieceRef_.assign(in.fetch.end - in.fetch.start, 'N');
      int n = context_->reference ? context_->reference->fetch(p.contig, in.fetch.start, in.fetch.end, pieceRef_.data())
                                  : 0;
      std::list<Read*> reads;
      if (n > 0 && context_->cache)
        context_->cache->getReads(in.fetch.start, in.fetch.start + static_cast<Locus>(n), param_.read_mask, reads);
      in.ref = pieceRef_.data();
      in.refLength = n > 0 ? static_cast<size_t>(n) : 0;
      in.reads = &reads;
      in.minDepth = minDepth;
      // The settings hold borrowed pointers to members of this engine and of the algo and serve
      // this one call. The PairHMM is the algo's single object, shared by all engines.
      RegionSettings st;
      st.param = &param_;
      st.hmm = algo_->hmm_.get();
      st.pool = context_->pool;
      st.rule.synMode = algo_->config_.param.syn_mode;
      st.rule.tumorIndex = algo_->samples_.tumorIndex;
      st.rule.normalIndex = algo_->samples_.normalIndex;
      st.rule.minMapQual = param_.min_map_qual;
      st.hapBam = hapBam_.get();
      callRegionPiece(st, in, RegionHooks());
    }

    SomarixRegions* algo_;
    DAdavoziruruRazoBase::Param param_;
    ActiveRegionTracker tracker_;
    PositionWindow depth_;
    ActiveLocusDetector detector_;
    PieceOwnership owner_;
    std::vector<Interval> intervals_;
    std::vector<char> ref_;
    Locus windowEnd_ = 0;
    // Set between beginShard and endShard and null otherwise; endShard gives the object away.
    Record* record_ = nullptr;
    std::unique_ptr<HapBamWriter> hapBam_;
    std::vector<char> pieceRef_;
  };

  Engine* createEngine(RunContext* walkerContext, int) override { return new RegionEngine(walkerContext, this); }
  // Appends the shard's text in the order in which merge is called, so no sorting follows. The
  // shard's BAM is joined to the final one in that same order.
  void merge(const Shard&, Result* result, int) override {
    auto* r = static_cast<Record*>(result);
    bed_ += r->bed;
    trace_ += r->trace;
    if (hapBam_ && hapBam_->isOpen() && !r->bamTemp.empty()) {
      hapBam_->merge(r->bamTemp);
      forgetRunFile(r->bamTemp);
    }
    delete r;
  }
  // The BAM is committed last, so a failure to write the BED or trace file throws before the BAM
  // is put in place.
  void finish() override {
    writeWhole(config_.output, bed_);
    if (!tracePath_.empty()) writeWhole(tracePath_, trace_);
    if (hapBam_ && hapBam_->isOpen()) hapBam_->commitOutput();
  }

 private:
  SomarixConfig config_;
  DetectionSamples samples_;
  std::string tracePath_;
  std::string bed_, trace_;
  std::unique_ptr<PairHMM> hmm_;
  std::unique_ptr<HapBamWriter> hapBam_;
};

TemplateAlgoBuilder<SomarixRegions> somarixRegionsBuilder("_SomarixRegions", "_test");

}  // namespace
}  // namespace galvorin
