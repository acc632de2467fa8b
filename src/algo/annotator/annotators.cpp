// The static builders of the annotator classes of this folder, in one unit so that
// their registration order is fixed: it is the order in which an algorithm lists the
// IDs of several annotators.
#include "algo/annotator/coverage.h"
#include "algo/annotator/entropy_median.h"
#include "algo/annotator/rank_sum.h"
#include "algo/annotator/site_annotators.h"
#include "algo/annotator/strand_bias.h"

namespace galvorin {
namespace {
TemplateAnnotatorBuilder<AlleleCountAnnotator> kAlleleCountBuilder(kAlleleCountAnnotatorDefs);
TemplateAnnotatorBuilder<CoverageAnnotator> kCoverageBuilder(kCoverageAnnotations);
TemplateAnnotatorBuilder<GQStatAnnotator> kGQStatBuilder(kGQStatAnnotatorDefs);
TemplateAnnotatorBuilder<InbreedingAnnotator> kInbreedingBuilder(kInbreedingAnnotatorDefs);
TemplateAnnotatorBuilder<MQZeroAnnotator> kMQZeroBuilder(kMQZeroAnnotatorDefs);
TemplateAnnotatorBuilder<RankSumAnnotator> kRankSumBuilder(kRankSumAnnotations);
TemplateAnnotatorBuilder<StrandBiasAnnotator> kStrandBiasBuilder(kStrandBiasAnnotations);
TemplateAnnotatorBuilder<TandemRepeatAnnotator> kTandemRepeatBuilder(kTandemRepeatAnnotatorDefs);
TemplateAnnotatorBuilder<GCContentAnnotator> kGCContentBuilder(kGCContentAnnotatorDefs);
TemplateAnnotatorBuilder<MedianMetricsAnnotator> kMedianMetricsBuilder(kMedianMetricsAnnotations);
}  // namespace
}  // namespace galvorin
