// Candidate haplotypes of an assembly graph turned into haplotypes with CIGARs against
// the region's reference window, added to its AssemblyResultSet.
//
// Complete candidates (from the reference start to its end) are aligned as they are.
// Dangling ones are placed by a local alignment and completed with reference bases, or
// realigned and kept with soft clips. Above `bufferedAlignMinHaplotypes` haplotypes the
// set is sorted so neighbours share prefixes, and the aligner reuses the rows of the
// shared parts from one haplotype to the next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/assembler/haplotype_paths.h"
#include "base/logger.h"

namespace galvorin {

// Adds `length` to the last element when it has `op`, else appends a new element.
void appendCigarElement(Cigar& cigar, uint32_t length, uint32_t op);

// The buffered aligner's four reuse values for each haplotype of a sorted list, in
// order, assuming every earlier haplotype was accepted: leading rows kept, rows to
// fill, previous suffix, suffix rows.
struct CigarReuse {
  int32_t keepRows, cutRow, backFrom, suffixRows;
};
std::vector<CigarReuse> bufferedReuseValues(const std::vector<const Haplotype*>& sorted);

// The multi-k-mer form: dangling candidates are placed (and, with realignDangling,
// realigned when the placement leaves a soft clip inside the window). Bit 4 of
// debugBits traces to standard error.
void computeCigar(std::vector<GRAPH::HaplotypeInfo>& haps, AssemblyResultSet& resultSet, const GenomeLoc& refLoc,
                  const char* refBases, int32_t refLen, int32_t bufferedAlignMinHaplotypes,
                  uint32_t& alignBufferCapacity, void*& alignBuffer, int32_t kmerSize, const Logger& logger,
                  bool realignDangling, int32_t debugBits);

// The read-threading form: every candidate is complete.
void computeCigarComplete(std::vector<GRAPH::HaplotypeInfo>& haps, AssemblyResultSet& resultSet,
                          const GenomeLoc& refLoc, const char* refBases, int32_t refLen,
                          int32_t bufferedAlignMinHaplotypes, uint32_t& alignBufferCapacity, void*& alignBuffer,
                          int32_t kmerSize, const Logger& logger, bool verbose);

// Greedy placement: each pass aligns every remaining candidate to the haplotype added
// last, places the best one relative to the anchor it matched best and carries its CIGAR
// to the reference through that anchor. `resultSet` must hold only the reference.
// A dangling candidate whose placement cannot be realigned is left out for good.
void computeCigarIterative(std::vector<GRAPH::HaplotypeInfo>& haps, AssemblyResultSet& resultSet,
                           const GenomeLoc& refLoc, const Haplotype& refHap, const Logger& logger, int32_t debugBits);

}  // namespace galvorin
