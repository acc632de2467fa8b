// AnnotationContext: one call as every annotator sees it, and the annotation pass
// that turns a call into a written VCF record.
//
// The pass (annotate), once per emitted call, positions ascending within a shard:
//   fillSite (CHROM, POS, end, REF, kept ALTs, QUAL, SVTYPE=BND for breakends)
//   -> fillGenotypes (per sample GT, PL, GQ; AD/DP; calledGenotypes, gqMean/gqStdDev)
//   -> every annotator of the algorithm, in list order, under the "annotate" timer
//   -> LowQual when QUAL < callConf -> dbSNP ID and DB from the engine's dbsnpEvents
//   -> the open GQ block flushed before the call -> the record written -> the block
//      left empty just after the call (start = the record's end, end = pos).
//
// For annotators: a called sample has a non-empty gl (fillGenotypes empties the gl of
// a sample without evidence at a variant site); a kept ALT has a non-zero length (the
// record lists kept ALTs only, the context all of them). Annotators must keep every
// per-call value in locals: all engines run them at once.
//
// Declared here for the annotators; the pass itself is defined with the callers in
// algo/vcall/annotate.cpp.
#pragma once

#include <list>
#include <vector>

#include "algo/calling/genotype.h"
#include "algo/calling/vcalgo.h"
#include "readdata/bam/read_clip.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {

struct AnnotationContext {
  virtual ~AnnotationContext() {}

  uint32_t pos = 0;
  const Allele* ref = nullptr;
  const std::vector<Allele>* alts = nullptr;
  double qual = NAN;
  // Per sample; fillGenotypes may empty a gl (see above).
  std::vector<GenotypeLikelihoods>* genotypeLikelihoods = nullptr;
  const std::list<Read*>* pileup = nullptr;         // pileup callers, ascending by start
  const std::vector<ReadClip>* reads = nullptr;     // haplotype callers
  const double* readLikelihoods = nullptr;          // per read entry 1 + alts rows
  const AlleleCountResult* acResult = nullptr;
  uint32_t refStart = 0, refEnd = 0;
  const std::vector<char>* refWindow = nullptr;     // bases of [refStart, refEnd)
  const std::vector<std::string>* samples = nullptr;
  const std::vector<int>* columnToSample = nullptr;
  const std::vector<int>* sampleToColumn = nullptr;
  int variantType = 0;
  std::vector<std::vector<int>> calledGenotypes;    // per sample allele counts; empty: no call
  double gqMean = NAN, gqStdDev = NAN;
  const VCFHeader* header = nullptr;
  const RunContext* walkerContext = nullptr;

  // The whole pass for one call of `engine`. `alts` keeps its dropped entries (length
  // 0); samples that fillGenotypes finds uninformative leave with an empty gl.
  static void annotate(VariantCallAlgo::Engine& engine, uint32_t pos, const Allele* ref,
                       const std::vector<Allele>& alts, std::vector<GenotypeLikelihoods>& gls,
                       const std::list<Read*>* pileup, double qual, const std::vector<ReadClip>* reads,
                       const double* readLikelihoods);

  void fillSite(VCFRecord& record) const;
  void fillGenotypes(VCFRecord& record);

};

}  // namespace galvorin
