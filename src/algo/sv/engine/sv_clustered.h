// The breakend and insertion output after read-pair clustering: the stage-2 breakend
// pairs that no read pair supports, and the insertion pairs, written when an accepted
// call of the opposite side lies close enough (or, for an insertion, its reads alone
// are enough).
//
// Thread-safety: the driver's thread; the writers mark the records they use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/engine/breakpoint_merge.h"
#include "algo/sv/engine/qual_score.h"
#include "algo/sv/engine/sv_records.h"
#include "readdata/reference/locus.h"

namespace galvorin {

class FAHandle;

namespace svengine {

// Contig name -> record index -> the pairs found for that record (stage 2 owns them).
using BreakendPairMap = std::map<std::string, std::map<unsigned, std::vector<BNDIndex*>>>;
// Contig name -> index of the pair's first record -> the insertion pairs.
using InsertionPairMap = std::map<std::string, std::map<unsigned, std::vector<BNDIndex>>>;
// [0] side 'L', [1] side 'R': contig name -> position -> accepted calls using it.
using CallCounts = std::vector<std::map<std::string, std::map<unsigned, unsigned>>>;

constexpr int64_t kNoDistance = 2147483647;

inline const BNDIndex* pairOf(const BNDIndex* p) { return p; }
inline const BNDIndex* pairOf(const BNDIndex& p) { return &p; }

// Calls fn(entry, a, b) for each entry of a BreakendPairMap or InsertionPairMap, in map
// order, whose two records a and b are set and both still active when it is reached: a
// call that marks records used retires the later pairs that hold them.
template <class PairMap, class Fn>
void forActivePairs(const PairMap& pairs, const std::vector<PMUGroup>& groups, Fn fn) {
  for (const auto& byRecord : pairs)
    for (const auto& list : byRecord.second)
      for (const auto& entry : list.second) {
        const BNDIndex* p = pairOf(entry);
        if (!p || !p->recA || !p->recB) continue;
        PointMtStruct &a = *p->recA, &b = *p->recB;
        if (!isActive(a, groups) || !isActive(b, groups)) continue;
        fn(entry, a, b);
      }
}

// The reference base at 1-based `pos` when `fasta` gives one, else the anchored base
// next to the record's breakpoint.
char breakpointRefBase(FAHandle* fasta, const std::string& contig, uint32_t pos, const PointMtStruct& r);

// The contig name of an ordinal; null when the list has none (such a pair is not written).
const char* ordinalName(const std::vector<Contig>& contigs, uint32_t ordinal);

// A breakend pair's score: the smaller mean MAPQ, anchor, flank and support of its two
// records, its offset and, on one contig, the distance of its breakends; `tumorPairs`
// and `callDistance` are what the pair's reads and the nearest accepted call give,
// `normalPairs` the normal's read pairs.
double breakendPairScore(const BNDIndex& p, const QualScore& score, int flag, double tumorPairs, double callDistance,
                         double normalPairs = 0);

// Distance from `pos` to the nearest accepted call of the side opposite to `side` on
// `contig`: after it for 'L', before it for 'R'; kNoDistance without one.
int64_t oppositeCallDistance(const CallCounts& calls, char side, const std::string& contig, uint32_t pos);

void writeClusteredBreakends(const BreakendPairMap& pairs, const CallCounts& calls, const SvOutput& out,
                             int64_t maxDist, std::vector<PMUGroup>& groups, const QualScore& score,
                             double threshold, int scaleFlag, FAHandle* fasta, const std::vector<Contig>& contigs);
// An insertion pair's tumor read counters are its flankLen1 and flankLen2.
void writeClusteredInsertions(const InsertionPairMap& pairs, const CallCounts& calls, const SvOutput& out,
                              int64_t maxDist, std::vector<PMUGroup>& groups, const QualScore& score,
                              double threshold, int scaleFlag, uint32_t& counter, uint32_t minReads,
                              FAHandle* fasta, const std::vector<Contig>& contigs);

}  // namespace svengine
}  // namespace galvorin
