// CoverageAnnotator: depth (DP, UDP), RMS mapping quality (MQ, AS_MQ, or their summable
// raw forms RAW_MQ and AS_RAW_MQ in gVCF mode) and quality by depth (QD, AS_QD), for
// pileup calls, calls with per-read allele likelihoods, and re-annotation of records
// that carry the raw forms. FORMAT MIN_DP is declared here and written by the GQ blocks.
//
// Thread-safety: every working value is local to one call.
#pragma once

#include <string>

#include "algo/calling/annotation.h"

namespace galvorin {

class CoverageAnnotator : public Annotator {
 public:
  CoverageAnnotator(const AnnotationDef* definitions, bool gvcfMode) : Annotator(definitions, gvcfMode) {}
  void annotate(VCFRecord& record, AnnotationContext& context) override;
  void addHeaderLines(VCFHeader& header) override;
  static Annotator::RawData* createRawData(const std::string& id);
};

extern const AnnotationDef kCoverageAnnotations[];

}  // namespace galvorin
