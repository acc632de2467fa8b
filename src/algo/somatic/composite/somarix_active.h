// Active-locus detection of the composite caller's SNV/indel detector: which loci of a
// range show tumor evidence that the normal does not explain, and the activity and
// depth series that feed the active-region tracker and the depth window.
//
// The engine scans each locus once, 100 bases behind the driver's step:
//
//   shard      [S ...................................... E)
//   window  [S-100 ........................................ E+700)
//   step           [from, to)  ->  detect [from-100, to-100)
//   first step also detects [window start, S-100) (empty with the margin of 100),
//   last step also detects  [E-100, window end)
//
// Detection of one range runs three passes over its reads:
//   1  tumor reads with MQ >= active_min_map_qual: depth, REF/ALT counts, fraction;
//   2  the same reads, only over candidates: log10 likelihoods with a fixed
//      quality-30 error model, then the tumor LOD test;
//   3  every non-tumor read over the loci that passed: normal counts and
//      likelihoods, then the normal test.
// A locus is active when its status word is still 0 and it lies in the run's
// intervals; `given` sites (FILTER "." or "PASS") are active whatever their status.
//
// Everything here is per engine (one walker thread): no state is shared, and the
// scratch is reused from range to range.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "algo/annotator/active_region.h"
#include "algo/somatic/composite/somarix_options.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_clip.h"
#include "readdata/reference/locus.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {
namespace somarix {

// The first reason a locus stopped being a candidate; 0 while it is one.
enum LocusStatus : int32_t {
  kLocusBadRef = 0x01,
  kLocusLowAf = 0x02,
  kLocusLowTlod = 0x04,
  kLocusNoTumorDepth = 0x08,
  kLocusNormalEvidence = 0x10,
};

// Per-clip flag words of a region (the bits above 0x02 describe the current site).
enum ClipStatusBits : int32_t {
  kClipPassBaseFilter = 0x01,
  kClipWellModelled = 0x02,
  kClipCoversSite = 0x04,
};

struct LocusActivityStats {
  int32_t tumorRefCount = 0;
  int32_t tumorAltCount = 0;
  double tumorAltFraction = 0;
  double tumorRefLogLik = 0;
  double tumorAltLogLik = 0;
  double tumorLod = 0;
  double normalRefLogLik = 0;
  double normalHetLogLik = 0;
  double normalLod = 0;
  int32_t normalRefCount = 0;
  int32_t normalAltCount = 0;
  int32_t depth = 0;
  // Bit 0: a normal read covered the locus in pass 3; bits 1-16: the locus's own debug
  // flags shifted left by one.
  uint32_t flags = 0;
};

// The samples of detection. A read whose read group's sample index equals tumorIndex
// is a tumor read; every other read (one without a read group included) is on the
// normal side. normalIndex is -1 without a normal sample.
struct DetectionSamples {
  int tumorIndex = 0;
  int normalIndex = -1;
  bool haveNormalSample = false;
};

// The sample index of a read's read group, -1 without one.
int sampleIndexOf(const Read& read);

// The engine window of a shard: 100 bases before it, 700 after it, clamped to the
// contig.
std::pair<Locus, Locus> engineWindow(Locus shardStart, Locus shardEnd, Locus contigLength);

// The ranges that one driver step [from, to) hands to detection, in order (empty
// ranges left out). windowStart/windowEnd are the engine window.
std::vector<std::pair<Locus, Locus>> detectionRanges(Locus from, Locus to, Locus shardStart, Locus shardEnd,
                                                     Locus windowStart, Locus windowEnd);

// One byte per locus of [first, h): 1 inside the run's intervals. The walk starts at
// intervals[current] (the shard's traversal interval) and goes back over earlier
// entries on the same contig that end after `first`.
void intervalMask(const std::vector<Interval>& intervals, size_t current, const char* contig, Locus first, Locus h,
                  std::vector<uint8_t>& mask);

// Whether a `given` record takes part: FILTER exactly "." or exactly "PASS".
bool givenFilterPasses(const VCFCache::Event& event);

// The three passes over one range, with scratch kept between calls.
class ActiveLocusDetector {
 public:
  // Detection of [first, first + n) on the reference bases ref[0, n) (upper case) and
  // the reads of the range. locusDebug, when not empty, holds n per-locus debug flags
  // (stored in bits 1-16 of each locus's flags); trace receives the per-read lines of
  // loci whose flags have 0x80.
  void detect(const DAdavoziruruRazoBase::Param& param, const DetectionSamples& samples, Locus first,
              const char* ref, size_t n, const std::list<Read*>& reads, const std::vector<int>& locusDebug,
              std::FILE* trace);

