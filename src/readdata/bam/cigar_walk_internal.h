// CIGAR arithmetic shared by the walk, the clip builders and the mate links of this
// folder. Every function here expects a well-formed record (see wellFormed) unless it
// says otherwise.
#pragma once

#include <cstdint>

#include "readdata/bam/read.h"

namespace galvorin::cigarwalk {

using Pos = int64_t;  // signed positions for the linear soft-clip mappings

inline uint32_t opOf(uint32_t c) { return c & 0xf; }
inline uint32_t lenOf(uint32_t c) { return c >> 4; }
inline bool isMatch(uint32_t op) { return op == CIGAR_MATCH || op == CIGAR_EQUAL || op == CIGAR_DIFF; }

// True when the CIGAR consumes exactly the read's bases (or there is no CIGAR).
bool wellFormed(const Read& r);

// Soft-clip lengths at both ends (hard clips skipped).
void softClips(const Read& r, int& lead, int& trail);

// Read offset of the base aligned at reference position `locus` (pos <= locus <= end):
// an insertion just before it is counted (so a fragment starting there leaves it out
// and one ending there keeps it); inside a deletion it is the next read base.
struct OffsetAt {
  int32_t offset = 0;
  bool inDel = false;     // locus lies strictly inside a D element, or at its start
  Locus delStart = 0;
  Locus delEnd = 0;
  bool afterDel = false;  // locus is exactly the end of a D element
};
OffsetAt offsetAt(const Read& r, Locus locus);

// Reference position of read offset `o` through the CIGAR. Inside an insertion or a
// soft clip: the next aligned base. `endSide`: an offset reached exactly at a deletion
// stays before it (skipped regions are passed over either way).
Pos locusOfOffset(const Read& r, int32_t o, bool endSide);

}  // namespace galvorin::cigarwalk
