// The shard scheduler: cuts the traversal ranges into shards, hands them to the
// walkers, and carries the walker -> merger hand-off.
//
// Cutting. Shards are cut in one global order and numbered by `seq` in that order.
// Trailing "NO_COOR" ranges (unplaced unmapped reads, one empty shard each) are cut
// first so that their slow shard starts early, then the other ranges; they still merge
// last because results are merged in (index, seq) order and they carry the largest
// index.
//
//   ranges:  chr1 [0,2500)   chr2 [0,800)   NO_COOR [0,0)      shard size 1000
//   seq:     1    2    3     4              0
//            [0,1000) [1000,2000) [2000,2500)
//
// Queues. Each walker owns a queue, refilled one traversal group at a time (a run of
// consecutive shards bounded by a reference length and a contig count). A walker whose
// queue is empty and who finds nothing left to cut steals single shards from another
// queue by the inter-group (which queue) and intra-group (which shard) policies.
//
// Merge frontier. The frontier is the first shard, in merge order, that has not been
// completed; everything before it may be merged. A group is a run of ranges with one
// `index` (one range without --shard; every piece of one --interval with --shard). The
// frontier is named (group, seq), where a group is the position of its last range.
//
// Thread-safety: every member takes the scheduler mutex itself unless its name ends in
// "Locked" (called with the mutex held). Walkers and the merger share one Sharder.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "algo/algo.h"
#include "driver/driver_params.h"
#include "readdata/reference/locus.h"

namespace galvorin {

struct DriverParams;

// The scheduler's share of the driver options.
struct SchedulerConfig {
  int threads = 1;
  uint32_t shardSize = 1000000;
  std::vector<uint32_t> rangeShardSizes;  // per range, when not empty (0 counts as 1)
  // Per range, when not empty: its pieces (a range with none is cut by its size above);
  // past the last piece's end the range's size above holds.
  std::vector<std::vector<ShardPiece>> rangePieces;
  int32_t groupRefLen = 1000000;  // at least 1
  int32_t groupChrNum = 10;
  int interPolicy = 2;  // 0 least, 1 most, 2 random
  int intraPolicy = 1;  // 0 first, 1 last, 2 random
  uint32_t capacity = 1000000;               // completed results waiting for the merger
  int64_t memoryCapacity = 6442450944ll;     // their pending memory estimates, bytes
  int progress = 1;                          // 0 none, 1 five-percent lines, 2 per shard

  static SchedulerConfig fromParams(const DriverParams& p);
};

class ShardScheduler {
 public:
  explicit ShardScheduler(const SchedulerConfig& cfg);
  virtual ~ShardScheduler();
  ShardScheduler(const ShardScheduler&) = delete;
  ShardScheduler& operator=(const ShardScheduler&) = delete;

  // Gives walker `walker` its next shard; walker -1 means the globally earliest queued
  // shard. False when no shard is left anywhere.
  virtual bool next(Shard& out, int walker);

  // Clears `queue` and fills it with the next traversal group; false when nothing was
  // cut. Called with the mutex held.
  bool refillLocked(std::vector<Shard>& queue);

  const std::vector<std::vector<Shard>>& queuesLocked() const { return queues_; }
  std::mutex& mutex() { return mutex_; }

 protected:
  // Cuts the next shard in global order; false when the ranges are exhausted. Called
  // with the mutex held.
  virtual bool cutLocked(Shard& out) = 0;
  bool nextLocked(Shard& out, int walker);
  long drawRandom();

  std::mutex mutex_;
  std::vector<std::vector<Shard>> queues_;
  // Most shards a walker's group takes, whatever bases and contigs they cover.
  static constexpr size_t kGroupShards = 256;
  unsigned short random_[3];
  int32_t groupRefLen_;
  int32_t groupChrNum_;
  int interPolicy_;
  int intraPolicy_;
};

class Sharder : public ShardScheduler {
 public:
  using Results = std::vector<Algo::Result*>;

