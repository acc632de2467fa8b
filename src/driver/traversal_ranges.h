// The traversal ranges of a run: what the driver hands the shard scheduler.
//
// Without intervals every contig of the contig list is one range [0, length), in list
// order. With intervals each interval on a listed contig is one range, clamped to the
// contig; intervals on contigs not in the list are reported and dropped, and the
// unplaced-read pseudo-contig "NO_COOR" is visited only when it is itself an interval
// contig. With a shard set (a job split over machines) every range is intersected with
// the shard regions of its contig; pieces of one interval keep the interval's
// position as their merge index, so they merge as one group.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "readdata/reference/interval.h"
#include "readdata/reference/locus.h"

namespace galvorin {

struct TraversalRanges {
  std::vector<Shard> ranges;
  // Bases covered by the ranges (after any shard intersection).
  int64_t bases = 0;
  // Intervals before the shard intersection (the "contig:" report line).
  size_t intervalCount = 0;
  // Intervals that the ranges point at, for whole-contig ranges and clamped ones.
  std::deque<Interval> storage;
};

// `contigs` is the run's contig list ("NO_COOR" with length 0 last when unplaced
// reads are visited); `intervals` the per-contig --interval ranges (null or empty:
// whole contigs); `shards` the normalized --shard set (null: no shard intersection).
// Shard and interval contig names point at the contig list's names. Prints
// "Unknown contig %s, ignored\n" for interval contigs not in the list.
TraversalRanges buildTraversalRanges(const std::vector<Contig>& contigs, const LocusSet* intervals,
                                     const LocusSet* shards);

}  // namespace galvorin
