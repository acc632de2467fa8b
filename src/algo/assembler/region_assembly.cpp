/*
 * Chooses between read threading and multi-k-mer assembly for one region and appends the
 * haplotypes found to the caller's result set. The smallest configured k-mer size serves both
 * paths, as the minimum read segment length and as the multi-k-mer start size. After read
 * threading, a graph that hit its path cap can lead to one more assembly per sample. After
 * multi-k-mer assembly, a long indel seen in the graph but absent from the new haplotypes makes
 * the code drop those haplotypes and read-thread the same clips instead.
 */
#include "algo/assembler/region_assembly.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "algo/assembler/haplotype_eval.h"
#include "readdata/bam/merged_bam_header.h"

namespace galvorin {

int32_t smallestKmerSize(const std::vector<int32_t>& sizes) {
  if (sizes.empty()) throw std::invalid_argument("local assembly needs at least one k-mer size");
  return *std::min_element(sizes.begin(), sizes.end());
}

namespace {

// Whether a haplotype stored from index `from` on has an insertion or deletion element
// longer than n.
bool holdsIndelLongerThan(const AssemblyResultSet& result, size_t from, int32_t n) {
  for (size_t i = from; i < result.added().size(); ++i)
    for (uint32_t e : result.added()[i]->cigar)
      if ((cigarOp(e) == kCigarI || cigarOp(e) == kCigarD) && cigarLen(e) > static_cast<uint32_t>(n)) return true;
  return false;
}

}  // namespace

std::unique_ptr<RegionAssembly> assembleRegionReads(const RegionAssemblySettings& s,
                                                    const std::vector<ReadClip>& clips, const Haplotype& refHap,
                                                    const std::vector<const Haplotype*>& alleles,
                                                    const std::vector<double>& activity, std::ostream* dbg,
                                                    AssemblyResultSet& result) {
  if (!s.kmerSizes) throw std::invalid_argument("local assembly needs at least one k-mer size");
  const int32_t k = smallestKmerSize(*s.kmerSizes);
  auto out = std::make_unique<RegionAssembly>();
  // Each call uses a fresh assembler but the same `result`, so haplotypes of successive calls
  // gather there, while the read list and its holder stay in `into`.
  auto threaded = [&](const std::vector<ReadClip>& part, RegionAssembly& into, std::ostream* trace) {
    HCLocalAssembler a;
    a.minBaseQuality = s.minBaseQuality;
    a.kmerSizes = s.kmerSizes;
    a.maxPathsPerGraph = s.maxPathsPerGraph;
    a.pathsCoverEveryBranch = s.coverEveryBranch;
    into.reads.reset(a.addReads(part, refHap, alleles, trace, k, into.holder));
    a.pruneFactor = s.pruneFactor;
    a.debugBits = s.debugBits;
    a.runLocalAssembly(*into.reads, refHap, result);
    into.pathCapReached = a.pathCapReached;
  };
  if (!s.multiKmer) {
    threaded(clips, *out, dbg);
    if (!s.assembleSamplesApart || !out->pathCapReached) return out;
    std::map<int32_t, std::vector<ReadClip>> bySample;
    // Clips without a read or read group share the key -1 and are assembled together as one more
    // sample.
    for (const ReadClip& c : clips) bySample[c.read && c.read->readGroup ? c.read->readGroup->sampleIndex : -1].push_back(c);
    // With a single group, the extra run would only repeat the joint assembly.
    if (bySample.size() < 2) return out;
    // The mates of the copied clips stay in `clips`: a template's two clips share a sample.
    for (const auto& part : bySample) {
      // Only the haplotypes of this run are kept: its read list goes away with `alone`, and `out`
      // still describes the joint assembly.
      RegionAssembly alone;
      threaded(part.second, alone, nullptr);
      ++out->samplesApart;
    }
    return out;
  }
  // The smallest size both starts and ends the k-mer range; the assembler raises it as
  // the graph needs.
  MultiKmerAssembler a;
  a.applyCallerSettings(s.caller);
  a.minKmerSize = a.maxKmerSize = k;
  a.minBaseQuality = s.minBaseQuality;
  a.maskInactiveMismatches = s.cleanNoCallBases;
  a.activeLocusThreshold = s.cleanNoCallBases ? 90.0 : 0.0;
  a.iterativeCigar = s.coalignHaplotypes;
  a.computeCigarFlag = s.keepClippedEnds;
  a.setDepthParam(s.depthParam, s.depthCap);
  resampleReadClips(clips, out->usedClips, static_cast<int64_t>(refHap.len), s.expectedDepth);
  out->reads.reset(a.addReads(out->usedClips, refHap, alleles, dbg, k, activity, out->holder));
  a.pruneFactor = s.pruneFactor;
  a.debugBits = s.debugBits;
  // Marks where this run's haplotypes begin, so that the check and the truncation below leave
  // earlier entries alone.
  const size_t before = result.size();
  a.runLocalAssembly(*out->reads, refHap, result);
  if (s.readThreadLongerIndels > 0 && a.longestGraphIndel > s.readThreadLongerIndels &&
      !holdsIndelLongerThan(result, before, s.readThreadLongerIndels)) {
    result.truncate(before);
    auto rt = std::make_unique<RegionAssembly>();
    threaded(clips, *rt, dbg);
    rt->readThreaded = true;
    return rt;
  }
  return out;
}

}  // namespace galvorin
