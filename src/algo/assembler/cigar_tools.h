// Operations on BAM-encoded CIGARs that the assemblers and the haplotype callers share:
// text forms, trimming to a window of read bases, composing a read-to-haplotype with a
// haplotype-to-reference alignment, left-aligning indels, and a haplotype's CIGAR
// against its reference window by alignment of N-padded sequences.
#pragma once

#include <cstdint>
#include <string>

#include "algo/assembler/haplotype.h"
#include "algo/assembler/smith_waterman.h"

namespace galvorin {

// Empty on any malformed text; equal neighbouring ops merge.
Cigar parseCigar(const std::string& text);
std::string cigarText(const Cigar& c);

// Keeps the part of `c` over read positions [start, end] (inclusive). N, H, P or B in
// the walked part throw std::runtime_error and leave `c` unchanged.
void trimCigar(Cigar& c, int64_t start, int64_t end);

// Composes read-to-haplotype `read` (the read starting at haplotype position
// readStart) with haplotype-to-reference `hap` into `out` (empty on entry). Returns the
// reference offset of the read's first aligned base relative to the haplotype's start.
int64_t composeCigars(const Cigar& read, const Cigar& hap, Cigar& out, int64_t readStart);

// Moves every indel that follows a single M run left as far as the bases allow. Throws
// std::runtime_error when the result spans another reference length than the input.
void leftAlignCigarSequentially(const Cigar& in, const char* ref, int64_t refLen, const char* read, int64_t readLen,
                                int64_t refPos, int64_t readPos, Cigar& out, bool strict);

// The haplotype's CIGAR against ref[0, refLen); false when no clean alignment was found
// (it starts past the padding, soft-clips, or spans more than refLen reference bases).
bool calculateCigar(const char* ref, int64_t refLen, const char* hap, int64_t hapLen, Cigar& out);

// The regions of one assembler's work buffer: the two-sided aligner's matrices and the
// padded copies of both sequences.
struct AlignmentBuffer {
  TwoSidedRegions regions;
  int64_t rows = 0;     // padded reference length + 1 (the matrices' stride)
  int64_t columns = 0;  // padded haplotype length + 1
};

// Grows `buffer` (capacity in bytes; 1.5 times the need when too small) and carves and
// initialises its regions for a reference of refLen and haplotypes up to hapLen. A
// need beyond the 32-bit capacity throws std::runtime_error.
void prepareAlignmentBuffer(uint32_t& capacity, void*& buffer, int64_t refLen, int64_t hapLen, AlignmentBuffer& out);
void freeAlignmentBuffer(void*& buffer, uint32_t& capacity);

// calculateCigar through the two-sided aligner over a prepared buffer, reusing its rows
// as described by the four reuse values (see SWPairwiseAlignment::alignTwoSided).
bool calculateCigarBuffered(const char* ref, int64_t refLen, const char* hap, int64_t hapLen, Cigar& out,
                            int32_t keepRows, int32_t cutRow, int32_t backFrom, int32_t suffixRows,
                            const AlignmentBuffer& buf);

}  // namespace galvorin
