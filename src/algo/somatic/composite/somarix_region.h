// The region stage of the composite caller's SNV/indel detector: settled tracker
// regions cut to the run's intervals, which shard owns a piece, the fetch interval,
// the given alleles of a piece, trimming to the assembled variation, the error
// allowance, the haplotype order and the area-info line.
//
// A piece [s, e) is called with the reads and reference of F = [s - 100, e + 100)
// (clamped), and is owned by the shard it starts in, or by the previous shard when it
// starts at or past that shard's end but continues the last piece it called:
//
//   shard A [.............)  shard B [..........
//              piece  [s1....e1)
//                          [s2=...) s2 >= end(A), s2 <= e1: A calls it, B skips it
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "algo/annotator/active_region.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/region_trimmer.h"
#include "algo/hmm/pair_hmm.h"
#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "algo/somatic/composite/somarix_likelihood.h"
#include "algo/somatic/composite/somarix_options.h"
#include "algo/vcall/hap_bam_writer.h"
#include "base/coop.h"
#include "readdata/reference/locus.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {
namespace somarix {

// The pieces of a tracker region [s, e) inside the run's intervals, ascending: from
// intervals[current] (the shard's traversal interval, on `contig`) back over earlier
// entries on that contig that end after s. None when the region meets no entry.
std::vector<Interval> regionPieces(const char* contig, Locus s, Locus e, const std::vector<Interval>& intervals,
                                   size_t current);

// The last piece a shard called, and whether the shard calls the next one.
struct PieceOwnership {
  Locus shardStart = 0, shardEnd = 0;
  Locus lastStart = 0, lastEnd = 0;
  void reset(Locus start, Locus end) {
    shardStart = lastStart = lastEnd = start;
    shardEnd = end;
  }
  // True (and the piece remembered) when this shard calls [s, e).
  bool take(Locus s, Locus e);
};

// [max(0, s - 100), min(e + 100, contigLength)).
Interval fetchInterval(const Interval& piece, Locus contigLength);

// Drains the tracker's settled regions into pieces, in order, handing each piece this
// shard owns to `call`. Returns the engine window start the next step may use:
// max(0, E - 100) for E the tracker's first undecided locus.
Locus processRegions(ActiveRegionTracker& tracker, const char* contig, const std::vector<Interval>& intervals,
                     size_t current, PieceOwnership& owner, const std::function<void(const Interval&)>& call);

// The alleles of one given record for a piece with fetch interval end fEnd: false when
// the record does not form a site (FILTER other than "."/"PASS", empty REF, no variant
// once trimmed, REF past fEnd). A site without ALT keeps a one-base REF. The texts are
// kept in `storage` (their views go into the VarMap).
bool addGivenSite(const VCFCache::Event& event, Locus fEnd, somatic::VarMap& vars, std::deque<std::string>& storage);

// Trims the assembled haplotypes of piece to their variation: T the trimmed region, P
// the extended one whose reads are clipped, H the trimmed haplotypes (owned by the
// caller). debug receives the trimmer's trace when not null.
void trimRegion(const Interval& piece, const Haplotype& ref, const AssemblyResultSet& result, Interval& T,
                Interval& P, std::vector<const Haplotype*>& H, std::FILE* debug);

// CLIP_WELL_MODELLED for every clip whose likelihood row fits the error allowance.
void markWellModelled(const std::vector<ReadClip>& clips, const std::vector<double>& matrix, size_t nHaps,
                      double maxErrorPerRead, std::vector<int32_t>& clipstatus);

// 0 .. n-1 by descending haplotype score (a stable sort: equal scores keep H's order).
std::vector<int32_t> haplotypeOrder(const std::vector<const Haplotype*>& haplotypes);

// One line of the area-info file.
struct AreaInfoCounts {
  int totReadCnt = 0, poorReadCnt = 0, diploidReadCnt = 0, hapCnt = 0;
  double entropy = 0;
};
std::string areaInfoLine(const Interval& T, const AreaInfoCounts& info, int phaseSpan);

// One region piece through assembly, trimming and calcRegion, on what the engine
// fetched for it. The per-event caller and the area-info line are the engine's (hooks).
struct RegionSettings {
  const DAdavoziruruRazoBase::Param* param = nullptr;
  const PairHMM* hmm = nullptr;
  thread_coop* pool = nullptr;
  UsableReadRule rule;
  bool givenMode = false;         // the detector has a given file
  HapBamWriter* hapBam = nullptr;  // the engine's shard writer, or null
  const somatic::DebugLocations* debug = nullptr;  // dbgloc regions, or null
};
struct RegionPiece {
  Interval piece;                 // [s, e)
  Interval fetch;                 // F, with the bases fetched for it
  const char* ref = nullptr;      // F's reference bases (upper case)
  size_t refLength = 0;           // bases fetched (0: the fetch failed)
  const std::list<Read*>* reads = nullptr;  // F's reads (owned by the cache)
  std::vector<const VCFCache::Event*> given;  // given records starting in [s, e), file order
  int minDepth = 0;               // the depth window's minimum over the piece
};
// What calcRegion hands to the per-event caller.
struct RegionCall {
  Interval T, P;
  const Haplotype* ref = nullptr;
  const std::list<Read*>* reads = nullptr;
  std::vector<ReadClip>* clips = nullptr;  // C' (realigned reads)
  std::vector<Allele>* alleles = nullptr;
  std::vector<int>* mates = nullptr;
  std::vector<double>* likelihoods = nullptr;
  somatic::VarMap* vars = nullptr;
  std::vector<int32_t>* clipstatus = nullptr;
  std::vector<int32_t>* haplotypeOrder = nullptr;
  int dbg = 0;
};
struct RegionHooks {
  // The per-event caller; returns the phase span.
  std::function<int(RegionCall&)> callEvents;
  // After the per-event caller: the area-info line of the region.
  std::function<void(const RegionCall&, int phaseSpan)> areaInfo;
};
struct RegionOutcome {
  bool assembled = false;  // false: no given site in given mode
  bool called = false;     // calcRegion ran (trimming left haplotypes)
  Interval T, P;
  size_t haplotypes = 0, clips = 0, realigned = 0;
};
// With debug flags on F, the piece holds the process-wide debug lock until it is done
// and its traces go to standard error.
RegionOutcome callRegionPiece(const RegionSettings& settings, const RegionPiece& piece, const RegionHooks& hooks);

// The clip lines of a region: "R<i>\tT|N\tname\tstart\tmapq\tflags\tbases[\tquals]".
void printReadClips(const std::vector<ReadClip>& clips, int normalIndex);

}  // namespace somarix
}  // namespace galvorin
