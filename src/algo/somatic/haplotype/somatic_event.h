// Which reads of a region count at one event of the somatic haplotype callers: the
// contamination downsampling of each sample, the one-read-per-pair rule, and the
// informative-read test of the annotators.
//
// The reads are the region's clips with their status words (bits of ClipStatus in
// dedurarudaze2.h) and the event's read-by-allele matrix (one row per clip, REF first,
// log10). The callers differ only in the tolerance of their best-allele choices, which
// is a field here. Everything runs on the engine's own data; nothing is locked.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/read_clip.h"

namespace galvorin {
namespace somatic {

struct EventReads {
  const std::vector<ReadClip>& clips;
  std::vector<int>& status;
  const std::vector<double>& matrix;  // clips x width
  size_t width = 0;                   // alleles of the event, REF included
  int tumorIndex = -1, normalIndex = -1;
  std::string tumorName, normalName;

  bool isTumor(size_t i) const;
  const double* row(size_t i) const { return &matrix[i * width]; }
};

// The best column of `row` among its first n and the second best (-1 when n == 1): a
// later column takes the lead only when it exceeds the best by more than tol, and is
// second when there is none yet or it exceeds the second by more than tol.
int bestTwoColumns(const double* row, size_t n, double tol, int& second);

// The score the downsampling minimises: 0 for counts on one allele or split evenly
// between two; total is the counts' own sum.
int32_t downsampleScore(std::vector<int32_t> counts, int32_t total);

// One sample's pass: of the reads whose status holds every bit of flagMask and whose
// sample is the tumor exactly when isTumor, the informative ones (best column ahead of
// the second by more than 0.2) are counted per allele; total x fraction of them are
// taken away from the alleles whose removal leaves the lowest score (mode 0: the first
// ones in read order, else by the fixed pseudo-random pattern). Every considered read
// that stays gets kClipKeptDownsample. `alleles` lists (text, column), REF first.
void contaminationDownsample(const EventReads& ev, int flagMask, bool isTumor, double fraction, int mode,
                             double tol, bool debug, const std::vector<std::pair<std::string, int>>& alleles);

struct ContaminationSettings {
  double tumorFraction = 0, normalFraction = 0;
  int mode = 1;
  double tol = 1e-4;
};
// Both samples' passes over the event's candidate reads (all of bits 1, 2 and 4); a
// sample whose fraction is 0 keeps every candidate.
void applyContaminationDownsampling(const EventReads& ev, const ContaminationSettings& s,
                                    const std::vector<std::pair<std::string, int>>& alleles, int dbg);

// What happens to a pair whose two reads favour different alleles.
enum class PairDisagreement {
  kDropBoth,        // neither read counts
  kKeepNormalAlt,   // a tumor pair drops both; any other pair keeps the read that
                    // favours an alternate allele (the earlier one when both do)
};

// Of a pair whose two reads both cover pos and are kept by the downsampling, at most
// one keeps kClipKeptOverlap: the one with the higher likelihood of their common best
// allele (the later on a tie); `disagree` decides when they favour different alleles.
// Every other kept read keeps the bit. `mates` (the pair links of the region, -1
// unpaired) ends linked both ways with unpaired examined reads naming themselves.
void removeOverlap(const EventReads& ev, uint32_t pos, double tol, int dbg, std::vector<int>& mates,
                   PairDisagreement disagree = PairDisagreement::kDropBoth);

// The informative-read rule of the annotators: the column (REF 0 or an ALT whose
// kept[a] is true, a = column - 1) the read supports, or -1. A read counts when its REF
// value is a number, it is of sample `sampleIndex`, its mapping quality is 1-254, and
// its best column leads the second by more than 0.2 (ties within 1e-4).
int informativeColumn(const ReadClip& clip, const double* row, const std::vector<char>& kept, int sampleIndex);

}  // namespace somatic
}  // namespace galvorin
