// Reads seen through their alignment: the read-offset range of a reference window,
// an incremental CIGAR walk over the events inside a window, and the count of
// good-quality soft-clipped bases.
//
// Coordinates: reference positions are 0-based Locus values, windows [start, end)
// exclusive; read offsets are 0-based indexes into the read's bases.
//
// A record whose CIGAR consumes a different number of read bases than the read has is
// malformed: it yields no alignment and no clip, so nothing here reads past its bases.
#pragma once

#include <cstdint>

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

// Bases of the leading / trailing soft clips with quality >= minQual.
void countClippedQuals(const Read& read, int& leading, int& trailing, int minQual);

}  // namespace galvorin
