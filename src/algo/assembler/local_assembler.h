// The local assemblers a haplotype caller hands each active region to: the reference,
// the region's read clips and any given alleles go in; candidate haplotypes with CIGARs
// against the reference window come out in an AssemblyResultSet.
//
// HCLocalAssembler threads every configured k-mer size into a k-mer graph, cleans it,
// turns it into a sequence graph and reads the best paths off it. A failure of one
// k-mer size, one graph's checks or one graph's alignment costs only that unit; a region
// where nothing succeeds keeps its reference haplotype alone.
//
// An assembler is built for one region and used by one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "algo/assembler/assembly_graph.h"
#include "algo/assembler/graph_ops.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/read_threading.h"
#include "readdata/bam/read_clip.h"

namespace galvorin {

// K-mer coverage parameters of the multi-k-mer assembler.
struct KmerDepthParam {
  double fraction = 0.2;
  double missingRate = 1e-9;
  double log10MissingRate = -9.0;
  double zScore = 3.0;
  int32_t depth = 200;

  void setDefaults() { *this = KmerDepthParam(); }
  // Fills `out` for reads of length L carrying a variant k-mer of size k at allele
  // fraction f, seen at least c times except with probability m. Invalid values (m
  // outside (0, 1), f outside (0, 1], k >= L) and values no depth or z can satisfy are
  // std::invalid_argument naming the value.
  static void estimate(int32_t k, int32_t c, KmerDepthParam& out, double f, double m, int32_t L);
};

// What each family of callers gives the multi-k-mer assembler, side by side. A germline
// sample holds two haplotypes at a site, so few candidates are kept, but a dense graph
// (a tandem repeat, a cluster of variants) is still assembled whole; the tumor/normal
// callers keep many candidates for low-fraction alleles and give up on dense graphs
// early. maxIndelLength: a branch whose length differs from the reference stretch it
// spans by more is taken for a jump between repeat copies and the k-mer size raised
// until it goes; one that never goes leaves the region as the reference. Germline
// insertions and deletions of 101-400 bases are real often enough that a germline
// region keeps them (a window holds at most a 300-base region and its 200-base margin).
struct MultiKmerCallerSettings {
  int32_t maxIndelLength;
  int32_t maxHaplotypes;       // candidates kept by the read-coverage selection
  int32_t maxNonPathVertices;  // above this many branching vertices the region is not assembled
};
inline constexpr MultiKmerCallerSettings kGermlineMultiKmerSettings{400, 16, 100000};
inline constexpr MultiKmerCallerSettings kTumorNormalMultiKmerSettings{100, 128, 500};

class AssemblerBase {
 public:
  AssemblerBase() = default;
  virtual ~AssemblerBase();
  AssemblerBase(const AssemblerBase&) = delete;
  AssemblerBase& operator=(const AssemblerBase&) = delete;

  virtual void runLocalAssembly(GRAPH::ReadSequenceList& list, const Haplotype& refHap,
                                AssemblyResultSet& resultSet) = 0;

  void* alignBuffer = nullptr;
  uint32_t alignBufferCapacity = 0;
  uint32_t bufferedAlignMinHaplotypes = 16;
  bool debug = false;
  uint32_t debugBits = 0;
  uint32_t minBaseQuality = 10;
  int32_t pruneFactor = 2;
  int32_t maxPruneFactor = 15;

 protected:
  bool dumpOn() const { return debug || (debugBits & 4); }
  // Adds clip `index`'s segments (bases and the qualities to use) to the list, with
  // its debug line ("sample index:pos:name", bases, " Q:" qualities) when dbg is set.
  static void addClipSegments(GRAPH::ReadSequenceList& list, const ReadClip& clip, size_t index,
                              const char* bases, const char* quals, std::ostream* dbg);
};

// The reference ("ref"), each given allele ("activeAllele", count 1000), then every
// clip's read segments, with mate-adjusted qualities where a mate clip overlaps. The
// strings the list points into are the caller's or kept in `holder` (rewritten quality
// copies, one buffer the size of each read that needs one).
struct ReadListHolder {
  std::vector<std::unique_ptr<std::string>> quals;
};

class HCLocalAssembler : public AssemblerBase {
 public:
  void runLocalAssembly(GRAPH::ReadSequenceList& list, const Haplotype& refHap, AssemblyResultSet& resultSet) override;

  GRAPH::ReadSequenceList* addReads(const std::vector<ReadClip>& clips, const Haplotype& refHap,
                                    const std::vector<const Haplotype*>& alleles, std::ostream* debugOut,
                                    int32_t minSegmentLength, ReadListHolder& holder) const;

  // Null when the k-mer size is rejected (cycle, low complexity, repeated reference
  // k-mer); status 0 without a graph when the reference is shorter than k. Virtual so a
  // test can make one k-mer size break a graph invariant (AssemblyCheckError), which no
  // check of the read-threading graph steps raises from data yet.
  virtual std::unique_ptr<GRAPH::SeqGraphResult> createGraph(GRAPH::ReadSequenceList& list, const Haplotype& refHap, int32_t k,
                                                     bool lowOk, bool repeatsOk);
  void assembleAllKmerSizes(GRAPH::ReadSequenceList& list, const Haplotype& refHap,
                            std::vector<std::unique_ptr<GRAPH::SeqGraphResult>>& results);
  int32_t cleanupSequenceGraph(GRAPH::SeqGraph& g);
  std::string toString() const;

