// The join of the copy-ratio segmentation (over targets) and the SNP segmentation
// (over het sites) of one tumor: one list of CombinedSegment spans whose bounds are
// the union of both sets of bounds, cleaned of the pieces the join makes, and the
// later merge of spans with too few targets into a neighbour. Which neighbour takes a
// span is decided by neighbourScores; exact ties by the model's coin, so every run
// merges alike.
#pragma once

#include <vector>

#include "algo/cnv/allelic_fraction.h"
#include "algo/cnv/combined_segment.h"
#include "algo/cnv/segment_similarity.h"

namespace galvorin {
namespace cnv {

class Segments;

// The scores for merging C into L or into R: the sites' evidence, else the targets',
// else the gaps. Throws std::runtime_error("Failed to estimate Alt allele fraction.")
// for a site without reads in a span whose sites are examined.
ScorePair neighbourScores(const AllelicFraction& af, const CombinedSegment& left, const CombinedSegment& middle,
                          const CombinedSegment& right);

// The union of both segmentations, then every span without sites that lies between
// two spans of its contig and is not itself a copy-ratio segment merged into the more
// similar neighbour. `debug` nonzero lists the spans on standard error.
std::vector<CombinedSegment> unionSegments(AllelicFraction& af, const Segments& snp, const Segments& copyRatio,
                                           int debug);
// Spans with fewer than `minTargets` targets merged into a neighbour of their contig
// (the first of a contig into the next; a lone one stays).
std::vector<CombinedSegment> mergeSmallSegments(AllelicFraction& af, std::vector<CombinedSegment> list,
                                                int32_t minTargets, int debug);

}  // namespace cnv
}  // namespace galvorin
