// Resolution of breakend and insertion pairs after read-pair counting. The first pass
// takes the pairs known before it and asks for read-pair support (a breakend pair whose
// breakpoints face each other at an ordinary insert-size distance needs none); the
// second takes the pairs the read pairs revealed and writes them all. A written pair
// uses up its two records, so a record is reported once across all passes.
//
// Counter names of an insertion pair (it has no flanks, so its four read counters sit
// in the flank and pair fields): insTumor1 = flankLen1, insTumor2 = flankLen2,
// insNormal1 = tumorPairs, insNormal2 = normalPairs; 1 counts forward reads against the
// 'R' breakpoint, 2 reverse reads against the 'L' one.
//
// Thread-safety: the driver's thread, after every read-pair task has ended.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/sv/engine/breakpoint_merge.h"
#include "algo/sv/engine/qual_score.h"
#include "algo/sv/engine/sv_clustered.h"
#include "algo/sv/engine/sv_records.h"
#include "readdata/reference/locus.h"

namespace galvorin {

class FAHandle;

namespace svengine {

inline uint32_t& insTumor1(BNDIndex& p) { return p.flankLen1; }
inline uint32_t& insTumor2(BNDIndex& p) { return p.flankLen2; }
inline uint32_t& insNormal1(BNDIndex& p) { return p.tumorPairs; }
inline uint32_t& insNormal2(BNDIndex& p) { return p.normalPairs; }
inline uint32_t insTumor1(const BNDIndex& p) { return p.flankLen1; }
inline uint32_t insTumor2(const BNDIndex& p) { return p.flankLen2; }
inline uint32_t insNormal1(const BNDIndex& p) { return p.tumorPairs; }
inline uint32_t insNormal2(const BNDIndex& p) { return p.normalPairs; }

struct ResolveSettings {
  const SvOutput* out = nullptr;
  std::vector<PMUGroup>* groups = nullptr;
  const QualScore* score = nullptr;
  CallCounts* calls = nullptr;
  FAHandle* fasta = nullptr;
  const std::vector<Contig>* ordinals = nullptr;  // ordinal -> contig entry
  int minGap = -500, maxGap = 1000, isizeMargin = 500;
  uint32_t minReadPairSupport = 10;
  double countThreshold = 30, filterThreshold = 30;
};

// First pass: a gap pair (one contig, opposite sides, 'L' minus 'R' position within
// [minGap - margin, maxGap + margin]) is written uncounted; any other pair only with a
// tumor read pair, and counted when its quality reaches the count threshold. Second
// pass: every pair with both records active, uncounted.
void resolveBreakends(const BreakendPairMap& pairs, const ResolveSettings& s, bool firstPass);
// First pass: at most one normal read and minReadPairSupport tumor reads on each side.
// Second pass: every pair. Counted in both when the quality reaches the threshold.
void resolveInsertions(const InsertionPairMap& pairs, const ResolveSettings& s, bool firstPass, int& counter);

}  // namespace svengine
}  // namespace galvorin
