// One region's k-mer assembly as the haplotype callers (and the asmtool harness) run
// it: the read-threading or the multi-k-mer assembler set up from a few settings, the
// region's clips (thinned to the expected depth for the multi-k-mer one) turned into
// the read list, and the assembly into a result set.
//
// The read list is kept after the assembly (metrics and debug listings read it); it
// points into the clips' reads and into the holder's quality copies, so the clips'
// reads must outlive the RegionAssembly.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/assembler/local_assembler.h"
#include "algo/assembler/read_threading.h"
#include "readdata/bam/read_clip.h"

namespace galvorin {

struct RegionAssemblySettings {
  bool multiKmer = false;
  const std::vector<int32_t>* kmerSizes = nullptr;  // must hold at least one size
  uint32_t minBaseQuality = 10;
  int32_t pruneFactor = 2;
  uint32_t debugBits = 0;
  // Read threading only: every branch of a graph reaches a haplotype even when the
  // graph has more paths than are kept (several samples' alleles in a dense region).
  bool coverEveryBranch = false;
  int32_t maxPathsPerGraph = 128;
  // Read threading only: when a graph of the joint assembly hits maxPathsPerGraph and the
  // clips come from several samples, each sample's clips are assembled again on their own
  // and those haplotypes added. Two rare branches that one sample carries together are
  // otherwise lost among the combinations of the other samples' alleles, and neither
  // single-branch cover nor the best paths hold that sample's haplotype.
  bool assembleSamplesApart = false;
  // Multi-k-mer only.
  MultiKmerCallerSettings caller = kGermlineMultiKmerSettings;
  bool cleanNoCallBases = false;  // read mismatches at positions of activity >= 90 lose their weight
  bool coalignHaplotypes = false; // each candidate's CIGAR against the haplotype it aligns best to
  // A candidate that runs off the reference inside the window (a breakend, a long
  // novel insertion) keeps its unaligned end as a soft clip instead of losing it.
  bool keepClippedEnds = false;
  // Multi-k-mer only: when its graph showed an insertion or deletion longer than this
  // (0: never) and none of its haplotypes keeps one, the region is read-threaded instead.
  // The k-mer size climbs towards the read length, where a branch longer than the
  // reads' overlap breaks apart; read threading's fixed sizes hold it.
  int32_t readThreadLongerIndels = 0;
  KmerDepthParam depthParam;
  int32_t depthCap = 10;
  int64_t expectedDepth = 1000;   // the clips are thinned to this depth first
};

struct RegionAssembly {
  ReadListHolder holder;
  std::vector<ReadClip> usedClips;  // the thinned clips of a multi-k-mer assembly
  std::unique_ptr<GRAPH::ReadSequenceList> reads;
  bool pathCapReached = false;  // read threading: some graph had more paths than were kept
  int32_t samplesApart = 0;     // samples assembled again on their own (assembleSamplesApart)
  bool readThreaded = false;    // a multi-k-mer assembly handed over to read threading
};

// The smallest of the sizes (the read list's minimum segment length).
int32_t smallestKmerSize(const std::vector<int32_t>& sizes);

// Assembles `clips` against `refHap` (with `alleles` as active-allele sequences) into
// `result`. `activity` is indexed by offset from refHap's start (multi-k-mer only).
// `dbg` receives the assemblers' read-list trace when not null.
std::unique_ptr<RegionAssembly> assembleRegionReads(const RegionAssemblySettings& settings,
                                                    const std::vector<ReadClip>& clips, const Haplotype& refHap,
                                                    const std::vector<const Haplotype*>& alleles,
                                                    const std::vector<double>& activity, std::ostream* dbg,
                                                    AssemblyResultSet& result);

}  // namespace galvorin
