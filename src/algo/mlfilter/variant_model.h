// VariantModel: the per-record work of the learned filter's algorithms. An algorithm
// owns a master model; every engine works on its own clone(), which shares the master's
// read-only parts, forgets its counts at reset() (each shard) and hands them over with
// makeResult(); the algorithm merges the results into the master in genome order and
// prints summary() at finish.
//
// VIRizodApply runs a loaded VIRizod over every record and counts the records it lets
// through. Clones are used by one thread each; merge and summary run on the master only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "readdata/vcf/vcf_cache.h"

namespace galvorin {

class VCFRecord;
class VIRizod;
struct ModelInputs;

class VariantModel {
 public:
  class Result {
   public:
    virtual ~Result() = default;
  };

  virtual ~VariantModel() = default;
  virtual VariantModel* clone() = 0;
  // Offers one record of input `index` to a collecting model.
  virtual void add(int index, const VCFCache::Event* record) = 0;
  // Rewrites one input record into `out`.
  virtual void apply(const VCFCache::Event* record, VCFRecord& out) = 0;
  virtual void reset() {}
  // The per-shard state as a new result owned by the caller (null: nothing to hand).
  virtual Result* makeResult() { return nullptr; }
  // Folds one per-shard result in; null is ignored. Does not take ownership.
  virtual void merge(Result* result) = 0;
  virtual std::string summary() = 0;
};

class VIRizodApply : public VariantModel {
 public:
  struct Result : VariantModel::Result {
    int32_t positives = 0;
    int32_t total = 0;
    float rate = 0;
  };

  // Loads the model file; its errors pass through.
  VIRizodApply(ModelInputs* inputs, const std::string& modelPath);
  ~VIRizodApply() override;

  VariantModel* clone() override;
  void add(int, const VCFCache::Event*) override {}
  void apply(const VCFCache::Event* record, VCFRecord& out) override;
  void reset() override { counts_ = Result(); }
  VariantModel::Result* makeResult() override;
  void merge(VariantModel::Result* result) override;
  // "Total predicted positive cases: P, out of total N records. The rate is R" (R as
  // printf "%f": nan after merging only empty shards, 0.000000 before any merge).
  std::string summary() override;

  const Result& counts() const { return counts_; }
  const VIRizod& model() const { return *model_; }

 private:
  VIRizodApply(ModelInputs* inputs, VIRizod* shared);

  ModelInputs* inputs_;
  VIRizod* model_;
  bool borrowed_;
  Result counts_;
};

}  // namespace galvorin
