// Which reads count at one site of the Somarix SNV/indel detector: contamination
// downsampling of each sample, one read per overlapping pair (plain mode only), and
// the high-confidence tumor and normal read counts of one alternate allele.
//
// The reads are the region's clips, their status words (bits of ClipStatus in
// dedurarudaze2.h; the Somarix categories add kClipLowMqCategory) and the site's
// read-by-allele rows (REF first, log10), seen through somatic::EventReads. The
// downsampling and the pair rule are the shared ones of somatic_event.h with this
// detector's tolerances and its pair rule. Nothing here is locked: a site's data
// belongs to the engine that calls it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "algo/somatic/composite/somarix_options.h"
#include "algo/somatic/haplotype/somatic_event.h"
#include "readdata/reference/locus.h"

namespace galvorin {
namespace somarix {

// The low-mapping-quality read category of the syn modes (every read kept by the
// downsampling); the main category is kClipKeptOverlap.
constexpr int kClipLowMqCategory = 0x10;

// Best-allele ties: the downsampling compares within 1e-6, the pair rule within 2e-6.
constexpr double kDownsampleTolerance = 1e-6;
constexpr double kOverlapTolerance = 2e-6;

// Both samples' contamination passes over the site's candidate reads (bits 1, 2 and 4
// all set): the normal side (every sample but the tumor) at normal_contamination_frac,
// then the tumor at tumor_contamination_frac; a side whose fraction is 0 keeps every
// candidate. `alleles` is the site's (text, column) list, REF first.
void applyContaminationDownsample(const somatic::EventReads& reads, const DAdavoziruruRazo::Param& param,
                                  const std::vector<std::pair<std::string, int>>& alleles, int dbg);

// One read per overlapping pair at p (plain mode): the pair's reads that both carry
// the downsampling bit and both cover p keep kClipKeptOverlap on at most one read; a
// tumor pair that disagrees loses both, a normal pair keeps its alternate read.
void removeOverlap(const somatic::EventReads& reads, Locus p, int dbg, std::vector<int>& mates);

// The six high-confidence counts of one alternate allele (column altIndex + 1).
struct AltRefCounts {
  int32_t tumorAlt = 0, tumorRef = 0;      // tumor reads at sig_thresh, no flag test
  int32_t normalAlt = 0, normalRef = 0;    // normal reads of the category at 0.1
  int32_t normalAltHC = 0, normalRefHC = 0;  // the same reads at sig_thresh
  double sigThresh = 0.1;
};
// sig_thresh = max(factor x the mean of the tumor's ALT-over-REF margins of at least
// 0.1, 0.1). The normal counts stay 0 without a normal sample (normalIndex -1).
AltRefCounts calcAltRefCnt(const somatic::EventReads& reads, int categoryMask, int altIndex, double sigThreshFactor,
                           int dbg);

}  // namespace somarix
}  // namespace galvorin
