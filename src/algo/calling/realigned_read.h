// RealignedRead: a read cut to one active region's clip and, where a caller realigned
// it, carrying its alignment to a candidate haplotype. Callers, annotators and the
// haplotype BAM writer all see it.
//
// It owns its CIGAR; bases and qualities point into the clip's read, which must stay
// alive as long as this read.
#pragma once

#include <cstdint>
#include <vector>

#include "readdata/bam/read.h"
#include "readdata/bam/read_clip.h"

namespace galvorin {

class RealignedRead : public Read {
 public:
  // The clip's read cut to [clip.soff, clip.eoff) over [clip.sloc, clip.eloc): the
  // part of a soft clip the clip reaches into becomes M. With softclipEdgeInsertions an
  // insertion at either end of the new CIGAR becomes a soft clip.
  RealignedRead(const ReadClip& clip, bool softclipEdgeInsertions);
  // The clip's bases with a new alignment starting at newStart; leading deletions
  // are dropped (the read starts after them). Rewrites `clip` to describe this read:
  // sloc/eloc its span, soff 0, eoff its length. Throws std::invalid_argument when
  // newCigar does not consume exactly the clip's bases.
  RealignedRead(ReadClip& clip, Locus newStart, const std::vector<uint32_t>& newCigar, int32_t hapIndex,
                bool softclipEdgeInsertions);
  ~RealignedRead() override;

  // Read::toBam, then RG:Z with the read group's ID when the read has one.
  void toBam(bam1_t& record) override;

  int32_t hapIndex = -1;  // the haplotype the read was realigned to, -1 for none

 private:
  void copyFields(const Read& r);
  void finish(const ReadClip& clip, bool softclipEdgeInsertions);
  std::vector<uint32_t> ownCigar_;
};

}  // namespace galvorin
