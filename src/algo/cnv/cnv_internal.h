// CNV's engine and per-shard result, shared by cnv.cpp (merge, createEngine) and
// cnv_engine.cpp (the counting). Not for other folders.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/cnv/cnv.h"
#include "readdata/reference/locus.h"

namespace galvorin {

class MergedBamHeader;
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

// The counting rule over one contig's targets: each read that starts at or after the
// step's first position counts once for every target its aligned span [pos, end)
// overlaps, in its sample's column; reads without bases or without a span count
// nowhere. A cursor into the targets only moves forward within a shard, so the search
// costs the targets passed, not the contig's target count.
class TargetCounter {
 public:
  // columnOfReadGroup: merged-header read-group index -> sample column.
  TargetCounter(int32_t sampleCount, std::vector<int32_t> columnOfReadGroup)
      : sampleCount_(sampleCount), columnOfReadGroup_(std::move(columnOfReadGroup)) {}
  // A new shard or contig: cursor back to the first target; counts kept.
  void resetCursor() {
    cursor_ = 0;
    lastRow_ = -1;
    lastCounters_ = nullptr;
  }
  // Moves the cursor to the first target ending after `from` (or the last target).
  void placeCursor(const ContigTargets& targets, Locus from);
  // The reads of one step in position order; those starting before `from` belong to
  // an earlier step.
  void countReads(const ContigTargets& targets, Locus from, const std::vector<Read*>& reads);
  uint32_t cursor() const { return cursor_; }
  // Hands the counts over and starts empty.
  ShardCounts takeCounts() {
    lastRow_ = -1;
    lastCounters_ = nullptr;
    ShardCounts out;
    out.swap(counts_);
    return out;
  }

 private:
  int32_t columnOf(const Read& read) const;

  int32_t sampleCount_;
  std::vector<int32_t> columnOfReadGroup_;
  ShardCounts counts_;
  uint32_t cursor_ = 0;
  // The last row counted, so runs of reads on one target skip the map search.
  int32_t lastRow_ = -1;
  std::vector<int32_t>* lastCounters_ = nullptr;
};

// Per step: skips steps whose next target lies more than 1000 bases ahead, fetches
// the reads overlapping the step and hands them to the counter.
class CNV::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, CNV* algo);
  void beginShard() override;
  void process(Locus from, Locus to) override;
  Algo::Result* endShard() override;

 private:
  CNV* cnv_;
  TargetCounter counter_;
  const char* contig_ = nullptr;
  std::vector<char> refBuffer_;
  std::vector<Read*> reads_;
};

// Read-group index of the merged header -> the sample index's column (0 for a name
// the index lacks).
std::vector<int32_t> columnsOfReadGroups(const MergedBamHeader* header, const std::map<std::string, int32_t>& samples);

}  // namespace cnv
}  // namespace galvorin
