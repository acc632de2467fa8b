// Cutting RNA reads at their N operations into one read per exon piece, and clipping
// piece ends that run a few mismatching bases over a splice into the intron.
//
// A piece keeps the whole read's name, flag, mate fields and tags; hard clips stand
// for what lies in the other pieces (the leading H of a later piece measures the
// reference distance from the read's start plus its leading soft clip). Splices are
// learnt from the N operations of the reads of one step; the fixer holds a step's
// pieces until all its splices are known, clipping a piece as soon as a splice it
// overhangs is recorded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <vector>

namespace galvorin {

class Read;

struct Splice {
  int32_t start = 0, end = 0;  // the reference span of one N operation
  bool operator<(const Splice& o) const { return start != o.start ? start < o.start : end < o.end; }
  bool operator==(const Splice& o) const { return start == o.start && end == o.end; }
};

// A read (or piece) waiting to be written, with the bounds it is to be cut to, in
// unclipped coordinates (soft clips counted, hard clips not).
struct SplitPiece {
  Read* read = nullptr;
  int32_t unclippedStart = 0;
  int32_t unclippedEnd = 0;
  int32_t clipStart = 0;
  int32_t clipEnd = 0;
  int32_t owned = 0;  // made by the split: the holder deletes it
  int32_t readLength = 0;

  void set(Read* r, int32_t lo, int32_t hi, int32_t own);
  // The read cut to [clipStart, clipEnd): a new read, or `read` when nothing is cut.
  Read* applyClip() const;
  // Applies the clip and takes the result as the piece's read.
  void finalize();
};

class OverhangFixer {
 public:
  void reset(int32_t maxBases, int32_t maxMismatches, const char* reference, int32_t refStart, int32_t refEnd);
  void addPiece(const SplitPiece& piece);
  void addSplice(const Splice& splice);
  void checkOverhang(const Splice& splice, SplitPiece& piece) const;
  size_t spliceCount() const;

  int32_t overhangMaxBases = 40;
  int32_t overhangMaxMismatches = 1;
  const char* referenceBases = nullptr;  // upper-case letters of [referenceStart, referenceEnd)
  int32_t referenceStart = 0, referenceEnd = 0;
  std::map<int32_t, std::set<Splice>> splicesByStart, splicesByEnd;
  std::deque<SplitPiece> pending;
};

// Splits one read over the step window [windowStart, windowEnd): pieces go to the
// fixer's pending list (and splices to the fixer), or to out without a fixer.
// Returns the number of pieces in out.
size_t splitAtSplices(Read* read, std::deque<SplitPiece>& out, int32_t windowStart, int32_t windowEnd,
                      OverhangFixer* fixer);
// A new read of the read's CIGAR operations [first, end), hard clips standing for the rest.
Read* makeSplitPiece(Read* read, int first, int end);
// A new read with the read's name, flag, mate fields and aux data, the given position
// and CIGAR, and its bases and qualities [queryOffset, queryOffset + queryLength).
Read* makePartialRead(Read* read, int32_t position, const std::vector<uint32_t>& cigar, int32_t queryOffset,
                      int32_t queryLength);
// Folds D and N operations next to a leading or trailing H into it; the length added
// to the leading H.
int32_t normalizeHardClips(std::vector<uint32_t>& cigar);

// A per-step count histogram (key -> steps) as "bucket-start sum" lines: bucket width
// from the first digit of (max + 10) / 20 (1, 2, 5 or 10, times 10 per further digit;
// 1 when that is 0). Nothing for an empty histogram.
void writeSpliceHistogram(const std::map<int32_t, int32_t>& histogram, FILE* out);

}  // namespace galvorin
