// Judging assembled haplotypes by the read sequences they explain, rewriting a
// haplotype's CIGAR by direct comparison with the reference, and thinning a region's
// read clips to an expected depth before the multi-k-mer assembler reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/assembler/read_threading.h"
#include "readdata/bam/read_clip.h"

namespace galvorin {

struct HapCoverInfo {
  int32_t iH = 0;         // index in the input
  int32_t o_cover = 0;    // read sequences it contains
  int32_t o_distinct = 0; // read sequences it alone contains
  int32_t p_distinct = 0; // read sequences it had alone when it left the elimination
  int32_t p_cover = 0;    // running sum of p_distinct, best first
};

// One record per haplotype, best first: the worst (fewest reads it alone explains) is
// removed repeatedly and its reads pass to the haplotypes that still hold them.
void evaluateHaps(const GRAPH::ReadSequenceList& list, const std::vector<std::string>& haps,
                  std::vector<HapCoverInfo>& out);

// Rewrites hap's CIGAR and location against ref so that only true base differences
// carry indels and unmatched ends become soft clips.
void normalizeHapCigar(const Haplotype& ref, Haplotype& hap);

// Every clip when there are few enough for the target depth; otherwise a cap per read
// start, crowded starts cut down by a fixed-seed shuffle (the same input always gives
// the same output).
void resampleReadClips(const std::vector<ReadClip>& in, std::vector<ReadClip>& out, int64_t regionLength,
                       int64_t targetDepth);

}  // namespace galvorin
