// REVEdoviVuduz: a germline model file applied to a Lumenvar call set. The output is a
// copy of the input in which every record carries INFO ML_PROB (the probability that
// the call is false, "%.2f"), rejected records carry FILTER MLrejected, and accepted
// genotypes follow the model's class. The algorithm registers from revedovivuduz.cpp;
// these are its per-record rules, free of the driver so that tests can drive them.
//
// Classes: 0 false call, 1 true heterozygous, 2 true homozygous ALT, 3 true with
// another genotype.
#pragma once

#include <string>
#include <vector>

namespace galvorin {

class VCFRecord;

namespace learn {

// The class of four probabilities: the largest, a tie going to the lower class; a NaN
// never wins (all NaN: class 0).
int modelClass(const double* probs);

// Applies one verdict to a record: class 0 adds MLrejected (dropping a PASS), class 1
// sets the first sample's GT to "0/1" and class 2 to "1/1" unless it is exactly "1/2";
// a GT that changes has the record's AC, AF and AN recounted over all `samples`
// (recountAlleles); ML_PROB becomes the class-0 probability (an earlier value is
// replaced).
void applyVerdict(VCFRecord& record, const std::vector<std::string>& samples, int cls, double prob0);

// Rewrites the INFO AC, AF ("%.3f") and AN that the record carries from the GTs of
// `samples`: AN counts the called alleles, AC each ALT's share (AF is left out when
// nothing is called).
void recountAlleles(VCFRecord& record, const std::vector<std::string>& samples);

}  // namespace learn
}  // namespace galvorin
