// Sequence artifact metrics (SequenceArtifactMetricsAlgo): substitution errors per
// library and reference context, split two ways.
//
// - Pre-adapter: by the read of the pair (the strand of the sequenced fragment) a
//   substitution is seen on. "Pro" bases are those of a read 1 on the forward strand
//   or any other read on the reverse strand (with tandem reads, any forward read);
//   "con" the rest, so an 8-oxoG read as G>T by first reads shows as G>T pro. A rate that differs between pro and con is an artifact that
//   happened before the adapters were ligated (oxidation: G>T, deamination: C>T).
// - Bait bias: by the reference strand the context lies on. Every counted base is
//   added twice, in the forward orientation of the reference and in its reverse
//   complement, so each context sees its "forward" and "reverse" counts.
//
// A counting table holds 12 x 4^(2c) entries for context size c: index
// r * 3F + s * F + x, with r the reference base (A C G T = 0..3), s the slot of the
// alternate among the other three, x the 2c flank bases read left to right as a base-4
// number. Engines count only; the algorithm derives rates, Q-scores, summaries and the
// oxoG rows once at the end and writes six tables.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/algo.h"

namespace galvorin {

// Counts of one table entry: what engines fill and shard results carry. All 64-bit:
// a context of a 30x human genome passes 2^31 bases.
struct ArtifactCounts {
  int64_t proRefBases = 0, proAltBases = 0, conRefBases = 0, conAltBases = 0;
  int64_t fwdCxtRefBases = 0, fwdCxtAltBases = 0, revCxtRefBases = 0, revCxtAltBases = 0;

  void add(const ArtifactCounts& o) {
    proRefBases += o.proRefBases, proAltBases += o.proAltBases;
    conRefBases += o.conRefBases, conAltBases += o.conAltBases;
    fwdCxtRefBases += o.fwdCxtRefBases, fwdCxtAltBases += o.fwdCxtAltBases;
    revCxtRefBases += o.revCxtRefBases, revCxtAltBases += o.revCxtAltBases;
  }
};

// One shard's counts, per library number: 12 x 4^(2c) entries each.
using ArtifactCountTables = std::vector<std::vector<ArtifactCounts>>;

class ArtifactShardResult : public Algo::Result {
 public:
  ArtifactCountTables counts;
  // What the tables hold (entries x entry size x libraries; 805 MB per library at
  // context size 5), so that the scheduler's back-pressure sees it.
  uint64_t memoryEstimate() const override;
};

// One entry with its derived values.
struct ArtifactContextMetric : ArtifactCounts {
  double preAdapterErrorRate = 0, preAdapterQscore = 0;
  double fwdErrorRate = 0, revErrorRate = 0, baitBiasErrorRate = 0, baitBiasQscore = 0;
  double minErrorRate = 1e-10;

  void computeQscores();
};

// Phred score of a rate, to the nearest integer (halves away from zero).
double phredOfRate(double rate);
// "OxoG", "Deamination" (pre_adapt), "Gref", "Cref" (bait_bias) or "NA".
std::string artifactName(char ref, char alt, bool preAdapter);
// Index of the first entry whose Q-score (pre-adapter or bait-bias) is below every
// earlier one's; ties keep the earlier entry. 0 for an empty list.
size_t worstContext(const std::vector<ArtifactContextMetric>& list, bool preAdapter);

// The table index of (reference code, alternate code, flank context) for F contexts.
inline uint32_t artifactIndex(int ref, int alt, uint32_t flank, uint32_t contexts) {
  return static_cast<uint32_t>(ref) * 3 * contexts + static_cast<uint32_t>(alt - (alt > ref)) * contexts + flank;
}
// The flank contexts of a window of 2c + 1 base codes: forward (the flanks left to
// right) and of its reverse complement.
void flankContexts(const int8_t* window, int c, uint32_t& forward, uint32_t& reverse);

struct ArtifactSummaryMetric {
  std::string refBase, altBase;
  struct Side {
    double totalQscore = 0;
    std::string worstContext;
    double worstContextQscore = 0;
    std::string worstPreContext;
    double worstPreContextQscore = 0;
    std::string worstPostContext;
    double worstPostContextQscore = 0;
    std::string artifactName;
  } preAdapter, baitBias;
};

struct ErrorSummaryMetric {
  std::string refBase, altBase, substitution;
  int64_t refCount = 0, altCount = 0;
  double substitutionRate = 0;
};

struct OxoGMetric {
  int32_t totalSites = 0;  // nothing counts sites
  int64_t totalBases = 0, refNonOxoBases = 0, refOxoBases = 0, refTotalBases = 0, altNonOxoBases = 0,
          altOxoBases = 0, cRefRefBases = 0, gRefRefBases = 0, cRefAltBases = 0, gRefAltBases = 0;
  double oxidationErrorRate = 0, oxidationQ = 0, cRefOxoErrorRate = 0, cRefOxoQ = 0, gRefOxoErrorRate = 0,
         gRefOxoQ = 0;
};

struct LibraryArtifactMetrics {
  explicit LibraryArtifactMetrics(int contextSize);

  std::vector<ArtifactContextMetric> table;
  std::vector<ArtifactSummaryMetric> summaries;     // 12, in block order A>C .. T>G
  std::vector<ErrorSummaryMetric> errorSummaries;   // 12, same order, before folding
  std::map<std::string, OxoGMetric> oxoG;           // by C-centred context
  std::vector<std::string> contextNames;            // index-aligned with the table
  int contextSize = 1;

  // Rates, Q-scores, names, summaries and oxoG rows from the table's counts.
  void finalize();
};

// The six tables of the libraries, each as its title line then its data lines.
struct ArtifactTables {
  std::vector<std::string> preAdapterDetail, baitBiasDetail, preAdapterSummary, baitBiasSummary, errorSummary, oxoG;
};
// Libraries must be finalized; the error summaries are folded in the process.
ArtifactTables artifactTables(std::vector<LibraryArtifactMetrics>& libraries, const std::string& sampleAlias,
                              const std::vector<std::string>& libraryNames);
// An error rate as the tables print it: six decimals of the rate rounded in float.
std::string formatArtifactRate(double rate);

}  // namespace galvorin
