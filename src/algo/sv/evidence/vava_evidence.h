// The evidence of one VAva traversal step, as free functions over a read list so that
// tests and benchmarks reach them without a run.
//
// A step [from, to) of a shard [S, E) looks at evidence 150 bases behind the
// traversal, except at the shard's ends, so consecutive steps cover the shard exactly
// once:
//
//   evidence  [from == S ? from : from - 150,  to == E ? to : to - 150)
//   fetch     [evidence start - 150,           to == E ? min(C, E + 150) : to)
//
// Per step (collectStepEvidence):
//   1. pair evidence: every read starting in the evidence window, paired and mapped,
//      MAPQ >= min_maq_sv (not 255), whose mate is unmapped (class 2), on its own
//      strand (1) or at a distance outside (min_isize, max_isize) (0); sorted in BAM
//      record order and written as pair lines under the mate's position;
//   2. clip records: each tumor read's clipped ends (a leading clip at its start, a
//      trailing one at its end, an insertion next to it folded in), cut at 'N's and
//      kept when the anchored part is longer than two thirds of the clip; reads
//      without clipped ends (and every normal read) are the comparison reads;
//   3. clustering per position and side: realigned to the side's outermost position,
//      longest clips first as seeds, records whose clip ends and first (side 0) or
//      last (side 1) 25 anchored bases equal the seed's merged into it; the best seed
//      with more than init_min_read_support reads is the position's consensus;
//   4. the read check of every consensus against the comparison reads
//      (checkBreakpoint): tumor reads carrying the whole clip add support, a normal
//      read carrying the junction drops it; as pool tasks above 100 consensus records;
//   5. the final filter: the breakpoint moves past clip bases that a read matched in
//      part, and each survivor is written as a breakpoint line.
//
// Records point into the reads' own bases; text is made only for the lines written.
// Coordinates are 0-based, windows half-open.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/evidence/vava.h"
#include "readdata/reference/locus.h"

namespace galvorin {

class Read;
class thread_coop;
struct Contig;
struct CigarCursor;

namespace vava {

// How far the evidence lags behind the traversal, and the fetch margin around it.
constexpr Locus kStepLag = 150;

struct StepWindow {
  Locus evidenceStart = 0, evidenceEnd = 0;
  Locus fetchStart = 0, fetchEnd = 0;
};
StepWindow stepWindow(Locus from, Locus to, Locus shardStart, Locus shardEnd, Locus contigLength);

// One candidate breakpoint: a clipped end of one read, then a consensus of several.
struct SoftClipStruct {
  uint32_t position = 0;  // read start (side 0) or read end (side 1)
  const char* clip = nullptr;
  uint32_t clipLen = 0;
  const char* anchored = nullptr;
  uint32_t anchoredLen = 0;
  uint32_t side = 0;  // 0: clip before the position ('L'), 1: clip from it on ('R')
  uint32_t count = 0;
  uint32_t mapqSum = 0;
  uint32_t partialMatch = 0;    // longest run of clip bases a read matched in part
  uint32_t supportedClipLen = 0;
  uint32_t status = 0;  // 0 usable, 1 merged (reads) or kept (consensus), 2 dropped
  // The bases of the read the clip came from, so that the junction text never reaches
  // past them.
  const char* readBases = nullptr;
  uint32_t readLength = 0;
};

// Bounds of one key: low and high per side (an empty side: low 0x7fffffff, high 0).
struct KeyBounds {
  uint32_t low[2] = {0x7fffffffu, 0x7fffffffu};
  uint32_t high[2] = {0, 0};
};

// The clip records of one read (empty when it has none), and the number of clipped
// ends it has; the read check's comparison reads are the tumor reads with no end.
struct ReadClips {
  std::vector<SoftClipStruct> records;
  int ends = 0;
};
void readClipRecords(const Read& read, const char* bases, const StepWindow& w, ReadClips& out);

// Narrows a CIGAR walk of an opposite-strand pair to the fragment: a forward read
// ends at most |insert size| past its start, a reverse read starts at its mate's start
// at the earliest, so adapter bases read through the mate are no clip.
void narrowToPair(const Read& read, CigarCursor& cursor);

// The read check of one consensus record against the comparison reads.
void checkBreakpoint(const std::vector<const Read*>& reads, SoftClipStruct& record, const KeyBounds& bounds,
                     uint32_t minMutLen, int tumorIndex);

// The two pair-evidence classes a read can fall in, or -1 when it is no evidence.
int pairClass(const Read& read, const VAva::OncoSVAlgoParam& p);

struct StepOutput {
  std::string pairLines;
  std::string breakpointLines;
};

// Everything of one step: `reads` are the fetched reads of [fetchStart, fetchEnd) in
// cache order; `contigs` names reads' and mates' contigs by index (null: "*").
void collectStepEvidence(const VAva::OncoSVAlgoParam& p, int tumorIndex, const char* contigName,
                         const std::vector<Contig>* contigs, const StepWindow& w, const std::vector<Read*>& reads,
                         thread_coop* pool, StepOutput& out);

}  // namespace vava
}  // namespace galvorin
