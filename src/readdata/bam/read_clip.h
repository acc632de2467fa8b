// Read fragments (ReadClip) over a reference window, with their builders. The mate
// links of a clip (linkMate, mateAdjustedQuals) and the pairing of a clip list are in
// mate_pair.h.
//
// Coordinates: reference positions are 0-based Locus values, windows [start, end)
// exclusive; read offsets are 0-based indexes into the read's bases. Over soft-clipped
// parts a read offset maps linearly to a reference position: offsets before the
// aligned part continue leftwards from `pos`, offsets after it rightwards from `end`.
// A malformed record (see cigar_walk.h) yields no clip.
//
// Nothing here allocates per read except the clip vectors (reserved once per call)
// and the name map of makeSortedReadClips. Clips point at reads (not owned), and
// `mate` points into the same clip vector.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "readdata/bam/read.h"

namespace galvorin {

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

}  // namespace galvorin
