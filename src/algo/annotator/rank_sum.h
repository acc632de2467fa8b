// RankSumAnnotator: Wilcoxon rank-sum z scores of ALT against REF reads for base
// quality, hard-clipped bases, mapping quality and read position, the allele-specific
// forms (or their summable raw texts in gVCF mode), ReadPosEndDist and NBQ.
//
// Thread-safety: every sample and accumulator lives in locals of one call.
#pragma once

#include <string>
#include <vector>

#include "algo/calling/annotation.h"

namespace galvorin {

// Groups the values of two samples by value and returns rankSumZ of sample 1 against
// sample 2 (NaN when either is empty).
double intRankSumTest(int direction, const std::vector<int>& sample1, const std::vector<int>& sample2);

class RankSumAnnotator : public Annotator {
 public:
  RankSumAnnotator(const AnnotationDef* definitions, bool gvcfMode) : Annotator(definitions, gvcfMode) {}
  void annotate(VCFRecord& record, AnnotationContext& context) override;
  void addHeaderLines(VCFHeader& header) override;
  static Annotator::RawData* createRawData(const std::string& id);

  int direction = -1;
};

extern const AnnotationDef kRankSumAnnotations[];

}  // namespace galvorin
