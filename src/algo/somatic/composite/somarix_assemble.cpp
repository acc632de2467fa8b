// The composite caller's local assembly of an active region.
#include "algo/somatic/composite/somarix_assemble.h"


#include <algorithm>
#include <cstdint>

#include "base/logger.h"

namespace galvorin {
namespace somarix {

using somatic::VarMapEntry;

namespace {

// The logger is built on first use, and the language makes that initialisation thread-safe.
const Logger& assemblyLogger() {
  static const Logger l("Somarix");
  return l;
}

}  // namespace

AssemblerChoice chooseAssembly(int32_t assembleMode, int minDepth, int resampleDepth, bool haveGivenAlleles) {
  return somatic::chooseAssemblers(assembleMode, minDepth, resampleDepth, haveGivenAlleles);
}

// The settings borrow from param: kmerSizes points into it, so param has to outlive them.
RegionAssemblySettings kmerAssemblySettings(const DAdavoziruruRazoBase::Param& param, bool trace) {
  RegionAssemblySettings s;
  // Only bit 8 matters here: assemble_mode 11 (8 + 3) gives the multi-k-mer class, and the 3 is
  // left to chooseAssembly.
  s.multiKmer = (param.assemble_mode & 8) != 0;
  s.kmerSizes = &param.kmer_sizes;
  s.minBaseQuality = static_cast<uint32_t>(param.min_base_qual_asm);
  s.pruneFactor = param.prune_factor;
  s.debugBits = trace ? 4u : 0u;
  s.maxPathsPerGraph = 128;
  s.caller = kTumorNormalMultiKmerSettings;  // 100, 128, 500
  s.depthCap = 10;
  s.depthParam = KmerDepthParam();
  // Each candidate's CIGAR comes from aligning it, as the multi-k-mer record asks.
  s.coalignHaplotypes = true;
  // Every clip takes part: no thinning to an expected depth.
  s.expectedDepth = INT64_C(1) << 40;
  return s;
}

// The pointers own nothing and hold until the haplotypes are cleared or destroyed.
std::vector<const Haplotype*> ActiveAlleles::views() const {
  std::vector<const Haplotype*> out;
  for (const auto& h : haplotypes) out.push_back(h.get());
  return out;
}

// For a reference haplotype over [100, 110) and a site at 103 with a 2-base REF and a 1-base ALT,
// head is 3 and tail 5, giving 3 + 1 + 5 = 9 bases. Each haplotype keeps the reference's location
// although its length may differ.
void buildActiveAlleleHaplotypes(const Haplotype& ref, const somatic::VarMap& given, ActiveAlleles& out) {
  out.haplotypes.clear();
  out.buffer.clear();
  const int64_t start = ref.loc.start, end = ref.loc.end;
  auto usable = [&](Locus p, const VarMapEntry& e) {
    return static_cast<int64_t>(p) + e.ref.length <= end && static_cast<int64_t>(p) >= start && e.alt.length >= 1;
  };
  // One buffer sized first: the haplotypes view it, so it must not move afterwards.
  size_t total = 0;
  // This sum must use the same filter as the loop below, and it matches the appended bytes only
  // when ref.len equals end - start. Too small a reserve would let append reallocate and leave
  // earlier haplotypes pointing at freed bases.
  for (const auto& site : given)
    for (const VarMapEntry& e : site.second)
      if (usable(site.first, e)) total += static_cast<size_t>((end - start) + e.alt.length - e.ref.length);
  out.buffer.reserve(total);
  for (const auto& site : given) {
    for (const VarMapEntry& e : site.second) {
      if (!usable(site.first, e)) continue;
      const size_t off = out.buffer.size();
      const size_t head = static_cast<size_t>(site.first - start);
      out.buffer.append(ref.bases, head);
      out.buffer.append(e.alt.bases, static_cast<size_t>(e.alt.length));
      const size_t tail = head + static_cast<size_t>(e.ref.length);
      out.buffer.append(ref.bases + tail, ref.len - tail);
      const uint64_t len = out.buffer.size() - off;
      out.haplotypes.push_back(
          std::make_unique<Haplotype>(out.buffer.data() + off, len, ref.loc, false, 0.0, Cigar()));
    }
  }
}

void assembleRegion(const DAdavoziruruRazoBase::Param& param, const Interval& window, const Haplotype& ref,
                    const std::vector<ReadClip>& clips, AssemblyResultSet& result, int minDepth,
                    const somatic::VarMap& given, int dbg) {
  const bool trace = dbg & 4;
  const AssemblerChoice choice = chooseAssembly(param.assemble_mode, minDepth, param.resample_depth, !given.empty());
  // Declared at function level because the views passed to the assembler point into it; it stays
  // empty when the k-mer assembler isn't chosen.
  ActiveAlleles active;
  if (choice.first) buildActiveAlleleHaplotypes(ref, given, active);
  somatic::assembleTumorNormalRegion(assemblyLogger(), window, ref, clips, choice, kmerAssemblySettings(param, trace),
                                     param.fg, active.views(), trace, result);
}

}  // namespace somarix
}  // namespace galvorin
