// VIRizodTrain: the collecting model of the learned filter's training. It is fed the
// records of truth/call VCF pairs (input 2p is pair p's truth file, 2p + 1 its call
// file), in (start, end, input) order per pair, and turns every call into one training
// row per variant type: the call file's feature expressions evaluated on the line, and
// label 1 when the call overlaps the truth record last seen for its pair, on the same
// contig, with the same REF and ALT texts, else 0.
//
// Clones share the master's compiled expressions (read-only) and are used by one
// walker each; results are merged into the master on the merger thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/mlfilter/variant_model.h"
#include "algo/mlfilter/virizod.h"

namespace galvorin {

class VariantExpression;
class VCFCache;
class VCFHeader;

// One VCF file of a training pair, owned by the training algorithm.
struct TrainingInput {
  VCFCache* cache = nullptr;
  VCFHeader* header = nullptr;
  int32_t label = 0;  // 1: truth set, 0: calls to learn from
};

class VIRizodTrain : public VariantModel {
 public:
  struct Bucket {
    std::deque<std::vector<double>> rows;
    std::deque<int32_t> labels;
  };
  struct Result : VariantModel::Result {
    std::vector<Bucket> buckets;  // one per variant type
  };

  // Compiles the call files' SNP and INDEL expressions; a compile error is rethrown
  // with kSomaticInputHint appended.
  VIRizodTrain(ModelInputs* inputs, const std::vector<std::string>& snpFeatures,
               const std::vector<std::string>& indelFeatures);
  ~VIRizodTrain() override;

  VariantModel* clone() override;
  void add(int index, const VCFCache::Event* record) override;
  void apply(const VCFCache::Event*, VCFRecord&) override {}
  void reset() override;
  VariantModel::Result* makeResult() override;
  void merge(VariantModel::Result* result) override;
  std::string summary() override { return std::string(); }

  const Bucket& bucket(int type) const { return rows_.buckets[type]; }
  Bucket& bucket(int type) { return rows_.buckets[type]; }

 private:
  struct Truth {
    int32_t label = 0;
    uint32_t start = 0, end = 0;
    std::string contig, ref, alt;
  };
  VIRizodTrain(ModelInputs* inputs, const std::vector<VariantExpression*>& shared);

  ModelInputs* inputs_;
  bool borrowed_;
  std::vector<VariantExpression*> expressions_;  // 3 per pair: none, SNP, INDEL
  std::vector<Truth> truth_;
  Result rows_;
};

}  // namespace galvorin
