// The middle stage of the SV engine: breakpoints that may lie far apart or on other
// contigs paired as breakends (stage 2, one task per seeded record), and neighbouring
// left and right clips paired as insertions. Without pair-end mode the pairs are scored
// and written at once; with it they become the read-pair windows that read-pair
// clustering counts in.
//
// Thread-safety: seeding, the windows and the writers run on the driver's thread; the
// stage-2 tasks run on the pool and only read the records, the candidate map and the
// groups, writing the pair map and the progress counter under their own two locks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/engine/breakpoint_merge.h"
#include "algo/sv/engine/qual_score.h"
#include "algo/sv/engine/sv_clustered.h"
#include "algo/sv/engine/sv_records.h"
#include "readdata/reference/locus.h"

namespace galvorin {

class FAHandle;
class thread_coop;

namespace svengine {

// Contig name -> the records scheduled for stage 2, in breakpoint-map order.
using CandidateMap = std::map<std::string, std::vector<PointMtStruct*>>;

// Adds `count` to the shared counter `done` under the one progress lock of the SV
// stages; prints "<stage>: progress N%, elapsed ..." when that crosses a 5 % step of
// `total` (never for a total of 0).
void addProgress(const char* stage, uint64_t count, uint64_t total, uint64_t& done, double startTime);

// The stage-2 k-mer: minMatchLen rounded up to a multiple of 4 up to 20, else 20.
uint32_t stage2KmerSize(int minMatchLen);

struct Stage2Plan {
  CandidateMap candidates;
  uint32_t k = 0;
  uint64_t totalPairs = 0;   // n (n - 1) / 2 over the scheduled records
  uint64_t bufferWords = 0;  // the largest packed word count of a scheduled record
};
// Gives every record long enough around its breakpoint a seed straddling it (seedOff,
// and kmer0 for those with support above minSupport, which are scheduled).
Stage2Plan seedBreakpoints(BreakpointMap& map, int minMatchLen, int minSupport);

// What every stage-2 task shares; the pair map and the progress counter are written
// under the stage's locks.
struct Stage2Context {
  const CandidateMap* candidates = nullptr;
  const std::vector<PMUGroup>* groups = nullptr;
  const std::map<std::string, int>* contigIds = nullptr;
  BreakendPairMap* out = nullptr;
  int minSupport = 0;
  int minMatchLen = 0;
  uint32_t k = 0;
  uint32_t minDistance = 0;
  uint32_t maxDistance = 2147483647;
  int minFlank = 10;
  uint64_t totalPairs = 0;
  uint64_t* donePairs = nullptr;
  double startTime = 0;
  uint64_t bufferWords = 0;
};
// Record `index` of `contig` tested against every later record, up to the first pair.
void stage2Task(const Stage2Context& ctx, CandidateMap::const_iterator contig, unsigned index);
// One task per scheduled record, on the pool (inline without one); rethrows a task's error.
void runStage2(const Stage2Context& ctx, thread_coop* coop);

// The read-pair window of a breakpoint at p: [lo, hi).
struct Window {
  uint32_t lo = 0, hi = 0;
};
Window breakendWindow(char side, uint32_t p);
Window insertionWindow(char side, uint32_t p);

struct RPRangeStruct {
  uint32_t UpBound1 = 0, LoBound2 = 0, UpBound2 = 0;
  const BNDIndex* bnd = nullptr;
};
// Row (0 opposite-side breakends, 1 equal sides, 2 insertions) -> key side (0 'L', 1
// 'R') -> contig ordinal -> lower bound -> the windows filed with it.
using RPRangeIndex = std::vector<std::vector<std::map<unsigned, std::map<unsigned, std::vector<RPRangeStruct>>>>>;
RPRangeIndex emptyRangeIndex();

// What the breakend and insertion steps write with or count into.
struct PairingOutput {
  const SvOutput* out = nullptr;
  std::vector<PMUGroup>* groups = nullptr;
  const QualScore* score = nullptr;
  CallCounts* calls = nullptr;
  FAHandle* fasta = nullptr;
  const std::vector<Contig>* contigs = nullptr;
  bool pairEnd = false;
  RPRangeIndex* index = nullptr;
  uint32_t* maxWindow = nullptr;
};
// The stage-2 pairs in map order: windows in pair-end mode, else each pair with both
// records still active written as two BND lines (both records used).
void connectedBreakendStep(const BreakendPairMap& pairs, const PairingOutput& po);
// Neighbouring opposite clips within 10 of each other, of contigs with an ordinal.
InsertionPairMap pairInsertions(BreakpointMap& map, const std::map<std::string, int>& contigIds,
                                const std::vector<PMUGroup>& groups, int minSupport);
void insertionStep(const InsertionPairMap& pairs, const PairingOutput& po, uint32_t& insCounter);

}  // namespace svengine
}  // namespace galvorin
