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
// exactly the caller's parameters.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/onco/somarix_active.h"
#include "algo/onco/somarix_options.h"
#include "algo/onco/somarix_region.h"
#include "base/error_catalog.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace {

using namespace somarix;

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
        if (!config_.inputs.normal_sample.empty() && sm == config_.inputs.normal_sample)
          samples_.normalIndex = rg.sampleIndex;
      }
    samples_.haveNormalSample = !config_.inputs.normal_sample.empty();
  }

  struct Record : Result {
    std::string bed, trace;
  };

  class RegionEngine : public Engine {
   public:
    RegionEngine(RunContext* ctx, SomarixRegions* algo)
        : Engine(ctx, algo), algo_(algo), param_(algo->config_.param), tracker_(50, 17.0, 1e-5) {}

    void beginShard() override {
      Engine::beginShard();
      const Shard& s = context_->shard;
      tracker_.reset(s.start);
      const auto w = engineWindow(s.start, s.end, contigLength());
      start = w.first;
      end = w.second;
      windowEnd_ = w.second;
      owner_.reset(s.start, s.end);
      depth_.reset(start, param_.resample_read_len);
      intervals_.clear();
      if (s.interval) intervals_.push_back(*s.interval);
      record_ = new Record;
    }
    void process(Locus from, Locus to) override {
      const Shard& s = context_->shard;
      for (const auto& r : detectionRanges(from, to, s.start, s.end, start, windowEnd_)) detect(r.first, r.second);
      regions();
    }
    Result* endShard() override {
      const Shard& s = context_->shard;
      const Locus cut = s.interval ? std::min(s.interval->end, tracker_.end()) : tracker_.end();
      tracker_.truncate(cut);
      regions();
      Record* r = record_;
      record_ = nullptr;
      return r;
    }

   private:
    Locus contigLength() const { return context_->contig ? context_->contig->length : context_->shard.end; }

    void detect(Locus first, Locus last) {
      if (!context_->reference || last <= first) return;
      ref_.resize(last - first);
      const int n = context_->reference->fetch(context_->shard.contig, first, last, ref_.data());
      if (n <= 0) return;
      std::list<Read*> reads;
      if (context_->cache) context_->cache->getReads(first, first + static_cast<Locus>(n), param_.read_mask, reads);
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
        std::fclose(trace);
        record_->trace.append(text, len);
        std::free(text);
      }
    }
    void regions() {
      const Locus next = processRegions(tracker_, context_->shard.contig, intervals_, 0, owner_,
                                        [this](const Interval& p) {
                                          record_->bed += std::string(p.contig) + "\t" + std::to_string(p.start) +
                                                          "\t" + std::to_string(p.end) + "\n";
                                          depth_.advance(p.end);
                                        });
      if (next > start) start = next;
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
    Record* record_ = nullptr;
  };

  Engine* createEngine(RunContext* walkerContext, int) override { return new RegionEngine(walkerContext, this); }
  void merge(const Shard&, Result* result, int) override {
    auto* r = static_cast<Record*>(result);
    bed_ += r->bed;
    trace_ += r->trace;
    delete r;
  }
  void finish() override {
    writeWhole(config_.output, bed_);
    if (!tracePath_.empty()) writeWhole(tracePath_, trace_);
  }

 private:
  SomarixConfig config_;
  DetectionSamples samples_;
  std::string tracePath_;
  std::string bed_, trace_;
};

TemplateAlgoBuilder<SomarixRegions> somarixRegionsBuilder("_SomarixRegions", "_test");

}  // namespace
}  // namespace galvorin