  const std::vector<LocusActivityStats>& stats() const { return stats_; }
  const std::vector<int32_t>& status() const { return status_; }
  // Ascending loci, each list ended by the range end.
  const std::vector<Locus>& candidateLoci() const { return candidates_; }
  const std::vector<Locus>& tumorLodLoci() const { return lodLoci_; }

  // Activity (1.0 for an unmasked locus with status 0) and depth of the range, after
  // detect. mask is the interval mask of the range.
  void activityAndDepth(const std::vector<uint8_t>& mask, std::vector<double>& activity,
                        std::vector<int>& depth) const;

  // The "At locus" and "Locus ... is active" lines of the loci whose flags have bit 7
  // (debug flag 0x40) inside the mask and without a status bit of 0x0B.
  void traceLoci(std::FILE* out, const char* contig, const std::vector<uint8_t>& mask) const;

 private:
  // Walks one read over [first_, h_) and hands out its aligned and deleted loci.
  template <class Fn>
  void walkRead(const Read& read, Fn fn) const;
  void pass1(const DAdavoziruruRazoBase::Param& param, const Read& read, std::FILE* trace);
  void selectCandidates(const DAdavoziruruRazoBase::Param& param, const char* ref);
  void pass2(const DAdavoziruruRazoBase::Param& param, const Read& read, std::FILE* trace);
  void applyTumorLodTest(const DAdavoziruruRazoBase::Param& param);
  void pass3(const DAdavoziruruRazoBase::Param& param, const Read& read, std::FILE* trace);
  void applyNormalTest(const DAdavoziruruRazoBase::Param& param, const DetectionSamples& samples);
  // Whether [lo, hi) of the range holds a locus of `list` (prefix counts `prefix`).
  static bool overlaps(const std::vector<int32_t>& prefix, Locus first, Locus lo, Locus hi);

  Locus first_ = 0, h_ = 0;
  const char* ref_ = nullptr;
  std::vector<LocusActivityStats> stats_;
  std::vector<int32_t> status_;
  std::vector<Locus> candidates_, lodLoci_;
  std::vector<int32_t> candidatePrefix_, lodPrefix_;
};

// Whether a region clip is usable for likelihoods; unusable ones get NaN in the first
// cell of their likelihood row, usable ones kClipPassBaseFilter. likelihoods holds
// clips x nAlleles values.
void markUsableReads(size_t nAlleles, const std::vector<ReadClip>& clips, std::vector<int32_t>& clipstatus,
                     std::vector<double>& likelihoods, int synMode, int normalIndex, int minMapQual);

// One detection range fed into the tracker and the depth window: the passes, the
// interval mask, the traces, the given sites, then the two adds. Everything the
// engine fetched is handed in; givenStarts are the starts (in [first, first + n)) of
// the given records whose FILTER passes.
struct DetectionRange {
  const char* contig = nullptr;
  Locus first = 0;
  const char* ref = nullptr;
  size_t n = 0;
  const std::list<Read*>* reads = nullptr;
  const std::vector<Interval>* intervals = nullptr;
  size_t currentInterval = 0;
  std::vector<Locus> givenStarts;
  int rangeDebug = 0;                // debug flags of the whole range
  std::vector<int> locusDebug;       // per-locus flags, when rangeDebug has 0x40 or 0x80
};
void detectRange(ActiveLocusDetector& detector, const DAdavoziruruRazoBase::Param& param,
                 const DetectionSamples& samples, const DetectionRange& range, ActiveRegionTracker& tracker,
                 PositionWindow& depthWindow, std::FILE* trace);

}  // namespace somarix
}  // namespace galvorin
