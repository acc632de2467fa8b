/*
 * Turns the contig list, optional intervals and optional shard regions into the ordered ranges of
 * a run. Items are first laid out in contig-list order, and an item's position is the merge index
 * its ranges carry. Without shards each item gives one range; otherwise a second pass cuts items
 * against their contig's regions. Ranges point into the caller's interval set or the result's own
 * storage, so that set must outlive the result.
 */
#include "driver/traversal_ranges.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace galvorin {

TraversalRanges buildTraversalRanges(const std::vector<Contig>& contigs, const LocusSet* intervals,
                                     const LocusSet* shards) {
  TraversalRanges out;
  // The intervals in traversal order; their position is their merge index.
  struct Item {
    const char* contig;
    Locus start, end;
    const Interval* source;
  };
  std::vector<Item> items;

  if (!intervals || intervals->count() == 0) {
    items.reserve(contigs.size());
    for (const Contig& c : contigs) {
      // A deque leaves its elements in place as it grows at the end, so pointers to them stay
      // valid.
      out.storage.push_back(Interval{c.name, 0, c.length});
      items.push_back({c.name, 0, c.length, &out.storage.back()});
    }
  } else {
    std::set<std::string> used;
    for (const Contig& c : contigs) {
      const std::vector<Interval>* list = intervals->find(c.name);
      if (!list) continue;
      used.insert(c.name);
      for (const Interval& iv : *list) {
        // On a contig of length 1000, [900, 1200) becomes [900, 1000), and [1500, 1600) becomes
        // the empty [1000, 1000), which still takes a merge index.
        Locus s = std::min(iv.start, c.length);
        Locus e = std::min(iv.end, c.length);
        if (e < s) e = s;
        items.push_back({c.name, s, e, &iv});
      }
    }
    for (const auto& [name, list] : *intervals)
      if (!used.count(name)) fprintf(stderr, "Unknown contig %s, ignored\n", name.c_str());
  }
  out.intervalCount = items.size();

  auto addRange = [&out](const char* contig, Locus s, Locus e, int32_t index, const Interval* iv) {
    Shard r;
    r.contig = contig;
    r.start = s;
    r.end = e;
    r.index = index;
    r.seq = 0;
    r.interval = iv;
    out.ranges.push_back(r);
    if (s < e) out.bases += static_cast<int64_t>(e) - s;
  };

  if (!shards) {
    out.ranges.reserve(items.size());  // kept for the whole run: no growth slack
    for (size_t i = 0; i < items.size(); ++i)
      addRange(items[i].contig, items[i].start, items[i].end, static_cast<int32_t>(i), items[i].source);
    return out;
  }

  // Intervals come per contig in order; a cursor walks the contig's sorted shard
  // ranges and keeps a shard range that reaches past an interval for the next one.
  const std::vector<Interval>* cuts = nullptr;
  size_t cursor = 0;
  const char* current = nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    if (it.contig != current) {
      current = it.contig;
      cuts = shards->find(it.contig);
      cursor = 0;
    }
    if (!cuts) continue;
    const int32_t index = static_cast<int32_t>(i);
    // With length 0 the item is [0, 0), which the overlap test below would drop, so an empty range
    // is added directly.
    if (std::strcmp(it.contig, kNoCoor) == 0) {
      if (cursor < cuts->size()) {
        const Interval& sr = (*cuts)[cursor];
        Locus s = std::max(it.start, sr.start);
        Locus e = std::min(it.end, sr.end);
        addRange(it.contig, s, std::max(s, e), index, it.source);
      }
      continue;
    }
    while (cursor < cuts->size() && (*cuts)[cursor].end <= it.start) ++cursor;
    // For intervals [100, 200) and [300, 400) and region [150, 350), the first yields [150, 200)
    // and leaves the cursor in place; the second yields [300, 350). The cursor never moves back
    // within a contig, so its intervals must be ascending and disjoint.
    while (cursor < cuts->size() && (*cuts)[cursor].start < it.end) {
      const Interval& sr = (*cuts)[cursor];
      addRange(it.contig, std::max(it.start, sr.start), std::min(it.end, sr.end), index, it.source);
      if (sr.end > it.end) break;
      ++cursor;
    }
  }
  return out;
}

}  // namespace galvorin
