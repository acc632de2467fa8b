// Affine-gap pairwise aligners: a read against a reference, returned as a BAM-encoded
// CIGAR of the read, the reference offset where it starts and the end-cell score.
//
// Rows i = 0..n run over the reference, columns j = 0..m over the read (the two-sided
// method transposes this, see alignTwoSided). Tie rules are fixed so every engine and
// every traceback produce the same CIGAR: the diagonal wins over a gap, an insertion
// over a deletion, and extending a gap over opening one.
//
// Thread-safety: an aligner and its work area belong to one thread at a time;
// default_sw_weights and alignmentPad are read-only after start-up.
#pragma once

#include <cstdint>
#include <string>

#include "algo/assembler/haplotype.h"

namespace galvorin {

struct SWWeights {
  int32_t match;
  int32_t mismatch;
  int32_t gap_open;    // score of a gap of length 1
  int32_t gap_extend;  // added for each further position of the same gap
};

extern const SWWeights default_sw_weights;  // {200, -150, -260, -11}
extern const std::string alignmentPad;      // "NNNNNNNNNN"

enum OverhangStrategy : int32_t {
  SOFTCLIP = 0,
  END_TO_END = 1,
  FREE_REFERENCE_END = 2,
  OVERHANG_AS_MATCH = 3,
  LOCAL = 4,
};

// Owned and initialised by the caller; cigar_out must be empty on entry.
struct SWResult {
  Cigar* cigar_out = nullptr;
  int32_t alignment_offset = -1;
  int32_t score = 0;
  int32_t end_row = -1;
  int32_t end_col = -1;
  bool alt_path_1000 = false;  // the alignment holds a gap of 1000 or more positions
  bool alt_path_2000 = false;  // it passes an insertion or a diagonal that tied a gap
  bool junction_shiftable = false;
};

// The sentinel of the gap rows: far below any score, with room to add penalties.
constexpr int32_t kSwSentinel = -1073741824;

class SmithWaterman {
 public:
  virtual ~SmithWaterman() = default;
  // reference / read are refLen / readLen letters (no terminator needed); alphabet is
  // null or alphabetLen distinct letters. Empty sequences throw std::runtime_error.
  virtual void align(SWResult* result, const char* reference, int32_t refLen, const char* read, int32_t readLen,
                     const SWWeights* weights, const char* alphabet = nullptr, int32_t alphabetLen = 0) = 0;
};

// The caller-owned regions of the two-sided method (carved by prepareAlignmentBuffer).
// Matrices are stored row by row with stride R + 1 (R the padded reference length).
struct TwoSidedRegions {
  int32_t* hf = nullptr;      // forward scores
  int32_t* vf = nullptr;      // forward vertical-gap bests
  int32_t* joinScore = nullptr;
  int32_t* joinCand = nullptr;
  int32_t* df = nullptr;      // forward directions
  int32_t* vfLen = nullptr;   // forward vertical-gap lengths
  int32_t* hb = nullptr;      // backward scores
  int32_t* db = nullptr;      // backward directions
  int32_t* vb = nullptr;      // backward vertical-gap bests
  int32_t* vbLen = nullptr;   // backward vertical-gap lengths
  int32_t* tieFlags = nullptr;
  int32_t* joinDir = nullptr;
  int32_t* joinCells = nullptr;
  int32_t* joinCellDirs = nullptr;
  uint8_t* reached = nullptr;
  char* paddedRef = nullptr;
  char* paddedHap = nullptr;
};

class SWPairwiseAlignment : public SmithWaterman {
 public:
  SWPairwiseAlignment() = default;
  SWPairwiseAlignment(bool scalar, int32_t strategy) : scalar_mode(scalar), overhand_strategy(strategy) {}
  ~SWPairwiseAlignment() override;
  SWPairwiseAlignment(const SWPairwiseAlignment&) = delete;
  SWPairwiseAlignment& operator=(const SWPairwiseAlignment&) = delete;

  // scalar_mode: scalar engine with zero floor; otherwise the alphabet engine when an
  // alphabet is given, else the vector engine. LOCAL always takes the zero-floor fill
  // (the vector engine keeps no floor), with the alphabet's scores when one is given.
  void align(SWResult* result, const char* reference, int32_t refLen, const char* read, int32_t readLen,
             const SWWeights* weights, const char* alphabet = nullptr, int32_t alphabetLen = 0) override;

  // SOFTCLIP alignment of the haplotype hap[0, L) (as read) against reference[0, R),
  // both padded with alignmentPad at each end, reusing the caller's regions: forward
  // rows 1..keepRows are still valid from the previous call for the same reference and
  // the same leading haplotype letters. cutRow, backFrom and suffixRows describe the
  // suffix shared with the next haplotype (suffixRows <= 2: none, cutRow must be L).
  // end_row / end_col keep the caller's values.
  void alignTwoSided(SWResult* result, const char* reference, int32_t R, const char* hap, int32_t L,
                     const SWWeights* weights, const TwoSidedRegions& regions, int32_t keepRows, int32_t cutRow,
                     int32_t backFrom, int32_t suffixRows);

  bool scalar_mode = false;
  int32_t overhand_strategy = SOFTCLIP;
  int32_t* work_buffer = nullptr;  // vector engine's work area, reused between calls
  uint32_t work_capacity = 0;      // in 32-bit words
};

// Always a full direction matrix, marking cells where another path scores as well.
class SWPairwiseAlignmentWithAlterPath : public SWPairwiseAlignment {
 public:
  using SWPairwiseAlignment::SWPairwiseAlignment;
  void align(SWResult* result, const char* reference, int32_t refLen, const char* read, int32_t readLen,
             const SWWeights* weights, const char* alphabet = nullptr, int32_t alphabetLen = 0) override;
};

// Strips the common prefix (and suffix) of two sequences that mostly agree at both
// ends, aligns only the middle parts and adds the stripped parts back as M.
class SWPairwiseAlignmentPrefix : public SmithWaterman {
 public:
  void align(SWResult* result, const char* reference, int32_t refLen, const char* read, int32_t readLen,
             const SWWeights* weights, const char* alphabet = nullptr, int32_t alphabetLen = 0) override;

  int32_t prefix_mode = 0;  // 1: prefix and suffix; 2: prefix only; else padded-ness decides
  bool alter_path_1 = false;
  bool alter_path_2 = false;
  bool alter_path_3 = false;
  bool redo_on_flags = false;
  bool limit_prefix = false;

 private:
  void plain(SWResult* result, const char* reference, int32_t refLen, const char* read, int32_t readLen,
             const SWWeights* weights, const char* alphabet, int32_t alphabetLen);
};

}  // namespace galvorin
