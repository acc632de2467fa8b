// CNV's engine and per-shard result, shared by cnv.cpp (merge, createEngine) and
// cnv_engine.cpp (the counting). Not for other folders.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/cnv/cnv.h"

namespace galvorin {

class Read;

namespace cnv {

// Row -> one counter per sample column, for the rows a shard counted reads for; rows
// reach merge in ascending order.
using ShardCounts = std::map<int32_t, std::vector<int32_t>>;

class CNV::Result : public Algo::Result {
 public:
  explicit Result(ShardCounts counts) : counts_(std::move(counts)) {}
  const ShardCounts& counts() const { return counts_; }

 private:
  ShardCounts counts_;
};

inline const ShardCounts& resultCounts(const CNV::Result& r) { return r.counts(); }

// Per step: skips steps whose next target lies more than 1000 bases ahead, fetches
// the reads overlapping the step and counts each read that starts in the step once
// for every target its aligned span [pos, end) overlaps, in its sample's column.
// A cursor into the contig's targets only moves forward within a shard, so the search
// costs the targets passed, not the contig's target count.
class CNV::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, CNV* algo);
  void beginShard() override;
  void process(Locus from, Locus to) override;
  Algo::Result* endShard() override;

  // The counting of one step over reads in position order, apart from the read
  // source: reads that start before `from` are left to their own step.
  void countReads(const ContigTargets& targets, Locus from, const std::vector<Read*>& reads);
  // Moves the cursor to the first target ending after `from` (or the last target).
  void placeCursor(const ContigTargets& targets, Locus from);
  uint32_t cursor() const { return cursor_; }
  const ShardCounts& counts() const { return counts_; }

 private:
  // The column of a read's sample; 0 for a name the sample index lacks.
  int32_t columnOf(const Read& read);

  CNV* cnv_;
  ShardCounts counts_;
  int32_t sampleCount_;
  uint32_t cursor_ = 0;
  const char* contig_ = nullptr;
  std::vector<char> refBuffer_;
  std::vector<Read*> reads_;
  // Read-group index of the merged header -> sample column, from the sample index.
  std::vector<int32_t> columnOfReadGroup_;
  // The last row counted, so runs of reads on one target skip the map search.
  int32_t lastRow_ = -1;
  std::vector<int32_t>* lastCounters_ = nullptr;
};

}  // namespace cnv
}  // namespace galvorin
