/*
 * Writes stage 2 breakend and insertion pairs that are accepted on their nearness to calls already
 * made, not on read-pair support. Both writers walk a pair map, turn contig ordinals into names,
 * measure the gap to the nearest call of the opposite clip side, and drop pairs that fail.
 * Survivors have both records marked used in the shared groups, then get a score and are written
 * out. The marks are set before scoring, so they do not depend on how the score compares with the
 * threshold.
 */
#include "algo/sv/engine/sv_clustered.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "algo/sv/engine/sv_sweeps.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace svengine {

// Null for an ordinal past the table; both writers skip such a pair before using the name.
const char* ordinalName(const std::vector<Contig>& contigs, uint32_t ordinal) {
  return ordinal < contigs.size() ? contigs[ordinal].name : nullptr;
}

double breakendPairScore(const BNDIndex& p, const QualScore& score, int flag, double tumorPairs, double callDistance,
                         double normalPairs) {
  const PointMtStruct &a = *p.recA, &b = *p.recB;
  // Widening to 64 bits before subtracting keeps the gap signed until llabs: 100 and 250 give 150.
  // Pairs across contigs have no gap and get kNoDistance.
  const double g = p.contigA == p.contigB ? static_cast<double>(std::llabs(static_cast<int64_t>(p.posA) - p.posB))
                                          : static_cast<double>(kNoDistance);
  // Each paired measure enters as the weaker of the two sides. The pair counts and call distance
  // are all doubles in a different order from this function's parameters, so a swap would still
  // compile.
  return score
      .scoreBreakend(flag, std::min(meanMapq(a), meanMapq(b)), std::min(a.anchorLen, b.anchorLen),
                     std::min(p.flankLen1, p.flankLen2), normalPairs, tumorPairs, callDistance, g, std::min(a.support, b.support),
                     p.offset)
      .score;
}

char breakpointRefBase(FAHandle* fasta, const std::string& contig, uint32_t pos, const PointMtStruct& r) {
  char base = 0;
  // Reads the single base [pos - 1, pos); the pos > 0 test stops the unsigned subtraction
  // wrapping. Without exactly one base fetched, the record's own sequence supplies it.
  if (fasta && pos > 0 && fasta->fetch(contig.c_str(), pos - 1, pos, &base) == 1) return base;
  return packedBase(r.seq, r.clipLen, r.side);
}

// Looks forward in calls[1] for side 'L', backward in calls[0] otherwise; a call at pos itself
// gives 0. With calls at 990 and 1040 in both maps and pos 1000, 'L' yields 40 and 'R' yields 10.
int64_t oppositeCallDistance(const CallCounts& calls, char side, const std::string& contig, uint32_t pos) {
  if (calls.size() < 2) return kNoDistance;
  if (side == 'L') {
    auto c = calls[1].find(contig);
    if (c == calls[1].end()) return kNoDistance;
    auto it = c->second.lower_bound(pos);
    return it == c->second.end() ? kNoDistance : static_cast<int64_t>(it->first) - pos;
  }
  auto c = calls[0].find(contig);
  if (c == calls[0].end()) return kNoDistance;
  auto it = c->second.upper_bound(pos);
  // Nothing lies at or before pos, so std::prev would be invalid here.
  if (it == c->second.begin()) return kNoDistance;
  return static_cast<int64_t>(pos) - std::prev(it)->first;
}

void writeClusteredBreakends(const BreakendPairMap& pairs, const CallCounts& calls, const SvOutput& out,
                             int64_t maxDist, std::vector<PMUGroup>& groups, const QualScore& score,
                             double threshold, int scaleFlag, FAHandle* fasta, const std::vector<Contig>& contigs) {
  for (const auto& [contig, byRecord] : pairs)
    for (const auto& [index, list] : byRecord)
      for (BNDIndex* p : list) {
        if (!p || !p->recA || !p->recB) continue;
        PointMtStruct &a = *p->recA, &b = *p->recB;
        // Pairs with tumor read pairs are left out, which is why the score below is given 0 for
        // them.
        if (!isActive(a, groups) || !isActive(b, groups) || p->tumorPairs != 0) continue;
        const char* nameA = ordinalName(contigs, p->contigA);
        const char* nameB = ordinalName(contigs, p->contigB);
        if (!nameA || !nameB) continue;
        int64_t distance = oppositeCallDistance(calls, a.side, nameA, p->posA);
        // One near side is enough. B is tried only when A fails, so the distance scored is A's
        // whenever A passes, even if B's is smaller.
        if (distance >= maxDist) {
          distance = oppositeCallDistance(calls, b.side, nameB, p->posB);
          if (distance >= maxDist) continue;
        }
        markUsed(a, groups);
        markUsed(b, groups);
        const double s = breakendPairScore(*p, score, scaleFlag, 0, static_cast<double>(distance));
        // The side flags are mirrored: two 'L' records pass true for A and false for B.
        writeBndPair(out, a.side == 'L', b.side == 'R', p->insSeqA, p->insSeqB, nameA, s, threshold, nameB,
                     static_cast<int>(p->posA), static_cast<int>(p->posB), breakpointRefBase(fasta, nameA, p->posA, a),
                     breakpointRefBase(fasta, nameB, p->posB, b), a.support, a.depth, b.support, b.depth);
      }
}

void writeClusteredInsertions(const InsertionPairMap& pairs, const CallCounts& calls, const SvOutput& out,
                              int64_t maxDist, std::vector<PMUGroup>& groups, const QualScore& score,
                              double threshold, int scaleFlag, uint32_t& counter, uint32_t minReads,
                              FAHandle* fasta, const std::vector<Contig>& contigs) {
  (void)scaleFlag;  // insertion scores have no scaled term
  forActivePairs(pairs, groups, [&](const BNDIndex& p, PointMtStruct& a, PointMtStruct& b) {
    const char* name = ordinalName(contigs, p.contigA);
    if (!name) return;
    // Before: the nearest left-clip call at or before the insertion; after: the
    // nearest right-clip call at or after it.
    const int64_t before = oppositeCallDistance(calls, 'R', name, p.posA);
    const int64_t after = oppositeCallDistance(calls, 'L', name, p.posA);
    // In insertion pairs the flankLen fields carry tumor read counts.
    const uint32_t tumor1 = p.flankLen1, tumor2 = p.flankLen2;
    // Each side must have minReads reads or a call closer than maxDist. With minReads 3 and counts
    // 5 and 1, only the second side needs a near call, so after decides.
    if ((tumor1 < minReads && before >= maxDist) || (tumor2 < minReads && after >= maxDist)) return;
    markUsed(a, groups);
    markUsed(b, groups);
    const int normal[2] = {0, 0};
    const int tumor[2] = {static_cast<int>(tumor1), static_cast<int>(tumor2)};
    // An insertion pair leaves posB unset: the distance is that of its two records.
    const double e = static_cast<double>(std::llabs(static_cast<int64_t>(a.pos) - b.pos));
    const double s = score.scoreInsertion(normal, tumor, std::min(meanMapq(a), meanMapq(b)),
                                          std::min(a.anchorLen, b.anchorLen), std::min(a.clipLen, b.clipLen),
                                          std::min(a.support, b.support), e);
    writeInsRecord(out, name, static_cast<int>(p.posA), breakpointRefBase(fasta, name, p.posA, a), a.support,
                   a.depth, s, threshold, b.support, b.depth, counter);
  });
}

}  // namespace svengine
}  // namespace galvorin
