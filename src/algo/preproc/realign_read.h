// AlignedRead: the realigner's working copy of one read that does not fit the
// reference window, and the CIGAR rewriting both reads and consensuses use.
//
// A read's alignment is replaced in three moves: the consensus search strips its clips
// and scores it (mismatchScore at its own place, alignedScore along its own CIGAR);
// the cleaning computes newPos / newCigar on the best consensus and puts the read's
// own clips back (setCigarReclipped); buildRecord then writes the new record, keeping
// the old alignment in OC (and OP when the start moved).
//
// A read realigned without soft clips loses its hard clips: newCigar is the
// consensus-derived CIGAR as it is, the old one survives in OC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/bam/bam_record.h"

namespace galvorin {

class Read;

using Cigar = std::vector<uint32_t>;

namespace realign {

inline uint32_t cigarElement(uint32_t length, uint32_t op) { return length << 4 | op; }
// "%d%c" per element; "*" for none when star is set.
std::string formatCigar(const Cigar& cigar, bool star = false);
// M, = or X.
inline bool isAlignedOp(uint32_t op) { return op == CIGAR_MATCH || op == CIGAR_EQUAL || op == CIGAR_DIFF; }
inline bool isClipOp(uint32_t op) { return op == CIGAR_SOFT_CLIP || op == CIGAR_HARD_CLIP || op == CIGAR_PAD; }

// Appends one element; an M right after an M lengthens it instead.
void appendCigarOp(Cigar& cigar, uint32_t length, uint32_t op);

// Moves the one indel of `cigar` left while the shifted sequences stay equal, at most
// to the start of the aligned element right before it. `ref` / `seq` are the texts the
// CIGAR starts on at refIndex / seqIndex. A CIGAR without exactly one I or D element
// comes back as it is.
Cigar leftAlignCigar(const Cigar& cigar, const char* ref, int32_t refLength, const char* seq, int32_t refIndex,
                     int32_t seqIndex);

// Replaces the CIGAR of a record (the rest of its data unchanged).
void replaceRecordCigar(bam1_t* record, const Cigar& cigar);

}  // namespace realign

class AlignedRead {
 public:
  AlignedRead(Read* read, int32_t leadClip, int32_t trailClip);
  virtual ~AlignedRead();
  AlignedRead(const AlignedRead&) = delete;
  AlignedRead& operator=(const AlignedRead&) = delete;

  // newCigar = the read's CIGAR from its first non-clip element up to the next clip.
  void unclippedCigar();
  // newCigar = the read's leading clips + c + the clips after its first non-clip run;
  // exactly c when the read has no soft clip at all.
  void setCigarReclipped(const Cigar& c);
  // Edit distance of newPos / newCigar against the window (nothing without newCigar).
  void computeNM(const char* window, int32_t windowLength, int32_t leftMostIndex);
  // Whether the new alignment is worth writing: a changed CIGAR and a start moved by at
  // most `allowance`. Fixes newPos to the read's own position when it was unset.
  bool acceptMove(int32_t allowance);
  // The realigned record (the read's own copy when there is no newCigar). With
  // release the caller owns it (free with bam_free).
  bam1_t* buildRecord(bool release);
  // Diagnostic line of the cleaning report.
  std::string line() const;

  Read* read;
  int32_t leadClip;
  int32_t trailClip;
  bam1_t* record = nullptr;
  int32_t nmCount = 0;
  int32_t newPos = -1;
  Cigar newCigar;
  int32_t realignedMappingQual;
  int32_t mismatchScore = 0;
  int32_t alignedScore = 0;
};

}  // namespace galvorin
