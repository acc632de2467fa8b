// Breakpoint records that describe one junction merged into groups (the duplicate
// test, run on every pair of records in syn_mode), and the small record services of
// the SV engine: total support, junction texts, neighbour tests, record count and the
// insertion pairs.
//
// Thread-safety: the driver's thread, before the stage tasks start.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <memory>
#include <unordered_set>

#include "algo/sv/engine/breakpoint_load.h"
#include "algo/sv/engine/seq_match.h"

namespace galvorin {
namespace svengine {

// One matched breakend pair (or an insertion pair, which fills only recA, recB,
// contigA and posA).
struct BNDIndex {
  std::string insSeqA, insSeqB;
  PointMtStruct* recA = nullptr;
  PointMtStruct* recB = nullptr;
  uint32_t contigA = 0, contigB = 0;
  uint32_t posA = 0, posB = 0;
  int32_t offset = 0;
  uint32_t flankLen1 = 0, flankLen2 = 0;
  uint32_t tumorPairs = 0, normalPairs = 0;
};

// A's side of the matchers: its sequence reverse-complemented (seq_match.h), with its
// length and pad, and its k-mer index (stage 2) or k-mer set (read-pair processing).
struct ReversedRecord {
  std::vector<BASE_BIN_TYPE> words;
  uint32_t pad = 0;
  int length = 0;
};
ReversedRecord reverseRecord(const PointMtStruct& r);

// Stage 2: B's seed (kmer0 at seedOff) extended into A. Same-contig pairs must lie more
// than minDist and at most maxDist apart. A new record on a match, else null.
std::unique_ptr<BNDIndex> seededBreakendMatch(const KmerIndex& indexA, PointMtStruct& a, const ReversedRecord& ra,
                                              PointMtStruct& b, uint32_t contigA, uint32_t contigB, bool aIsL,
                                              uint32_t minDist, uint32_t maxDist, int minTotal, int minFlank, int k);
// Read-pair processing: A and B (both active, sharing a k-mer) compared at the shifts
// next to the expected one, 0, -1 .. -maxShift, then 1 .. maxShift; the first that
// matches makes the record. Null when none does.
std::unique_ptr<BNDIndex> junctionShiftMatch(PointMtStruct& a, PointMtStruct& b,
                                             const std::unordered_set<uint64_t>& kmersA, const ReversedRecord& ra,
                                             uint32_t contigA, uint32_t contigB, const std::vector<PMUGroup>& groups,
                                             uint32_t minDist, uint32_t maxDist, int minLen, int minFlank,
                                             int maxShift, int k, uint64_t kmerMask);

// The groups of a run, in the order they were made.
using GroupList = std::vector<PMUGroup>;

// The read-orientation sequence of a record and its junction offset (clipLen for 'L',
// anchorLen for 'R').
std::pair<std::string, int> junctionText(const PointMtStruct& r);
// That text and its reverse complement (junction at length - offset).
std::vector<std::pair<std::string, int>> junctionTexts(const PointMtStruct& r);

struct UnionSplit {
  std::string leftA, rightA, leftB, rightB;
};
// tA and tB aligned with tA[x] = tB[x - s], cut at each record's junction.
UnionSplit unionSplit(const std::string& tA, const std::string& tB, int s, int jA, int jB);

// True when A and B (not both grouped already) agree at a shift near the expected one,
// directly or with B reverse-complemented: both are repacked to the union of their
// sequences and put into one group (A's, else B's, else a new one).
bool duplicateTest(PointMtStruct& a, PointMtStruct& b, GroupList& groups, const RecordName& nameA,
                   const RecordName& nameB, SeqArena& arena);
// Every unordered pair of records of the map once, in map order then file order; debug
// shows the contig under way on standard error.
void deduplicate(BreakpointMap& map, GroupList& groups, SeqArena& arena, bool debug = false);

// Support of the records, each group counted once with all its members.
int64_t totalSupport(const GroupList& groups, const BreakpointMap& map, const std::vector<const PointMtStruct*>& recs);
// Records i and i + 1 both active, on opposite sides, at most maxDist apart (unsigned).
bool neighbours(const std::vector<PointMtStruct>& recs, size_t i, const GroupList& groups, uint32_t maxDist = 10);
uint64_t recordCount(const BreakpointMap& map);
// An insertion pair of a left-clip record and a right-clip one, both with support above
// minSupport and clips of at least 20 bases.
bool insertionPair(PointMtStruct& a, PointMtStruct& b, uint32_t contig, int minSupport, std::vector<BNDIndex>& out);

}  // namespace svengine
}  // namespace galvorin
