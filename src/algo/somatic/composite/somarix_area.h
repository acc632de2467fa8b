// Area info of the SNV/indel detector: how one region's reads spread over its candidate
// haplotypes (total, poor reads that fit none, reads the two best-supported haplotypes
// explain, the entropy of the spread in nats against ln 2 for two equal haplotypes),
// and the line the area-info file holds per region.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/somatic/composite/somarix_detector.h"
#include "readdata/bam/read_clip.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {

// Counts the reads of the chosen samples (tumor: sample index == tumorIndex; normal:
// every other sample) over `haplotypes`. matrix holds one row of haplotypes.size()
// log10 likelihoods per read; a row whose first value is NaN is skipped. A read
// without flag 0x02 in flags[i] is poor; every other one counts for its best
// haplotype, walked in `order` (best score first), a later one winning only by more
// than 1e-6. Returns false, leaving `info` as handed in, when no read was counted.
// With `trace` the counts are printed to standard error.
bool calc_area_info(const std::vector<Allele>& haplotypes, const std::vector<int>& order,
                    const std::vector<double>& matrix, const std::vector<ReadClip>& reads,
                    const std::vector<int32_t>& flags, DAdavoziruruRazoBase::AreaInfo& info, bool tumor,
                    bool normal, bool trace, int32_t tumorIndex);

// "chr\tstart+1\tend\ttot\tdiploid\tpoor\tdiploid/tot\tpoor/tot\tentropy\thap_cnt\tphase_span\n"
// (the region stage's line, somarix_region.h, from the detector's record).
std::string areaInfoLine(const char* contig, Locus start, Locus end, const DAdavoziruruRazoBase::AreaInfo& info);

}  // namespace galvorin
