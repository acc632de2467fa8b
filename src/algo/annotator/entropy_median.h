// EntropyAnnotator: how evenly the reads of a haplotype call split among the
// haplotypes they were realigned to (log10 of the number of ways to split them).
// MedianMetricsAnnotator: per sample the median fragment length of each allele and the
// median base quality, distance from the read end and mapping quality of each ALT,
// from the read entries of haplotype callers.
//
// Thread-safety: every working value is local to one call.
#pragma once

#include <string>
#include <vector>

#include "algo/calling/annotation.h"
#include "readdata/reference/locus.h"

namespace galvorin {

class Read;

class EntropyAnnotator : public Annotator {
 public:
  EntropyAnnotator(const AnnotationDef* definitions, bool gvcfMode) : Annotator(definitions, gvcfMode) {}
  void annotate(VCFRecord& record, AnnotationContext& context) override;
  static Annotator::RawData* createRawData(const std::string& id);
};

class MedianMetricsAnnotator : public Annotator {
 public:
  MedianMetricsAnnotator(const AnnotationDef* definitions, bool gvcfMode) : Annotator(definitions, gvcfMode) {}
  void annotate(VCFRecord& record, AnnotationContext& context) override;
  static Annotator::RawData* createRawData(const std::string& id);
};

// Sorted ascending: the middle value, the rounded-up mean of the two middle values for
// an even count, 0 for none. Sorts `values`.
int medianOf(std::vector<int>& values);
// The read offset of reference position `site` as the median metrics read it (soft
// clips extend the alignment), or -1 when the read gives none or the site falls in a
// deletion; and the distance of that offset from the nearer end of the alignment.
int medianSiteOffset(const Read& read, Locus site);
int siteDistance(const Read& read, int offset);

extern const AnnotationDef kEntropyAnnotations[];
extern const AnnotationDef kMedianMetricsAnnotations[];

}  // namespace galvorin
