/*
 * Decides which breakend and insertion pairs become records once their read pairs are counted.
 * Each resolver walks the pairs whose two breakpoints are still active, turns away on the first
 * pass those without enough support, then marks both breakpoints used, scores the pair, counts it
 * if it qualifies and writes it. The used marks sit in the shared groups, so the order of pairs
 * and passes decides which pair gets a breakpoint that several of them share.
 */
#include "algo/sv/engine/sv_resolve.h"

#include <algorithm>
#include <cstdlib>

#include "algo/sv/engine/sv_sweeps.h"

namespace galvorin {
namespace svengine {

namespace {

void countCall(CallCounts& calls, char side, const std::string& contig, uint32_t pos) {
  ++calls[side == 'L' ? 0 : 1][contig][pos];
}

// Rounds as qualityFilter does, so that the threshold and the rounded quality are compared on
// equal terms.
int countAt(double threshold) { return static_cast<int>(threshold + 0.5); }

}  // namespace

void resolveBreakends(const BreakendPairMap& pairs, const ResolveSettings& s, bool firstPass) {
  std::vector<PMUGroup>& groups = *s.groups;
  forActivePairs(pairs, groups, [&](const BNDIndex* p, PointMtStruct& a, PointMtStruct& b) {
    const char* nameA = ordinalName(*s.ordinals, p->contigA);
    const char* nameB = ordinalName(*s.ordinals, p->contigB);
    if (!nameA || !nameB) return;
    bool counted = false;
    if (firstPass) {
      bool gap = false;
      if (p->contigA == p->contigB && a.side != b.side && (a.side == 'L' || a.side == 'R') &&
          (b.side == 'L' || b.side == 'R')) {
        const PointMtStruct& l = a.side == 'L' ? a : b;
        const PointMtStruct& r = a.side == 'L' ? b : a;
        // The unsigned difference wraps and the cast brings its sign back: 'L' at 900 and 'R' at
        // 1000 give -100. With the default settings the window runs from -1000 to 1500.
        const int32_t d = static_cast<int32_t>(l.pos - r.pos);
        gap = int64_t(s.minGap) - s.isizeMargin <= d && d <= int64_t(s.maxGap) + s.isizeMargin;
      }
      if (!gap) {
        // Returning before markUsed leaves both breakpoints active, so a later pass may still
        // write the pair.
        if (p->tumorPairs == 0) return;
        counted = true;
      }
    }
    markUsed(a, groups);
    markUsed(b, groups);
    const double score = breakendPairScore(*p, *s.score, 0, p->tumorPairs, kNoDistance, p->normalPairs);
    int q = 0;
    qualityFilter(score, s.filterThreshold, &q);
    if (counted && q >= countAt(s.countThreshold)) {
      countCall(*s.calls, a.side, nameA, p->posA);
      countCall(*s.calls, b.side, nameB, p->posB);
    }
    writeBndPair(*s.out, a.side == 'L', b.side == 'R', p->insSeqA, p->insSeqB, nameA, score, s.filterThreshold,
                 nameB, static_cast<int>(p->posA), static_cast<int>(p->posB),
                 breakpointRefBase(s.fasta, nameA, p->posA, a), breakpointRefBase(s.fasta, nameB, p->posB, b),
                 a.support, a.depth, b.support, b.depth);
  });
}

void resolveInsertions(const InsertionPairMap& pairs, const ResolveSettings& s, bool firstPass, int& counter) {
  std::vector<PMUGroup>& groups = *s.groups;
  forActivePairs(pairs, groups, [&](const BNDIndex& p, PointMtStruct& a, PointMtStruct& b) {
    const char* name = ordinalName(*s.ordinals, p.contigA);
    if (!name) return;
    // The 64-bit sum keeps two large counts from wrapping to a small one that would pass.
    if (firstPass && (uint64_t(insNormal1(p)) + insNormal2(p) > 1 || insTumor1(p) < s.minReadPairSupport ||
                      insTumor2(p) < s.minReadPairSupport))
      return;
    markUsed(a, groups);
    markUsed(b, groups);
    // In both arrays index 0 holds the reverse reads against the 'L' breakpoint and index 1 the
    // forward reads against the 'R' one. The other inputs of the score come from the weaker of the
    // two breakpoints.
    const int normal[2] = {static_cast<int>(insNormal2(p)), static_cast<int>(insNormal1(p))};
    const int tumor[2] = {static_cast<int>(insTumor2(p)), static_cast<int>(insTumor1(p))};
    const double e = static_cast<double>(std::llabs(static_cast<int64_t>(a.pos) - b.pos));
    const double score = s.score->scoreInsertion(normal, tumor, std::min(meanMapq(a), meanMapq(b)),
                                                 std::min(a.anchorLen, b.anchorLen),
                                                 std::min(a.clipLen, b.clipLen), std::min(a.support, b.support), e);
    int q = 0;
    qualityFilter(score, s.filterThreshold, &q);
    if (q >= countAt(s.countThreshold)) {
      countCall(*s.calls, a.side, name, p.posA);
      countCall(*s.calls, b.side, name, p.posA);
    }
    uint32_t written = 0;
    writeInsRecord(*s.out, name, static_cast<int>(p.posA), breakpointRefBase(s.fasta, name, p.posA, a),
                   a.support, a.depth, score, s.filterThreshold, b.support, b.depth, written);
    counter += static_cast<int>(written);
  });
}

}  // namespace svengine
}  // namespace galvorin