  int32_t maxPathsPerGraph = 128;
  bool recoverDangling = true;
  int32_t minDanglingLength = 4;
  const std::vector<int32_t>* kmerSizes = nullptr;
  bool fixedKmerSizes = false;
  int32_t builderOption = 1;
  bool pruneUnreferenced = true;
  bool returnRawGraph = false;
  bool allowRefRepeats = false;
  int32_t kmerVertexIds = 0;
  int32_t seqVertexIds = 0;
  // When a graph has more than maxPathsPerGraph paths, add the best path through every
  // branch the best paths miss (GRAPH::coverEveryBranch).
  bool pathsCoverEveryBranch = false;
  // Set by runLocalAssembly when some graph had more paths than maxPathsPerGraph.
  bool pathCapReached = false;

  // The k-mer sizes tried, in order, and what became of each (for tests and traces):
  // 'n' no graph, 'r' rejected or failed, '0'/'1'/'2' the result's status.
  std::vector<std::pair<int32_t, char>> attempts;

 private:
  void findHaplotypes(const std::vector<GRAPH::SeqGraph*>& graphs, const Haplotype& refHap,
                      AssemblyResultSet& resultSet);
  void caught(const char* what) const;
};

namespace GRAPH {
class KmerPathGraph;
struct HaplotypeInfo;
}  // namespace GRAPH

// Multi-k-mer assembly: one de Bruijn graph at the smallest size, compacted into a path
// graph and rebuilt for k+1, k+2, ... until its branching can no longer change; the
// haplotypes are capped by read coverage before they are aligned. A region whose graph
// cannot be finished within the reference window, whose paths explode past a hard cap,
// or whose graph breaks an invariant is left with its reference haplotype and a WARN.
class MultiKmerAssembler : public AssemblerBase {
 public:
  ~MultiKmerAssembler() override;
  void runLocalAssembly(GRAPH::ReadSequenceList& list, const Haplotype& refHap, AssemblyResultSet& resultSet) override;

  // As HCLocalAssembler::addReads, then, with maskInactiveMismatches, read bases that
  // differ from the reference at a position scoring at least activeLocusThreshold get
  // quality 0. `scores` is indexed by offset from the reference haplotype's start.
  GRAPH::ReadSequenceList* addReads(const std::vector<ReadClip>& clips, const Haplotype& refHap,
                                    const std::vector<const Haplotype*>& alleles, std::ostream* debugOut,
                                    int32_t minSegmentLength, const std::vector<double>& scores,
                                    ReadListHolder& holder) const;

  void setDepthParam(const KmerDepthParam& p, int32_t dp) {
    depthParam = p;
    minDp = dp;
  }
  void estimateParameter(int32_t avgReadLength);

  struct Assembly {
    int32_t status = 0;
    std::unique_ptr<GRAPH::KmerPathGraph> graph;
    std::vector<GRAPH::HaplotypeInfo> extra;
    Assembly();
    ~Assembly();
  };
  std::unique_ptr<Assembly> buildPathGraph(GRAPH::ReadSequenceList& list, const Haplotype& refHap);
  static int32_t nextTopologyChange(const GRAPH::KmerPathGraph& g, int32_t bound);
  void selectAndAlign(Assembly& a, const Haplotype& refHap, AssemblyResultSet& resultSet,
                      const GRAPH::ReadSequenceList& list);
  // selectAndAlign after the enumeration: above maxHaplotypes candidates, the best
  // maxHaplotypes by read coverage are kept, or, when haplotypes x read entries reach
  // selectionCellLimit, the first maxHaplotypes unranked; then their CIGARs. No step is
  // worse than n log n in the candidates beyond the cap.
  void alignCandidates(std::vector<GRAPH::HaplotypeInfo>& haps, const Haplotype& refHap,
                       AssemblyResultSet& resultSet, const GRAPH::ReadSequenceList& list);

  void applyCallerSettings(const MultiKmerCallerSettings& c) {
    maxIndelLength = c.maxIndelLength;
    maxHaplotypes = c.maxHaplotypes;
    maxNonPathVertices = c.maxNonPathVertices;
  }

  int32_t minKmerSize = 10;
  int32_t maxKmerSize = 10;
  int32_t maxIndelLength = kTumorNormalMultiKmerSettings.maxIndelLength;
  int32_t maxHaplotypes = kTumorNormalMultiKmerSettings.maxHaplotypes;
  int32_t maxNonPathVertices = kTumorNormalMultiKmerSettings.maxNonPathVertices;
  int32_t minDp = 10;
  KmerDepthParam depthParam;
  double activeLocusThreshold = 0.0;
  bool maskInactiveMismatches = false;
  bool computeCigarFlag = false;
  bool iterativeCigar = true;
  uint64_t selectionCellLimit = 100000000;

  // Above this many enumerated paths a region is not aligned at all.
  static constexpr uint64_t kMaxHaplotypePaths = 100000;
  // What ended the last run, for tests and traces: 0 assembled, else the reason.
  enum Outcome { kAssembled = 0, kNoGraph, kTooManyVertices, kWindowExceeded, kTooManyPaths, kCheckFailed };
  Outcome outcome = kAssembled;
  // The largest length difference between a branch and its reference stretch that the
  // long-indel checks of the last runLocalAssembly met (0 when none ran).
  int64_t longestGraphIndel = 0;
};

}  // namespace galvorin
