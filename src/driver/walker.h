// Walker: one traversal worker, run as a pool task; Merger: the ordered hand-back of
// shard results to the algorithms, on a thread of its own.
//
// Per shard a walker calls, on each algorithm's engine in command-line order:
//
//   beginShard()                       read window := the shard (engines may widen it)
//   process(pos, pos + step) ...       placed shards, one call per step
//   processUnmapped() ...              the NO_COOR shard, one call per read batch
//   endShard() -> Result*              one result (or null) per algorithm
//
// Before each step the read cache (when there are inputs) drops the reads left of the
// smallest engine window start and loads reads up to the step end plus the engines'
// right margin, which is fixed at beginShard. The results go to the Sharder, from
// which the Merger takes them strictly in merge order, whatever order walkers finish
// in, and calls Algo::merge (which owns the result from then on).
//
// Ownership: a walker owns its engines, its read-cache clone and its reference reader
// for its own lifetime; it borrows the driver's contig list, parameters, algorithms,
// pool and Sharder, which must outlive it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "readdata/reference/interval.h"

namespace galvorin {

class Sharder;
struct DriverParams;
class thread_coop;

class Walker {
 public:
  // contigPosition: the position of a contig name in `contigs`, or -1.
  Walker(Sharder* sharder, const RunContext* driverContext, const std::vector<Contig>* contigs,
         std::function<int32_t(const char*)> contigPosition, const DriverParams* params,
         std::vector<Algo*> algorithms, thread_coop* pool, int index);

  // Walks shards until the Sharder has none left. Throws what the engines throw,
  // std::invalid_argument "No read input or reference file set" without a reference
  // or cache, std::runtime_error "Unknown contig <name>" for a shard on no known
  // contig.
  void operator()();

 private:
  Sharder* sharder_;
  const RunContext* driverContext_;
  const std::vector<Contig>* contigs_;
  std::function<int32_t(const char*)> contigPosition_;
  const DriverParams* params_;
  std::vector<Algo*> algorithms_;
  thread_coop* pool_;
  int index_;
};

class Merger {
 public:
  Merger(Sharder* sharder, std::vector<Algo*> algorithms);
  // Merges until the traversal is over. Throws what the algorithms' merge throws.
  void operator()();

 private:
  Sharder* sharder_;
  std::vector<Algo*> algorithms_;
};

}  // namespace galvorin
