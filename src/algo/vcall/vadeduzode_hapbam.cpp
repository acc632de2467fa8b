// The Vadeduzode haplotype BAM records of a region.
#include "algo/vcall/vadeduzode.h"

namespace galvorin {

// Not wired in yet (bam_output is refused).
void Vadeduzode::Engine::writeHapBamRecords(const Interval&, const std::vector<const Haplotype*>&,
                                            const std::vector<ReadClip>&, const std::vector<double>&, size_t) {}

}  // namespace galvorin
