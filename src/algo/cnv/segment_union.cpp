/*
 * Joins two segmentations by sweeping over their sorted bounds, then folds weak spans into a
 * neighbour. addBreakpoints turns each segmentation into points, and unionSegments walks
 * neighbouring points while remembering which copy-ratio and SNP segment is in force, making one
 * CombinedSegment per covered stretch. Both merging loops rank the two neighbours with
 * neighbourScores and let toLeft choose. They edit the vector in place, so the index moves only
 * when a span is kept or a left merge shifts it.
 */
#include "algo/cnv/segment_union.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>

#include "algo/cnv/segments.h"

namespace galvorin {
namespace cnv {

namespace {

SiteEvidence evidenceOf(const AllelicFraction& af, const CombinedSegment& s) {
  SiteEvidence e;
  // Empty evidence makes siteScores answer (-1, -1).
  if (s.snpCount <= 0) return e;
  for (int32_t i = s.firstSnp; i < s.endSnp; ++i) {
    const HetSite& site = af.sites()[static_cast<size_t>(i)];
    // The cast comes before the sum, so the counts are added as doubles. A total of zero is
    // refused because the fraction below would be 0/0.
    const double n = static_cast<double>(site.altCount) + site.refCount;
    if (n == 0) throw std::runtime_error("Failed to estimate Alt allele fraction.");
    e.altFractions.push_back(site.altCount / n);
    e.inverseFractions.push_back(1 / af.siteFractionCache[static_cast<size_t>(i)]);
  }
  return e;
}

std::vector<double> targetValues(const CombinedSegment& s) {
  std::vector<double> v;
  if (s.targetCount <= 0 || !s.copyRatioParent) return v;
  const double* signal = s.copyRatioParent->signal();
  for (int32_t i = s.firstTarget; i < s.endTarget; ++i) v.push_back(signal[i]);
  return v;
}

// The separators matter: without them 1 and 23 would give the same key as 12 and 3.
std::string keyOf(const std::string& contig, uint32_t start, uint32_t end) {
  return contig + ":" + std::to_string(start) + ":" + std::to_string(end);
}

// Left when the left score is higher, right when the right one is, else the coin.
bool toLeft(AllelicFraction& af, const ScorePair& s) {
  // NaN scores fail both comparisons and also end at the coin.
  if (s.first > s.second) return true;
  if (s.second > s.first) return false;
  return af.coin();
}

void list(const char* title, const std::vector<CombinedSegment>& spans) {
  std::fprintf(stderr, "%s", title);
  for (size_t i = 0; i < spans.size(); ++i)
    std::fprintf(stderr, "%u: %s %u -> %u\n", static_cast<unsigned>(i + 1), spans[i].contig.c_str(), spans[i].start,
                 spans[i].end);
}

struct Breakpoint {
  std::string contig;
  uint32_t position = 0;
  int kind = 0;  // 0 copy ratio, 1 SNP
  bool isStart = false;
  // The segment in force from this position on; null where one ends with no direct successor.
  const Segment* segment = nullptr;
};

void addBreakpoints(const Segments& set, int kind, std::vector<Breakpoint>& out, std::set<std::string>* keys) {
  std::string previous;
  const std::vector<const CnvTarget*>& targets = set.targets();
  for (const auto& q : set.segments()) {
    if (q->start < 0 || q->end <= q->start) continue;
    const uint32_t start = targets[static_cast<size_t>(q->start)]->start;
    const uint32_t end = targets[static_cast<size_t>(q->end - 1)]->end;
    // Touching segments share one point: 100-200 and 200-300 give points at 100, 200 and 300, with
    // 200 turned from an end into a start. previous begins empty on each call, so the first
    // segment of one set does not join the last point of the other.
    if (q->contig == previous && !out.empty() && out.back().position == start) {
      out.back().isStart = true;
      out.back().segment = q.get();
    } else {
      out.push_back(Breakpoint{q->contig, start, kind, true, q.get()});
    }
    out.push_back(Breakpoint{q->contig, end, kind, false, nullptr});
    if (keys) keys->insert(keyOf(q->contig, start, end));
    previous = q->contig;
  }
}

}  // namespace

ScorePair neighbourScores(const AllelicFraction& af, const CombinedSegment& l, const CombinedSegment& c,
                          const CombinedSegment& r) {
  ScorePair sites{-1, -1};
  if (l.snpCount > 0 && c.snpCount > 0 && r.snpCount > 0)
    sites = siteScores(evidenceOf(af, l), evidenceOf(af, c), evidenceOf(af, r));
  // Leaving here saves building the target differences, whose number is the product of the two
  // segments' target counts.
  if (std::max(sites.first, sites.second) > 0.55) return sites;
  ScorePair targets{-1, -1};
  if (l.targetCount > 0 && c.targetCount > 0 && r.targetCount > 0)
    targets = shiftScores(targetValues(l), targetValues(c), targetValues(r));
  return firstClearScores(sites, targets, gapScores(l.end, c.start, c.end, r.start));
}

std::vector<CombinedSegment> unionSegments(AllelicFraction& af, const Segments& snp, const Segments& copyRatio,
                                           int debug) {
  std::vector<Breakpoint> points;
  std::set<std::string> keys;
  addBreakpoints(copyRatio, 0, points, &keys);
  addBreakpoints(snp, 1, points, nullptr);
  // Equal positions keep their insertion order, so the copy-ratio point comes before the SNP
  // point.
  std::stable_sort(points.begin(), points.end(), [](const Breakpoint& a, const Breakpoint& b) {
    const int c = a.contig.compare(b.contig);
    return c != 0 ? c < 0 : a.position < b.position;
  });
  std::vector<CombinedSegment> out;
  const Segment* cr = nullptr;
  const Segment* sn = nullptr;
  auto apply = [&](const Breakpoint& p) { (p.kind == 0 ? cr : sn) = p.segment; };
  // The size test comes first because size() - 2 is unsigned and would wrap for fewer than two
  // points.
  for (size_t w = 0; points.size() >= 2 && w <= points.size() - 2; ++w) {
    const Breakpoint& a = points[w];
    const Breakpoint& b = points[w + 1];
    apply(a);
    // a has already been applied, so the closing points of a contig clear cr and sn before the
    // next contig starts.
    if (a.contig != b.contig) continue;
    if (a.position == b.position) {
      apply(b);
      continue;
    }
    if (!cr && !sn) continue;
    CombinedSegment piece(a.contig, a.position, b.position, cr, sn);
    if (piece.targetCount == 0 && piece.snpCount == 0) continue;
    if (cr && !sn) {
      // A copy-ratio tail past the end of the SNP segment joins the piece before it. Copy ratio
      // 100-300 with SNP 100-280 leaves 280-300, which is folded back to give a single span.
      if (a.kind == 1 && b.kind == 0 && !b.isStart && !out.empty()) {
        out.back() = CombinedSegment::merge(out.back(), piece);
        continue;
      }
      // The mirror case, a copy-ratio head before the SNP segment starts. Copy ratio 100-300 with
      // SNP 120-300 gives 100-120, which is joined at once with 120-300. The extra step of w keeps
      // that second stretch from being added twice, and sn is set by hand because the skipped
      // point is not applied.
      if (a.kind == 0 && b.kind == 1 && w + 2 < points.size() && points[w + 2].position != b.position) {
        CombinedSegment next(a.contig, b.position, points[w + 2].position, cr, b.segment);
        sn = b.segment;
        piece = CombinedSegment::merge(piece, next);
        ++w;
      }
    }
    out.push_back(piece);
  }
  if (debug) list("Merged segments:", out);
  if (out.size() >= 3) {
    for (size_t w = 1; w + 1 < out.size();) {
      CombinedSegment& l = out[w - 1];
      CombinedSegment& c = out[w];
      CombinedSegment& r = out[w + 1];
      const bool spurious = l.contig == c.contig && c.contig == r.contig && c.snpCount == 0 &&
                            !keys.count(keyOf(c.contig, c.start, c.end));
      if (spurious) {
        if (toLeft(af, neighbourScores(af, l, c, r))) {
          l = CombinedSegment::merge(l, c);
          out.erase(out.begin() + static_cast<long>(w));
          // Stepping back makes the enlarged left span the next middle, since its right neighbour
          // has changed.
          if (w > 1) --w;
        } else {
          r = CombinedSegment::merge(c, r);
          // w stays: the merged right span has moved into this slot and is tested next.
          out.erase(out.begin() + static_cast<long>(w));
        }
      } else {
        ++w;
      }
    }
  }
  if (debug) list("Merged segments after removing spurious middles:", out);
  return out;
}

std::vector<CombinedSegment> mergeSmallSegments(AllelicFraction& af, std::vector<CombinedSegment> v,
                                                int32_t minTargets, int debug) {
  // The contig that already has a kept span just before d. While it equals the contig of s, v[d -
  // 1] exists and lies on the same contig.
  std::string previous;
  for (size_t d = 0; d < v.size();) {
    const CombinedSegment& s = v[d];
    const bool hasNext = d + 1 < v.size() && v[d + 1].contig == s.contig;
    if (s.targetCount >= minTargets) {
      previous = s.contig;
      ++d;
    } else if (s.contig != previous) {
      if (hasNext) {
        v[d + 1] = CombinedSegment::merge(s, v[d + 1]);
        // d stays, so the merged span is measured again and may be folded onward if it is still
        // too small.
        v.erase(v.begin() + static_cast<long>(d));
      } else {
        previous = s.contig;
        ++d;
      }
    } else if (hasNext) {
      if (toLeft(af, neighbourScores(af, v[d - 1], s, v[d + 1]))) {
        v[d - 1] = CombinedSegment::merge(v[d - 1], s);
        v.erase(v.begin() + static_cast<long>(d));
        // The enlarged left span is looked at again before the walk moves on.
        --d;
      } else {
        v[d + 1] = CombinedSegment::merge(s, v[d + 1]);
        v.erase(v.begin() + static_cast<long>(d));
      }
    } else {
      // The last span of a contig has only a left neighbour, so no scores are needed.
      v[d - 1] = CombinedSegment::merge(v[d - 1], s);
      v.erase(v.begin() + static_cast<long>(d));
    }
  }
  if (debug) list("After merging small segments:", v);
  return v;
}

}  // namespace cnv
}  // namespace galvorin
