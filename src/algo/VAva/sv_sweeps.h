// Same-contig deletions and duplications: the tester that decides by sequence whether
// a right-clip and a left-clip breakpoint are the two ends of one rearrangement, and
// the two sweeps over a contig's records that propose the pairs to it.
//
// A pair whose reads map poorly goes to the realignment lists instead of a record, so
// the external aligner can place it later.
// Thread-safety: run on the driver's thread; they update activity and the lists.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "algo/VAva/breakpoint_load.h"
#include "algo/VAva/sv_records.h"

namespace galvorin {
namespace svengine {

// One candidate for the realignment step.
struct RealignCandidate {
  std::string seq1, contig, seq2;
  uint32_t support = 0, otherPos = 0, pos = 0;
  int32_t offset1 = 0, offset2 = 0;  // the deletion tester's offset is its (non-positive) overlap
  int32_t orient = 0;
  double meanMapq1 = 0, meanMapq2 = 0, meanMapq3 = 0, meanMapq4 = 0;
  float bestRatio = 0, ratioLimit = 0;
  std::vector<float> cov1, cov2;
  char refBase = 'N';
};

// Junction texts {text, junction offset} of breakpoints a reported SV explains.
using ExplainedList = std::vector<std::pair<std::string, int>>;

// mapqSum / support; a record without support has mean 0.
double meanMapq(const PointMtStruct& r);
// A mean mapping quality below 5.
bool lowMapq(const PointMtStruct& r);

// What the sweeps and testers share for one run.
struct SweepState {
  BreakpointMap& map;
  std::vector<PMUGroup>& groups;
  SvOutput out;
  uint32_t& counter;
  ExplainedList& explained;
  std::vector<RealignCandidate>& ds;  // one end realigned
  std::vector<RealignCandidate>& dd;  // both ends realigned
  bool lowMapqToLists = true;
  int64_t minLen = 0, maxLen = 0;
};

// A ('R') and B ('L'), both active, meeting with 0 .. 10 bases of overlap: both are
// used, and a DEL/DUP record (FUS when contig2 is another contig) or a realignment
// candidate is produced. Returns true when the pair was used, also when the length
// limits kept its record out.
bool testDelDup(PointMtStruct& a, PointMtStruct& b, const std::string& contig, const std::string& contig2,
                const std::string& type, SweepState& st);

// Every contig, in map order: each active record k - 1 against k, k + 1, ... ("DEL"),
// stopping at the first pair used.
void deletionSweep(SweepState& st);
// Every contig, in map order: each active record k against k - 1, ..., 0 ("DUP").
void duplicationSweep(SweepState& st);

// An inversion proposal: the contig's records, the first end (record i, with i + 1
// unless firstSingle), the second end (j, with j + 1 unless secondSingle), and the
// junction tolerance. True when the proposal was used.
using InversionTester = std::function<bool(std::vector<PointMtStruct>& recs, size_t i, size_t j,
                                           const std::string& contig, bool firstSingle, bool secondSingle,
                                           uint32_t tolerance)>;
// Every contig, in map order: pair to pair (within gapTolerance), single to pair and
// pair to single (within 10); each anchor stops at its first used proposal.
void inversionSweeps(SweepState& st, uint32_t gapTolerance, const InversionTester& test);

}  // namespace svengine
}  // namespace galvorin
