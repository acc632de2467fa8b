// The Somarix SNV/indel detector's annotators: the classes over AnnotationContextZOvave
// that DEvuroderadu uses too, whose read selection this detector shares, under builders
// that offer them to DAdavoziruruRazoBase and every detector derived from it, and to no
// other algorithm.
#include "algo/somatic/composite/somarix_detector.h"
#include "algo/somatic/haplotype/zovave_annotate.h"

namespace galvorin {
namespace {

using namespace zovave;

AlgoSpecificAnnotatorBuilder<OxoGReadCountsAnnotator, DAdavoziruruRazoBase> kOxoGBuilder(kOxoGRows);
AlgoSpecificAnnotatorBuilder<RankSumPerSampleAnnotator, DAdavoziruruRazoBase> kRankSumBuilder(kRankSumRows);
AlgoSpecificAnnotatorBuilder<BaseQualSumPerAlleleAnnotator, DAdavoziruruRazoBase> kQualSumBuilder(kQualSumRows);
AlgoSpecificAnnotatorBuilder<DepthPerAlleleAnnotator, DAdavoziruruRazoBase> kDepthBuilder(kDepthRows);
AlgoSpecificAnnotatorBuilder<TandemRepeatAnnotator, DAdavoziruruRazoBase> kTandemRepeatBuilder(kTandemRepeatRows);

}  // namespace
}  // namespace galvorin
