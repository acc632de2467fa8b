// Site annotators: values computed from the call's genotypes, reads or reference
// window, with no settings of their own.
//   AlleleCountAnnotator   AN, AC, AF, MLEAC, MLEAF
//   GQStatAnnotator        NCC, GQ_MEAN, GQ_STDDEV (CCC is declared, never written)
//   InbreedingAnnotator    InbreedingCoeff (10 or more diploid samples), AS_InbreedingCoeff,
//                          ExcessHet (any diploid sample)
//   MQZeroAnnotator        MQ0
//   TandemRepeatAnnotator  RU, STR, RPA
//   GCContentAnnotator     GC over the engine's reference window
//
// Thread-safety: every working value is local to one call (all walkers share them).
#pragma once

#include <string>

#include "algo/calling/annotation.h"

namespace galvorin {

#define GALVORIN_SITE_ANNOTATOR(Name)                                                                  \
  class Name : public Annotator {                                                                      \
   public:                                                                                             \
    Name(const AnnotationDef* definitions, bool gvcfMode) : Annotator(definitions, gvcfMode) {}        \
    void annotate(VCFRecord& record, AnnotationContext& context) override;                             \
  };                                                                                                   \
  extern const AnnotationDef k##Name##Defs[];

GALVORIN_SITE_ANNOTATOR(AlleleCountAnnotator)
GALVORIN_SITE_ANNOTATOR(GQStatAnnotator)
GALVORIN_SITE_ANNOTATOR(InbreedingAnnotator)
GALVORIN_SITE_ANNOTATOR(TandemRepeatAnnotator)
GALVORIN_SITE_ANNOTATOR(GCContentAnnotator)
#undef GALVORIN_SITE_ANNOTATOR

class MQZeroAnnotator : public Annotator {
 public:
  MQZeroAnnotator(const AnnotationDef* definitions, bool gvcfMode) : Annotator(definitions, gvcfMode) {}
  void annotate(VCFRecord& record, AnnotationContext& context) override;
  static Annotator::RawData* createRawData(const std::string& id);
};
extern const AnnotationDef kMQZeroAnnotatorDefs[];

// The repeat unit of a length-changing allele pair and the repeat counts of both, as
// the tandem-repeat annotator derives them; false when the pair is not a tandem repeat
// (equal lengths, a REF that does not follow the unit, or a count of 0). `after` holds
// the reference bases that follow the call's first base.
bool tandemRepeat(const char* ref, int n, const char* alt, int m, const char* after, int afterLength,
                  std::string& unit, int& refCount, int& altCount);

}  // namespace galvorin
