// The Vadeduzode region caller: from candidate haplotypes to genotyped sites.
#include "algo/vcall/vadeduzode.h"

namespace galvorin {

// Not wired in yet: an assembled region calls nothing.
void Vadeduzode::Engine::calcRegion(const Interval&, const Interval&, const Interval&,
                                    const std::vector<const Haplotype*>&, std::vector<ReadClip>&,
                                    const std::list<Read*>&, VarMap&) {}

}  // namespace galvorin
