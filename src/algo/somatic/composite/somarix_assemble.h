// Local assembly of one active region of the composite caller's SNV/indel detector:
// which assemblers run (assemble_mode against the region's depth, given alleles
// forcing the k-mer assembler), their settings, the active-allele haplotypes built from
// the given alleles, and the run into the region's result set.
//
// assemble_mode: bit 0x8 picks the multi-k-mer class for the k-mer assembler; the rest,
// m, the strategy: 0 k-mer only; 1 k-mer below resample_depth, feature graph at or
// above it; 2 feature graph only; 3 both; 4 as 1, and the whole value 4 also runs the
// feature graph after a k-mer assembly that left fewer than 2 haplotypes; 5+ none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/assembler/region_assembly.h"
#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "algo/somatic/composite/somarix_options.h"
#include "readdata/bam/read_clip.h"
#include "readdata/reference/locus.h"

namespace galvorin {
namespace somarix {

// Which assemblers run (first: the k-mer one; multiKmer: as the multi-k-mer class).
using somatic::AssemblerChoice;
AssemblerChoice chooseAssembly(int32_t assembleMode, int minDepth, int resampleDepth, bool haveGivenAlleles);

// The k-mer assembler's settings for this caller (both classes).
RegionAssemblySettings kmerAssemblySettings(const DAdavoziruruRazoBase::Param& param, bool trace);

// One haplotype per given allele (ascending position, list order): the reference
// haplotype with the allele's REF replaced by its ALT. Alleles whose REF runs past the
// reference haplotype or whose ALT is empty add none. The bases live in `buffer`.
struct ActiveAlleles {
  std::string buffer;
  std::vector<std::unique_ptr<Haplotype>> haplotypes;
  std::vector<const Haplotype*> views() const;
};
void buildActiveAlleleHaplotypes(const Haplotype& ref, const somatic::VarMap& given, ActiveAlleles& out);

// Assembles the clips of the fetch interval `window` into `result`. dbg: the region's
// debug flags (0x4 traces to standard error).
void assembleRegion(const DAdavoziruruRazoBase::Param& param, const Interval& window, const Haplotype& ref,
                    const std::vector<ReadClip>& clips, AssemblyResultSet& result, int minDepth,
                    const somatic::VarMap& given, int dbg);

}  // namespace somarix
}  // namespace galvorin
