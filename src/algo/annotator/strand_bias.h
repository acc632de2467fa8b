// Strand bias: whether the reads of the REF and ALT alleles lie on the two strands in
// different proportions (INFO FS, SOR and their allele-specific forms, FORMAT SB and
// SAC, the summable AS_SB_TABLE), and the exact tests the annotator family shares.
//
// A StrandTable holds REF forward, REF reverse, ALT forward, ALT reverse. The tests
// take a table by value: a scaled or walked table never leaks back to the caller.
//
// Thread-safety: the tests keep no state; the annotator keeps every table of a call in
// locals, so all walkers can run it at once.
#pragma once

#include <array>
#include <string>

#include "algo/calling/annotation.h"

namespace galvorin {

using StrandTable = std::array<int, 4>;

// Hypergeometric probability of the table under its margins.
double tableProbability(const StrandTable& table);
// Fisher's exact test. A table of more than 2 x cap reads is first scaled down to
// about cap reads, which keeps the walk short and its probabilities from underflow.
double fisherExactTest(int cap, StrandTable table, bool oneSided);
// ln of the symmetric odds ratio with one pseudo-count per cell, in double precision so
// that no depth overflows the products.
double symmetricOddsRatio(StrandTable table);
// One-sided exact test of Hardy-Weinberg equilibrium for an excess of heterozygotes,
// half weight on the observed count.
double hetExcessPValue(int homRef, int het, int homAlt);

class StrandBiasAnnotator : public Annotator {
 public:
  StrandBiasAnnotator(const AnnotationDef* definitions, bool gvcfMode) : Annotator(definitions, gvcfMode) {}
  void annotate(VCFRecord& record, AnnotationContext& context) override;
  void addHeaderLines(VCFHeader& header) override;
  static Annotator::RawData* createRawData(const std::string& id);

  int fisherCap = 200;
};

extern const AnnotationDef kStrandBiasAnnotations[];

}  // namespace galvorin
