// TNcnv: allele-specific copy number of a tumor against its matched normal.
//
// Life of a run: the constructor parses and checks the options and loads the tumor's
// tangent-normalised values (--tan_normal); prepare() finds the tumor's column, puts
// the tangent targets in reference order, checks the CNV segment table (--cnv) and
// either checks both samples against the read groups or, without read input, reads
// the tumor het sites of an earlier run (--tumor_het); every walker's Engine
// (tncnv_engine.cpp) finds, inside the targets, the positions where the normal is
// heterozygous and counts the tumor there; merge() appends the shards in genome order;
// finish() writes <output>_normal.het and <output>_tumor.het and hands the tumor's
// sites to the allele-fraction code (allelic_fraction.h).
//
// Thread-safety: after prepare() the settings and the target map are read-only and
// shared by all engines; the site lists are touched only by merge() and finish().
// Everything that must be reproducible (the optimiser, the coin, the debug level)
// belongs to the run, never to the process.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/cnv/allelic_fraction.h"
#include "algo/cnv/combined_segment.h"
#include "algo/cnv/target_weight_matrix.h"
#include "readdata/reference/interval.h"

namespace galvorin {
namespace cnv {

class Segments;

// Counts of A, C, G, T and everything else (N slot), one position of one sample.
using BaseCounts = std::array<int32_t, 5>;

// The count slot of a base letter: A/a 0, C/c 1, G/g 2, T/t 3, anything else 4.
int baseCode(char base);

struct HetThresholds {
  int32_t minRawReads = 15;
  double pThresh = 0.05;
};

// The (ref, alt) counts of one position: (0, 0) when the depth with N (d + N) is below
// minRawReads; with `test`, also (0, 0) unless the normal looks heterozygous: the
// largest of the four counts m is neither 0 nor d and 2 P(X <= d - m) > pThresh for X
// binomial(d, 1/2). ref is the count of the reference letter (of the N slot for a
// reference letter other than A/C/G/T), alt the rest of d.
std::pair<int32_t, int32_t> siteTest(const BaseCounts& counts, char refBase, bool test, const HetThresholds& t);

class TNcnv : public Algo {
 public:
  class Engine;
  class Result;

  TNcnv(RunContext* context, int argc, char** argv);
  ~TNcnv() override;

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;

  void printSettings() const;

  // Read by the engines once prepare() is done.
  bool noReadInput() const { return noReadInput_; }
  uint32_t readFlagMask() const { return readFlagMask_; }
  const std::string& tumorSample() const { return tumorSample_; }
  const std::string& normalSample() const { return normalSample_; }
  int32_t minMapQual() const { return minMapQual_; }
  int32_t minBaseQual() const { return minBaseQual_; }
  const HetThresholds& thresholds() const { return thresholds_; }
  // The contig's targets (0-based, exclusive ends, sorted), or null.
  const std::vector<IntervalEntry>* targetsOfContig(const char* contig) const;

  const std::vector<HetSite>& normalHetSites() const { return normalHetSites_; }
  const std::vector<HetSite>& tumorHetSites() const { return tumorHetSites_; }
  const std::vector<const CnvTarget*>& tangentTargets() const { return tangentTargets_; }
  const std::vector<double>& tumorValues() const { return tumorValues_; }
  int debugLevel() const { return debugLevel_; }
  const std::vector<CombinedSegment>& combinedSegments() const { return combined_; }

 private:
  // Where the debug dumps go: the output's directory.
  std::string dumpDirectory() const;
  void writeHetFile(const std::string& path, const std::vector<HetSite>& sites, bool header,
                    const char* createError) const;

  std::string output_;
  std::string tumorHetPath_;
  IntervalList::TargetMap targetMap_;
  std::vector<const CnvTarget*> tangentTargets_;
  std::vector<double> tumorValues_;
  uint32_t readFlagMask_ = 0xF04;
  uint32_t lockedReadFlagMask_ = 0x204;
  bool noReadInput_ = false;
  std::string tumorSample_;
  std::string normalSample_;
  std::vector<HetSite> normalHetSites_;
  std::vector<HetSite> tumorHetSites_;
  int32_t minMapQual_ = 30;
  int32_t minBaseQual_ = 20;
  HetThresholds thresholds_;
  std::unique_ptr<TargetWeightMatrix> tangentNormal_;
  std::unique_ptr<Segments> cnvSegments_;
  // The latest SNP pass: its signal (borrowed by the segments) and segments.
  std::vector<double> snpSignal_;
  std::unique_ptr<Segments> snpSegments_;
  // The joined spans after the small-segment merge.
  std::vector<CombinedSegment> combined_;
  std::string cnvPath_;
  bool cnvGiven_ = false;
  bool noMergeNeutral_ = false;
  int32_t maxSnpIter_ = 25;
  int32_t minSnpWidth_ = 3;
  AllelicFraction allelicFraction_;
  int32_t numCopyRatioSamples_ = 100;
  int32_t numCopyRatioBurnin_ = 50;
  int32_t numAlleleFractionSamples_ = 200;
  int32_t numAlleleFractionBurnin_ = 100;
  double copyRatioThresh_ = 2.0;
  double alleleFractionThresh_ = 2.0;
  int32_t segmentMergingIter_ = 2;
  int32_t resampleAfterIterations_ = 1;
  IntervalList* intervals_ = nullptr;
  int debugLevel_ = 0;
};

}  // namespace cnv
}  // namespace galvorin
