// CNV's per-walker counting (see cnv_internal.h).
#include <cstring>

#include "algo/cnv/cnv_internal.h"
#include "base/timers.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace cnv {

// The int argument is ignored, and every engine keeps a pointer back to this CNV for its target
// lists, sample index and read flags.
Algo::Engine* CNV::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

// Builds a table indexed by read-group index. A null header gives an empty table, which columnOf
// answers with column 0, the same column a read group without a known sample gets.
std::vector<int32_t> columnsOfReadGroups(const MergedBamHeader* header, const std::map<std::string, int32_t>& samples) {
  std::vector<int32_t> out;
  if (!header) return out;
  for (const ReadGroupRecord& rg : header->readGroups) {
    int32_t column = 0;
    if (rg.sample) {
      auto it = samples.find(rg.sample);
      if (it != samples.end()) column = it->second;
    }
    // Records may arrive with gaps or out of order, so the table grows on demand and unnamed slots
    // hold 0: indexes 0 and 2 give three slots, with slot 1 set to 0.
    if (out.size() <= static_cast<size_t>(rg.index)) out.resize(static_cast<size_t>(rg.index) + 1, 0);
    out[static_cast<size_t>(rg.index)] = column;
  }
  return out;
}

// A walker without a context or cache still gets a counter, with an empty read-group table.
CNV::Engine::Engine(RunContext* walkerContext, CNV* algo)
    : Algo::Engine(walkerContext, algo),
      cnv_(algo),
      counter_(static_cast<int32_t>(algo->sampleCount()),
               columnsOfReadGroups(walkerContext && walkerContext->cache ? walkerContext->cache->header() : nullptr,
                                   algo->sampleIndex())) {}

void CNV::Engine::beginShard() {
  Algo::Engine::beginShard();
  // The returned counts are dropped on purpose, so nothing left from an earlier shard reaches this
  // one's result.
  counter_.takeCounts();
  counter_.resetCursor();
  contig_ = nullptr;
}

// The bounds checks come before the lookup because a read may carry no read group, or one the
// table does not cover; both fall to column 0.
int32_t TargetCounter::columnOf(const Read& read) const {
  if (!read.readGroup || read.readGroup->index < 0 ||
      static_cast<size_t>(read.readGroup->index) >= columnOfReadGroup_.size())
    return 0;
  return columnOfReadGroup_[static_cast<size_t>(read.readGroup->index)];
}

// Needs at least one target, since size() - 1 would wrap on an empty list. Stopping at the last
// target keeps the cursor a valid index even when every target ends before the step.
void TargetCounter::placeCursor(const ContigTargets& ct, Locus from) {
  const uint32_t last = static_cast<uint32_t>(ct.targets.size() - 1);
  while (cursor_ < last && ct.targets[cursor_].end <= from) ++cursor_;
}

// For each read, walks targets from the cursor until one starts at or past the read's end. With
// targets [100, 200), [150, 300) and [250, 400), a read spanning [180, 250) counts for the first
// two and stops at the third.
void TargetCounter::countReads(const ContigTargets& ct, Locus from, const std::vector<Read*>& reads) {
  const std::vector<CnvTarget>& targets = ct.targets;
  const uint32_t last = static_cast<uint32_t>(targets.size() - 1);
  for (const Read* read : reads) {
    if (read->length == 0 || read->pos == read->end) continue;
    // The fetch returns reads overlapping the step, so one that began earlier shows up again here;
    // counting it would count it twice.
    if (read->pos < from) continue;
    const int32_t column = columnOf(*read);
    for (uint32_t i = cursor_; i <= last; ++i) {
      const CnvTarget& t = targets[i];
      if (t.start < read->end && t.end > read->pos) {
        const int32_t row = ct.rows[i] < 0 ? 0 : ct.rows[i];
        // Map nodes stay put when other rows are inserted, so the cached pointer remains valid
        // until takeCounts hands the map over and clears it.
        if (row != lastRow_) {
          auto it = counts_.find(row);
          if (it == counts_.end()) it = counts_.emplace(row, std::vector<int32_t>(static_cast<size_t>(sampleCount_), 0)).first;
          lastRow_ = row;
          lastCounters_ = &it->second;
        }
        if (column < sampleCount_) ++(*lastCounters_)[static_cast<size_t>(column)];
      } else if (t.start >= read->end) {
        // Relies on targets being sorted by start: no later one can overlap this read.
        break;
      }
      // Reads come in position order, so a target that ended before this read cannot meet a later
      // one.
      if (t.end < read->pos && cursor_ < last) ++cursor_;
    }
  }
}

void CNV::Engine::process(Locus from, Locus to) {
  static TimerStats* const refTimer = getTimerStats("fetch_ref");
  static TimerStats* const locationTimer = getTimerStats("initial_location");
  static TimerStats* const readsTimer = getTimerStats("fetch_reads");
  static TimerStats* const intervalTimer = getTimerStats("find_interval");
  // Reads that end in this step are done with: each read counts in its start's step.
  start = to;
  if (cnv_->noReadInput() || !context_->cache) return;
  const char* contig = context_->shard.contig;
  const ContigTargets* ct = cnv_->targetsOfContig(contig);
  if (!ct) return;
  int n = 0;
  {
    ScopedTimer t(refTimer);
    refBuffer_.resize(to > from ? to - from : 0);
    n = context_->reference ? context_->reference->fetch(contig, from, to, refBuffer_.data()) : -1;
  }
  // The number of bases fetched, not `to`, sets the step's end, so a fetch that fails or yields
  // nothing ends the step here.
  if (n <= 0) return;
  const Locus stepEnd = from + static_cast<Locus>(n);
  // Compares the names by text, as equal contigs may come with different pointers. A cursor from
  // another contig would index the wrong target list.
  if (!contig_ || std::strcmp(contig_, contig) != 0) {
    contig_ = contig;
    counter_.resetCursor();
  }
  {
    ScopedTimer t(locationTimer);
    counter_.placeCursor(*ct, from);
  }
  // The signed cast makes a target starting before stepEnd give a negative distance, not a huge
  // one. With stepEnd 3500, a target at 4500 is still processed and one at 4501 is skipped.
  if (static_cast<int32_t>(ct->targets[counter_.cursor()].start - stepEnd) > 1000) return;
  {
    ScopedTimer t(readsTimer);
    reads_.clear();
    context_->cache->getReads(from, stepEnd, cnv_->readFlagMask(), reads_);
  }
  ScopedTimer t(intervalTimer);
  counter_.countReads(*ct, from, reads_);
  reads_.clear();
}

Algo::Result* CNV::Engine::endShard() {
  ShardCounts counts = counter_.takeCounts();
  // A null result stands for a shard without counts.
  if (counts.empty()) return nullptr;
  return new CNV::Result(std::move(counts));
}

}  // namespace cnv
}  // namespace galvorin
