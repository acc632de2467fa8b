// The annotators over an AnnotationContextZOvave (allele depths, base-quality sums,
// pair orientations with the OxoG fraction, per-sample rank sums, tandem repeats of
// the called ALT) and their header rows, shared by the callers that build that
// context. Each caller registers its own builders with these classes and rows, so
// the choice of builder per caller stays with that caller's source file.
#pragma once

#include "algo/calling/annotation.h"

namespace galvorin {
namespace zovave {

extern const AnnotationDef kTandemRepeatRows[];
extern const AnnotationDef kDepthRows[];
extern const AnnotationDef kQualSumRows[];
extern const AnnotationDef kRankSumRows[];
extern const AnnotationDef kOxoGRows[];

class ZovaveAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  static Annotator::RawData* createRawData(const std::string& id);
};

class DepthPerAlleleAnnotator : public ZovaveAnnotator {
 public:
  using ZovaveAnnotator::ZovaveAnnotator;
  void annotate(VCFRecord& record, AnnotationContext& context) override;
};

class BaseQualSumPerAlleleAnnotator : public ZovaveAnnotator {
 public:
  using ZovaveAnnotator::ZovaveAnnotator;
  void annotate(VCFRecord& record, AnnotationContext& context) override;
};

class OxoGReadCountsAnnotator : public ZovaveAnnotator {
 public:
  using ZovaveAnnotator::ZovaveAnnotator;
  void annotate(VCFRecord& record, AnnotationContext& context) override;
};

class RankSumPerSampleAnnotator : public ZovaveAnnotator {
 public:
  using ZovaveAnnotator::ZovaveAnnotator;
  void annotate(VCFRecord& record, AnnotationContext& context) override;
};

class TandemRepeatAnnotator : public ZovaveAnnotator {
 public:
  using ZovaveAnnotator::ZovaveAnnotator;
  void annotate(VCFRecord& record, AnnotationContext& context) override;
};

}  // namespace zovave
}  // namespace galvorin
