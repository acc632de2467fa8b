// The unit of traversal work and the record of the traversal ranges.
#pragma once

#include <cstdint>

namespace galvorin {

// A 0-based position within a contig.
using Locus = uint32_t;

struct Interval;

// One shard (or one traversal range before cutting). Coordinates are 0-based and
// half-open: [start, end). Equal `contig` pointers mean the same contig.
struct Shard {
  const char* contig = nullptr;
  uint32_t start = 0;
  uint32_t end = 0;
  // Merge group: shards with one index are merged as one group.
  int32_t index = 0;
  // Cut order, from 0; not set in traversal ranges.
  int32_t seq = 0;
  // The interval the range was cut from (not owned).
  const Interval* interval = nullptr;
};

}  // namespace galvorin
