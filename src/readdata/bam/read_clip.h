// Reads seen through their alignment: the read-offset range of a reference window,
// an incremental CIGAR walk, read fragments (ReadClip) with their builders, mate
// overlaps inside a clip list, read-pair extraction from read lists, and the count of
// good-quality soft-clipped bases.
//
// Coordinates: reference positions are 0-based Locus values, windows [start, end)
// exclusive; read offsets are 0-based indexes into the read's bases. Over soft-clipped
// parts a read offset maps linearly to a reference position: offsets before the
// aligned part continue leftwards from `pos`, offsets after it rightwards from `end`.
//
// A record whose CIGAR consumes a different number of read bases than the read has is
// malformed: it yields no alignment and no clip, so nothing here reads past its bases.
//
// Nothing here allocates per read except the clip vectors (reserved once per call)
// and the name maps of the pairing functions. Clips point at reads (not owned), and
// `mate` points into the same clip vector: link mates only once that vector is
// complete.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "readdata/bam/read.h"

namespace galvorin {

// CIGAR element kinds, a bit set so that a walk can ask for several at once. H has
// kind 0 and is never reported.
namespace cigarkind {
constexpr uint32_t SNP = 1;          // M, =, X
constexpr uint32_t INS = 2;          // I
constexpr uint32_t DEL = 4;          // D
constexpr uint32_t SOFTCLIP = 16;    // S
constexpr uint32_t OTHER = 0x80000000u;  // N, P, B, op codes above 9
}  // namespace cigarkind
uint32_t cigarKind(uint32_t element);

// State of one walk over the CIGAR events inside a window.
struct CigarCursor {
  uint32_t refStart = 0;   // reference start of the current event
  uint32_t refEnd = 0;     // reference position after it (running position)
  uint32_t winStart = 0;   // window start, raised to pos
  uint32_t winEnd = 0;     // window end, lowered to the read's end
  uint32_t readStart = 0;  // read offset where the event starts
  uint32_t readEnd = 0;    // read offset after it (running offset)
  char op = 0;             // op letter from "MIDNSHP=XB"
  uint32_t index = 0;      // CIGAR index of the next element
  uint32_t mask = 0;       // kinds to report
  uint32_t type = 0;       // kind of the current element
  uint32_t prevType = 0;   // kind before it; == type when cut at winStart
  uint32_t nextType = 0;   // kind after it (0 at the end); == type when cut at winEnd
};

// Read-offset range [soff, eoff) of the bases over [start, end). False when the read
// does not overlap the window (or is malformed). An insertion exactly at `start` is
// left out, one exactly at `end` is included.
bool getAlignment(const Read& read, Locus start, Locus end, int& soff, int& eoff);

void beginCigarWalk(const Read& read, CigarCursor& cursor, Locus start, Locus end, uint32_t mask);
// True while an event was produced into the cursor.
bool nextCigarEvent(const Read& read, CigarCursor& cursor);

struct ReadClip {
  const Read* read = nullptr;
  int32_t soff = 0;        // first read offset of the fragment
  int32_t eoff = 0;        // read offset one past it
  Locus sloc = 0;          // reference position of the fragment start
  Locus eloc = 0;          // reference position one past its end
  ReadClip* mate = nullptr;  // the overlapping clip of the mate
  int32_t mateOffset = 0;  // offset from soff at which the mate overlap starts
  int32_t mateLength = 0;  // overlapping bases
  Locus alignStart = 0;    // aligned part of the read as the builder used it
  Locus alignEnd = 0;

  int32_t length() const { return eoff - soff; }
  // Links two clips of one template whose fragments overlap; false when they don't.
  bool linkMate(ReadClip& other);
  // The clip's qualities from soff; with a mate the overlap is adjusted into `buffer`
  // (room for length() bytes): agreeing bases keep min(q, 20), disagreeing ones get 0.
  const uint8_t* mateAdjustedQuals(uint8_t* buffer) const;
  // By sloc, then Read::compare.
  bool operator<(const ReadClip& other) const;
};

// Clip modes of makeTrimmedClip (bit set).
constexpr int kClipTrimSoftClip = 1;
constexpr int kClipTrimAdaptor = 2;

// Clip for local assembly: quality-trimmed, soft clips kept unless mode bit 1, adaptor
// read-through cut for inward pairs with mode bit 2.
bool makeTrimmedClip(const Read& read, Locus start, Locus end, int minQual, ReadClip& out, int mode);
// The clips of every read, sorted.
void makeReadClips(Locus start, Locus end, int minQual, const std::list<Read*>& reads, std::vector<ReadClip>& out,
                   int mode);
// Aligned-part clips of every read, sorted, with mateIndex[j] = index of the clip of the
// same name (or -1).
void makeSortedReadClips(Locus start, Locus end, const std::list<Read*>& reads, std::vector<ReadClip>& out,
                         std::vector<int>& mateIndex);
// Clip for pileup genotyping around a candidate site, with flanks.
bool makeClip(const Read& read, Locus start, Locus end, Locus site, int flank, int minQual, ReadClip& out);

// Pairs overlapping mates of a complete clip vector.
void linkMateClips(std::vector<ReadClip>& clips);

// Moving read pairs from `in` to `out` (first-seen mate first); unpaired reads stay.
// Paired reads whose combined flag word avoids `mask`.
void extractMatePairs(std::list<Read*>& in, std::list<Read*>& out, uint32_t mask);
// Paired reads whose second mate starts before the first one's end.
void extractPairedReads(std::list<Read*>& in, std::list<Read*>& out);
// Reads whose mate starts before their own end.
void extractOverlappingMates(std::list<Read*>& in, std::list<Read*>& out);

// Bases of the leading / trailing soft clips with quality >= minQual.
void countClippedQuals(const Read& read, int& leading, int& trailing, int minQual);

}  // namespace galvorin
