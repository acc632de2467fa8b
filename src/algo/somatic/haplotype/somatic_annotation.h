// The annotation context of one called event of the somatic haplotype callers: the
// framework's context (the event, the region's clips and the event's read-by-allele
// rows, REF first, a NaN REF value hiding a read) plus the engine's two sample indices.
#pragma once

#include "algo/calling/annotation_context.h"

namespace galvorin {

struct AnnotationContextOnco2 : AnnotationContext {
  int normalIndex = -1;  // -1 without a normal sample
  int tumorIndex = -1;
};

}  // namespace galvorin
