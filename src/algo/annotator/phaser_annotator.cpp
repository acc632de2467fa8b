/*
 * Supplies the header rows of the two phasing values and passes them to a static builder object,
 * so that they are set up during static initialization without an explicit call.
 */
#include "algo/annotator/phaser_annotator.h"

#include "algo/annotator/raw_data.h"

namespace galvorin {

const AnnotationDef kPhaserAnnotations[] = {
    {kFormatAnnotation, "PGT", "1", "String",
     "\"Physical phasing haplotype information, describing how the alternate alleles are phased in relation to one "
     "another\""},
    {kFormatAnnotation, "PID", "1", "String",
     "\"Physical phasing ID information, where each unique ID within a given sample (but not across samples) "
     "connects records within a phasing group\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

void PhaserAnnotator::annotate(VCFRecord&, AnnotationContext&) {}

// The object is allocated here and returned as a raw pointer, so the receiver must release it.
Annotator::RawData* PhaserAnnotator::createRawData(const std::string& id) { return new rawdata::MedianRawData(id); }

namespace {
TemplateAnnotatorBuilder<PhaserAnnotator> kPhaserBuilder(kPhaserAnnotations);
}  // namespace

}  // namespace galvorin
