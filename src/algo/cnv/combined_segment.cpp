/*
 * Builds genomic spans that tie together records from a copy-ratio and a SNP segmentation, joins
 * neighbouring spans and fits their bounds to the records. Construction fixes the span first, then
 * searches each segment's index range for the records belonging to it. Merging and tightening work
 * from those stored indexes, so they depend on the parents' lists keeping their order.
 */
#include "algo/cnv/combined_segment.h"

#include <algorithm>
#include <stdexcept>

#include "algo/cnv/segments.h"

namespace galvorin {
namespace cnv {

CombinedSegment::CombinedSegment(std::string name, uint32_t a, uint32_t b, const Segment* c, const Segment* s)
    : contig(std::move(name)), start(a), end(b), length(static_cast<int32_t>(b - a)) {
  // Both setters read start and end, so the span must be set before they run.
  setSnpRange(s);
  setTargetRange(c);
}

namespace {

// Walks the segment's index range over its parent's records in order: the first and
// one past the last index that `belongs` accepts, stopping at a record that starts at
// or after the span's end; (-1, -1, 0) when none does.
template <class Belongs>
void walkRange(const Segment& s, uint32_t spanEnd, Belongs belongs, int32_t& first, int32_t& last, int32_t& count) {
  // Both stay -1 unless a record is accepted, which is how callers tell an empty range.
  first = last = -1;
  count = 0;
  const auto& records = s.parent->targets();
  for (int32_t k = s.start; k < s.end; ++k) {
    // Stopping early is valid because records are in start order.
    if (records[k]->start >= spanEnd) break;
    if (!belongs(*records[k])) continue;
    if (first < 0) first = k;
    last = k + 1;
  }
  // The count covers the whole index range, rejected records in between included: accepting 4 and
  // 6 but not 5 gives [4, 7) and a count of 3.
  if (first >= 0) count = last - first;
}

}  // namespace

void CombinedSegment::setSnpRange(const Segment* s) {
  snpCount = 0;
  firstSnp = endSnp = -1;
  if (!s) return;
  // The parent is recorded even when no site falls in the span, so merge can still pick it up.
  snpParent = s->parent;
  walkRange(
      *s, end, [&](const CnvTarget& site) { return site.start >= start; }, firstSnp, endSnp, snpCount);
}

void CombinedSegment::setTargetRange(const Segment* c) {
  targetCount = 0;
  firstTarget = endTarget = -1;
  if (!c) return;
  copyRatioParent = c->parent;
  walkRange(
      *c, end, [&](const CnvTarget& t) { return t.end > start; }, firstTarget, endTarget, targetCount);
}

// Expects a to lie before b, as the result runs from a.start to b.end. One parent is kept per
// kind, so the indexes of both inputs must refer to the same lists.
CombinedSegment CombinedSegment::merge(const CombinedSegment& a, const CombinedSegment& b) {
  if (a.contig != b.contig) throw std::runtime_error("Cannot merge two segements on two contigs.");
  CombinedSegment m;
  m.contig = a.contig;
  m.start = a.start;
  m.end = b.end;
  m.length = static_cast<int32_t>(b.end - a.start);
  m.copyRatioParent = a.copyRatioParent ? a.copyRatioParent : b.copyRatioParent;
  m.snpParent = a.snpParent ? a.snpParent : b.snpParent;
  // Joins two index ranges, and records lying between them become part of the result: [3, 5) and
  // [7, 9) give [3, 9) with a count of 6. If one side is empty, the other is taken as is.
  auto join = [](int32_t aFirst, int32_t aEnd, int32_t aCount, int32_t bFirst, int32_t bEnd, int32_t bCount,
                 int32_t& first, int32_t& last, int32_t& count) {
    if (aCount > 0) {
      first = aFirst;
      if (bCount > 0) {
        last = bEnd;
        count = bEnd - aFirst;
      } else {
        last = aEnd;
        count = aCount;
      }
    } else {
      first = bFirst;
      last = bEnd;
      count = bCount;
    }
  };
  join(a.firstTarget, a.endTarget, a.targetCount, b.firstTarget, b.endTarget, b.targetCount, m.firstTarget, m.endTarget,
       m.targetCount);
  join(a.firstSnp, a.endSnp, a.snpCount, b.firstSnp, b.endSnp, b.snpCount, m.firstSnp, m.endSnp, m.snpCount);
  return m;
}

// A span without records stays unchanged, and one with sites alone takes its bounds from them.
// Otherwise targets trim first and sites widen after: [100, 500) with targets covering 150 to 400
// and a site at [450, 451) becomes [150, 451).
void CombinedSegment::tighten() {
  if (targetCount == 0 && snpCount == 0) return;
  if (targetCount == 0) {
    const auto& sites = snpParent->targets();
    start = sites[firstSnp]->start;
    end = sites[endSnp - 1]->end;
    return;
  }
  const auto& targets = copyRatioParent->targets();
  start = std::max(start, targets[firstTarget]->start);
  end = std::min(end, targets[endTarget - 1]->end);
  if (snpCount > 0) {
    const auto& sites = snpParent->targets();
    start = std::min(start, sites[firstSnp]->start);
    end = std::max(end, sites[endSnp - 1]->end);
  }
}

}  // namespace cnv
}  // namespace galvorin