  // The ranges are taken over (a run of 10^6 contigs hands its list on, uncopied).
  Sharder(std::vector<Shard> ranges, const SchedulerConfig& cfg);
  Sharder(std::vector<Shard> ranges, const DriverParams& params);
  ~Sharder() override;

  // Serves walker -1 (the earliest shard) while at most one walker is active, so a
  // lone walker never runs ahead of the merger.
  bool next(Shard& out, int walker) override;

  // Per-shard statistics a walker hands over with its results.
  struct ShardCost {
    uint64_t userMicros = 0;
    uint64_t systemMicros = 0;
  };
  // The walker's hand-off: records the results and their memory, prints the progress
  // line when a five-percent step is crossed, moves the merge frontier, and waits while
  // this walker is too far ahead of the merger (back-pressure).
  void handOff(const Shard& shard, Results&& results, const ShardCost& cost);

  // The merger's side: blocks until shards before the frontier are complete and moves
  // them out in merge order into `out`, at most kMergeBatch at a time; false when the
  // traversal is over (everything cut, frontier done, nothing left). A shard whose
  // results are all null never enters the queue: its hand-off only marks it done.
  static constexpr size_t kMergeBatch = 1024;
  bool takeMergeable(std::vector<std::pair<Shard, Results>>& out);
  // After merging: the merged results' memory leaves the pending total, and waiting
  // walkers are woken once both caps are back at their release levels.
  void merged(int64_t memory);

  // Introspection, mostly for tests and reports.
  int32_t shardCount() const { return shardCount_; }
  int64_t totalBases() const { return totalBases_; }
  int activeWalkers() const { return active_.load(std::memory_order_relaxed); }
  int32_t frontierGroupLocked() const { return frontierGroup_; }
  int32_t frontierSeqLocked() const { return frontierSeq_; }
  size_t pendingResultsLocked() const { return queuedCount_; }
  int64_t pendingMemoryLocked() const { return pendingMemory_; }
  // Every shard cut and every group closed: what the cut order ends up being.
  bool cuttingDoneLocked() const { return cursor_ < 0; }

 protected:
  bool cutLocked(Shard& out) override;

 private:
  int32_t groupOf(const Shard& s) const { return groupTable_[s.index]; }
  // Frontier one step forward (the frontier shard is complete).
  void stepFrontierLocked();
  void advanceFrontierLocked();
  void printProgressLocked(const Shard& shard, int percent);

  // The shard size of range k.
  uint32_t shardSizeOf(int32_t k) const {
    const uint32_t s = static_cast<size_t>(k) < rangeShardSizes_.size() ? rangeShardSizes_[k] : shardSize_;
    return s ? s : 1;
  }
  // The shard size of range k at position p, and the end of the piece holding p (the
  // range's end without pieces); 64-bit so that a size near 2^32 cannot wrap.
  std::pair<uint64_t, uint64_t> cutAt(int32_t k, uint32_t p) const;

