/*
 * Applies a loaded VIRizod to records and counts the ones it lets through. The master owns the
 * model and its clones borrow the pointer, so it must outlive them; their counts travel back
 * through makeResult and merge.
 */
#include "algo/mlfilter/variant_model.h"

#include <cstdio>
#include <stdexcept>

#include "algo/mlfilter/virizod.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {

VIRizodApply::VIRizodApply(ModelInputs* inputs, const std::string& modelPath)
    : inputs_(inputs), model_(nullptr), borrowed_(false) {
  // Held here until loading succeeds: if loadModelFile throws, the destructor does not run and
  // this pointer frees the model.
  auto model = std::make_unique<VIRizod>(*inputs);
  model->loadModelFile(modelPath);
  model_ = model.release();
}

VIRizodApply::VIRizodApply(ModelInputs* inputs, VIRizod* shared) : inputs_(inputs), model_(shared), borrowed_(true) {}

VIRizodApply::~VIRizodApply() {
  if (!borrowed_) delete model_;
}

VariantModel* VIRizodApply::clone() { return new VIRizodApply(inputs_, model_); }

void VIRizodApply::apply(const VCFCache::Event* record, VCFRecord& out) {
  model_->apply(*record, out);
  if (!out.filters.count("MLrejected")) ++counts_.positives;
  ++counts_.total;
}

VariantModel::Result* VIRizodApply::makeResult() { return new Result(counts_); }

void VIRizodApply::merge(VariantModel::Result* result) {
  if (!result) return;
  auto* r = dynamic_cast<Result*>(result);
  if (!r) throw std::logic_error("VIRizodApply: shard result of another kind");
  counts_.positives += r->positives;
  counts_.total += r->total;
  // Recomputed from the running totals, not averaged: 3 of 4 merged with 0 of 2 gives 3 / 6 = 0.5.
  counts_.rate = static_cast<float>(static_cast<double>(counts_.positives) / static_cast<double>(counts_.total));
}

std::string VIRizodApply::summary() {
  char rate[64];
  std::snprintf(rate, sizeof rate, "%f", static_cast<double>(counts_.rate));
  return "Total predicted positive cases: " + std::to_string(counts_.positives) + ", out of total " +
         std::to_string(counts_.total) + " records. The rate is " + rate;
}

}  // namespace galvorin
