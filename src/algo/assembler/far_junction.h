// A read that crosses a long deletion or the junction of a long tandem duplication
// carries, past the breakpoint, reference bases from far away: beyond the assembly
// window when the deletion's far end lies outside it, or from the start of the copied
// stretch for a duplication longer than any k-mer size. When the assembler cannot join
// them to where they belong, dangling-end recovery joins that branch back to the
// reference next to the breakpoint, and the haplotype shows an insertion of them: a
// record claiming as new the bases that the reference holds elsewhere.
//
// Such a haplotype is told by an insertion of at least `minLength` bases found in the
// reference around the window but not as a tandem copy at the insertion point (the
// inserted bases equal to reference bases [p - L + i, p + i) for some 0 <= i <= L, where
// p is the insertion point and L its length; a complete duplication looks so wherever
// the aligner put it). A true insertion of new sequence matches elsewhere only by chance
// (about reference length / 4^minLength).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string_view>

#include "algo/assembler/haplotype.h"
#include "readdata/bam/read.h"

namespace galvorin {

// `reference` holds the reference bases from position `referenceStart` on, covering the
// haplotype's window and what lies around it; `hap`'s CIGAR is against that reference
// from hap.loc.start.
bool insertsDisplacedReference(const Haplotype& hap, std::string_view reference, int64_t referenceStart,
                               size_t minLength);

// The far end of a deletion that reads soft-clipped at its near side show: a trailing
// soft clip of at least `minClip` bases whose first minClip bases occur in `reference`
// exactly once at or after the clip point, and there at least `minGap` bases past it,
// places the far end (where the reference resumes); the largest place on which at least
// `minReads` reads agree, or -1.
int64_t clippedDeletionFarEnd(const std::list<Read*>& reads, std::string_view reference, int64_t referenceStart,
                              size_t minClip, int64_t minGap, int minReads);

}  // namespace galvorin
