// Mates: overlap links between the clips of one template inside a clip list, and
// read pairs taken out of read lists.
//
// `mate` points into the same clip vector: link mates only once that vector is
// complete. The pairing functions allocate only their name maps.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "readdata/bam/read.h"
#include "readdata/bam/read_clip.h"

namespace galvorin {

// Pairs overlapping mates of a complete clip vector.
void linkMateClips(std::vector<ReadClip>& clips);

// Moving read pairs from `in` to `out` (first-seen mate first); unpaired reads stay.
// Paired reads whose combined flag word avoids `mask`.
void extractMatePairs(std::list<Read*>& in, std::list<Read*>& out, uint32_t mask);
// Paired reads whose second mate starts before the first one's end.
void extractPairedReads(std::list<Read*>& in, std::list<Read*>& out);
// Reads whose mate starts before their own end.
void extractOverlappingMates(std::list<Read*>& in, std::list<Read*>& out);

}  // namespace galvorin