  std::vector<Shard> ranges_;
  uint32_t shardSize_;
  std::vector<uint32_t> rangeShardSizes_;
  std::vector<std::vector<ShardPiece>> rangePieces_;
  uint32_t capacity_;
  uint32_t capacityLimit_;
  int32_t capacityRelease_;
  int64_t totalBases_ = 0;
  int64_t doneBases_ = 0;
  int64_t pendingMemory_ = 0;
  int64_t memoryCapacity_;
  int64_t memoryLimit_;
  int64_t memoryRelease_;
  int32_t cursor_ = -1;
  int32_t deferredPassEnd_ = 0;
  int32_t passEnd_ = 0;
  int32_t openRange_ = -1;
  int32_t nextSeq_ = 0;
  uint32_t position_ = 0;
  int32_t shardCount_ = 0;
  int32_t frontierGroup_ = -1;
  int32_t frontierSeq_ = 0;
  struct Span {
    int32_t first = 0;
    int32_t end = -1;
  };
  std::vector<Span> spans_;
  std::vector<int32_t> groupTable_;
  // A completed shard waiting for the merger. The one result of a one-algorithm run is
  // held inline (`rest` null), so that 10^5 read-less scaffolds queued behind a slow
  // shard cost a slot each, not a tree node and a vector of their own.
  struct Queued {
    Shard shard;
    Algo::Result* first = nullptr;
    std::unique_ptr<Results> rest;  // every result, when there are not exactly one
  };
  std::deque<Queued> queued_;         // slots, reused through freeQueued_
  std::vector<uint32_t> freeQueued_;
  size_t queuedCount_ = 0;            // slots holding a shard (waiting or ready)
  // By seq: kNotDone, kDone (no results, or taken to ready_), or kSlot + its slot.
  static constexpr uint32_t kNotDone = 0, kDone = 1, kSlot = 2;
  std::vector<uint32_t> shardState_;
  // The slots the frontier has passed, in merge order: what the merger takes next.
  std::deque<uint32_t> ready_;
  uint32_t stateOf(int32_t seq) const {
    return seq >= 0 && static_cast<size_t>(seq) < shardState_.size() ? shardState_[static_cast<size_t>(seq)] : kNotDone;
  }
  std::condition_variable mergerWake_;
  std::condition_variable walkerWake_;
  std::atomic<int> active_;
  int64_t cpuUser_ = 0;
  int64_t cpuSystem_ = 0;
  double startTime_;
  int progress_;
};

// Writes one progress line: always to standard error, and to descriptor 0 only when it
// is a pipe or socket opened for writing (a monitoring parent); never into a terminal
// or a regular file that happens to be open there.
void writeProgressLine(const char* line);

// The finer cut of a run whose outputs do not depend on it. The genome gives fewer than
// twelve shards of `shardSize` per walker: the shards are cut finer (to about twelve per
// walker, at least about 100 kb): with 11 shards on 8 walkers the last 3 would run with
// 5 walkers idle, and with four per walker the last round still leaves most of them
// waiting for one.
//
// The genome counted is the part with reads (`reads`, per range: the stretches its
// inputs' indexes show records on; an empty list for the whole plan: unknown, every
// base may hold reads): stretches that every input's index shows without records are
// passed over in little time whatever their cut, so a long reference mostly without
// reads (decoys, a large contig nobody aligned to, a whole chromosome under a panel's
// few megabases) must not keep the few stretches with reads in shards too coarse for
// the walkers. Those stretches keep `shardSize` (fewer empty shards to hand out and
// merge): the plan then gives a size per range, and pieces for a range that holds both.
// Gaps between stretches shorter than the smallest fine shard count as holding reads.
// With no stretch holding reads anywhere, every range counts.
//
// A finer size is a whole number of the BAI's 16 KiB linear-index windows, so that the
// shards of a contig start on window edges (a stretch begins on a bin's edge). A walker
// that takes a shard whose neighbour another walker read seeks to the window's first
// overlapping read: at a window edge those are the reads the shard needs, elsewhere also
// every read of the window before the shard start, inflated and decoded only to be
// passed over (about 3 % more records at 8 walkers on 100 kb shards, and more CPU than
// one walker reading in order). The steps of a shard still start at its start; only
// the last one of a shard is short.
struct ShardPlan {
  uint32_t shardSize;
  std::vector<uint32_t> rangeShardSizes;  // empty: shardSize for every range
  std::vector<std::vector<ShardPiece>> rangePieces;  // empty: none for any range
};
using ReadStretches = std::vector<std::pair<uint32_t, uint32_t>>;  // sorted, disjoint [begin, end)
ShardPlan planFinerShards(const std::vector<Shard>& ranges, std::vector<ReadStretches> reads, uint32_t shardSize,
                          int threads);

}  // namespace galvorin
