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

#include "algo/sv/engine/breakpoint_load.h"
#include "algo/sv/engine/coverage_file.h"
#include "algo/sv/engine/sv_records.h"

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

// The records of the candidates the realignment step kept as they were: inversions
// (IS, ID) from their two coordinates, deletions and duplications (DS, DD) from the
// well-mapped end and the overlap, each within the length limits; one count each.
enum class CandidateKind { Inversion, DeletionDuplication };
void writeImpreciseList(const SvOutput& out, const std::vector<RealignCandidate>& list, CandidateKind kind,
                        uint32_t& counter, int64_t minLen, int64_t maxLen);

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
  // The inversion tester's lists (one end realigned; both ends realigned) and the
  // per-sample coverage files it compares the two ends with; no coverage without them.
  std::vector<RealignCandidate>* is = nullptr;
  std::vector<RealignCandidate>* id = nullptr;
  std::vector<CoverageHandle>* coverage = nullptr;
  const std::vector<std::string>* coverageNames = nullptr;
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
// The same with testInversion.
void inversionSweeps(SweepState& st, uint32_t gapTolerance);

// The two junction texts of an inversion with their junction offsets.
struct InvertedJunctions {
  std::string text1, text2;
  int offset1 = 0, offset2 = 0;
};
// Joins the read texts of the two ends: (s1, t1) a right-clip and a left-clip text of
// one end, (s2, t2) of the other (either of a pair may be empty), a and a2 the anchor
// lengths of s1 and s2, b and c the clip lengths of t1 and t2. `rightFirst` puts s1's
// anchored bases first in text 1 (the first end's junction is the narrow one). False
// when the reverse-complemented right-clip text of a pair does not overlap its
// left-clip text.
bool joinInversion(const std::string& s1, const std::string& t1, const std::string& s2, const std::string& t2,
                   int a, int a2, int b, int c, bool rightFirst, InvertedJunctions& out);

// An inversion proposal: the first end (records i and i + 1, or i alone when
// firstSingle), the second end (j and j + 1, or j alone); each end's junction gap within
// `tolerance`. On success the records are used and either an INV record or, when an end
// maps poorly, an IS/ID realignment candidate is produced. True when used, also when
// the length limits kept its record out.
bool testInversion(std::vector<PointMtStruct>& recs, size_t i, size_t j, const std::string& contig,
                   bool firstSingle, bool secondSingle, uint32_t tolerance, SweepState& st);

}  // namespace svengine
}  // namespace galvorin
