#include "driver/walker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/coop.h"
#include "base/error_catalog.h"
#include "base/timers.h"
#include "driver/driver_params.h"
#include "driver/sharder.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace {

constexpr int kUnmappedBatch = 100000;

// Reads handed out so far; a reference-only walk has none.
uint64_t processedCount(const ReadCache* cache) {
  return cache ? static_cast<uint64_t>(cache->processedCount()) : 0;
}

}  // namespace

Walker::Walker(Sharder* sharder, const RunContext* driverContext, const std::vector<Contig>* contigs,
               std::function<int32_t(const char*)> contigPosition, const DriverParams* params,
               std::vector<Algo*> algorithms, thread_coop* pool, int index)
    : sharder_(sharder),
      driverContext_(driverContext),
      contigs_(contigs),
      contigPosition_(std::move(contigPosition)),
      params_(params),
      algorithms_(std::move(algorithms)),
      pool_(pool),
      index_(index) {}

void Walker::operator()() {
  static TimerStats* const advanceTimer = getTimerStats("advance");
  static TimerStats* const noCoorTimer = getTimerStats("exec_no_coor");

  // Private reader and cache clone: walkers share no mutable reading state.
  std::unique_ptr<FAHandle> reference;
  // The CRAM reference cache of the private copy goes once the readers using it are
  // gone (ownCache is destroyed first) and before the copy: a later copy at the same
  // address must not find a cache of this one.
  struct DropCramCache {
    std::unique_ptr<FAHandle>& ref;
    ~DropCramCache() {
      if (ref) dropCramReference(ref.get());
    }
  } dropCramCache{reference};
  std::unique_ptr<ReadCache> ownCache;
  if (driverContext_->reference) reference = std::make_unique<FAHandle>(*driverContext_->reference);
  if (driverContext_->cache) ownCache.reset(driverContext_->cache->clone(reference.get()));
  ReadCache* const cache = ownCache.get();
  // A reference-only run walks without reads; a failed clone must not silently walk
  // an input without its reads either.
  if (!cache && (driverContext_->cache || !reference))
    throw std::invalid_argument(formatError("No read input or reference file set"));

  RunContext ctx;
  ctx.mode = driverContext_->mode;
  ctx.reference = reference.get();
  ctx.cache = cache;
  ctx.intervals = driverContext_->intervals;
  ctx.cmdline = driverContext_->cmdline;
  ctx.temp_dir = driverContext_->temp_dir;
  ctx.pool = pool_;

  const size_t nalgo = algorithms_.size();
  std::vector<Algo::Engine*> engines(nalgo, nullptr);
  // Engines go back to their algorithms however the walk ends.
  struct EngineOwner {
    std::vector<Algo*>& algos;
    std::vector<Algo::Engine*>& engines;
    ~EngineOwner() {
      for (size_t i = 0; i < engines.size(); ++i)
        if (engines[i]) algos[i]->releaseEngine(engines[i], static_cast<int>(i));
    }
  } engineOwner{algorithms_, engines};
  for (size_t i = 0; i < nalgo; ++i) engines[i] = algorithms_[i]->createEngine(&ctx, static_cast<int>(i));

  const uint32_t step = params_->stepSize ? params_->stepSize : 1;
  const int progress = params_->progress;
  uint64_t processedBefore = processedCount(cache);

  for (;;) {
    if (!sharder_->next(ctx.shard, index_)) break;
    const Shard& shard = ctx.shard;
    TimerStats shardCost;
    ScopedTimer shardTimer(&shardCost);
    const bool unmapped = std::strcmp(shard.contig, kNoCoor) == 0;
    const double began = progress >= 2 ? wallSeconds() : 0;

    const Contig* contig = cache ? cache->setContig(shard.contig) : nullptr;
    if (!contig) {
      const int32_t k = contigPosition_(shard.contig);
      if (k < 0 || static_cast<size_t>(k) >= contigs_->size())
        throw std::runtime_error(formatError("Unknown contig %s", shard.contig));
      contig = &(*contigs_)[static_cast<size_t>(k)];
    }
    ctx.contig = contig;

    for (Algo::Engine* e : engines) e->beginShard();
    Locus lo = shard.end, hi = shard.end;
    for (Algo::Engine* e : engines) {
      lo = std::min(lo, e->start);
      hi = std::max(hi, e->end);
    }

    if (!unmapped) {
      lo = std::max(lo, contig->start);
      // How far past each step the engines read, taken before the contig end clamps it:
      // in a contig's last shard the steps before the end still need that look-ahead.
      const uint64_t margin = hi > shard.end ? hi - shard.end : 0;
      bool quietFill = false;
      // 64-bit positions: a step near 2^32 must end the loop, not wrap.
      for (uint64_t pos = shard.start; pos < shard.end; pos += step) {
        const Locus from = static_cast<Locus>(pos);
        const Locus to = static_cast<Locus>(std::min<uint64_t>(pos + step, shard.end));
        // Without a cache the timed section would be empty and the two clock samples
        // would be most of a reference-only walk's cost, so only cache work is timed.
        if (cache) {
          const Locus fillEnd = static_cast<Locus>(std::min<uint64_t>(static_cast<uint64_t>(to) + margin, contig->length));
          const uint64_t loaded = processedCount(cache);
          if (quietFill) {
            // After a step that loaded nothing (reference without reads: every step)
            // the fill is most likely an index look-up again, shorter than the two
            // reads of the thread's CPU time that a ScopedTimer takes.
            ComputeTimer t(advanceTimer);
            if (lo < fillEnd) cache->advance(lo, fillEnd);
          } else {
            ScopedTimer t(advanceTimer);
            if (lo < fillEnd) cache->advance(lo, fillEnd);
          }
          quietFill = processedCount(cache) == loaded;
        }
        lo = to;
        for (Algo::Engine* e : engines) {
          e->process(from, to);
          lo = std::min(lo, e->start);
        }
      }
    } else if (cache) {
      ScopedTimer t(noCoorTimer);
      while (cache->fillUnmapped(kUnmappedBatch) > 0)
        for (Algo::Engine* e : engines) e->processUnmapped();
    }

    Sharder::Results results;
    results.reserve(nalgo);
    for (Algo::Engine* e : engines) results.push_back(e->endShard());
    shardTimer.stop();

    const uint64_t processed = processedCount(cache);
    if (progress >= 2) {
      const double secs = wallSeconds() - began;
      const int mem = static_cast<int>(peakMemoryBytes() >> 20);
      if (params_->showReadCount)
        fprintf(stderr, "%d: %s:%u-%u finished in %.3f s, %ld reads, mem = %dM\n", shard.seq, shard.contig,
                shard.start, shard.end, secs, static_cast<long>(processed - processedBefore), mem);
      else
        fprintf(stderr, "%d: %s:%u-%u finished in %.3f s, mem = %dM\n", shard.seq, shard.contig, shard.start,
                shard.end, secs, mem);
    }

    Sharder::ShardCost cost;
    cost.userMicros = shardCost.user.load();
    cost.systemMicros = shardCost.system.load();
    sharder_->handOff(shard, std::move(results), cost);
    // One queued task at most: every writer compresses what nobody has claimed, so
    // draining the queue here would only delay this walker's next shard.
    pool_->help_one();
    processedBefore = processedCount(cache);
  }
}

Merger::Merger(Sharder* sharder, std::vector<Algo*> algorithms)
    : sharder_(sharder), algorithms_(std::move(algorithms)) {}

void Merger::operator()() {
  std::vector<std::pair<Shard, Sharder::Results>> batch;
  while (sharder_->takeMergeable(batch)) {
    for (auto& [shard, results] : batch) {
      int64_t memory = 0;
      for (Algo::Result* r : results)
        if (r) memory += static_cast<int64_t>(r->memoryEstimate());
      for (size_t i = 0; i < results.size() && i < algorithms_.size(); ++i) {
        Algo::Result* r = results[i];
        results[i] = nullptr;
        if (r) algorithms_[i]->merge(shard, r, static_cast<int>(i));
      }
      sharder_->merged(memory);
    }
  }
}

}  // namespace galvorin
