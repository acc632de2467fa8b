// VIRizod: the learned somatic filter. Per variant type (SNP, INDEL) a two-class
// random forest, the feature expressions that make its input row, and a cutoff. It is
// loaded once from a model file and then scores tumor/normal VCF lines one at a time,
// from any number of threads (apply changes nothing in the model).
//
// Model file content (inside the model-file envelope of algo/calling/model_file.h), one JSON
// document:
//   {"Features": "f1,f2",                       features of every type without its own
//    "Models": {"SNP":   {"cutoff": 0.5, "Features": "...", "ModelType": "RF",
//                         "RF": "<forest YAML under my_model>"},
//               "INDEL": {...}}}
// "ModelType" defaults to "RF" and names the member holding the forest.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/mlfilter/random_forest.h"
#include "algo/mlfilter/variant_expression.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {

class VCFHeader;
class VCFRecord;
struct TrainingInput;

// The variant types, in type order: index 0 "SNP", 1 "INDEL".
extern const char* const kVariantTypes[2];

// What a filter algorithm hands its models: the training inputs (empty when applying)
// and the headers of the input VCFs the features are compiled against.
struct ModelInputs {
  std::vector<TrainingInput*> inputs;
  std::vector<VCFHeader*> headers;
};

// SNP (0) when REF and the first ALT are one base each, else INDEL (1); no ALT: INDEL.
int recordVariantType(const VCFRecord& record);
// SNP when the REF text and the whole ALT text are one character each (so a
// multi-allelic line is INDEL here).
int lineVariantType(const VCFCache::Event& line);

// The suffix every feature compilation error carries.
extern const char kSomaticInputHint[];

class VIRizod {
 public:
  struct TypeModel {
    RandomForest forest;
    std::vector<std::string> features;
    float cutoff = 0;
    std::string modelType;
  };

  explicit VIRizod(const ModelInputs& owner);
  virtual ~VIRizod();
  VIRizod(const VIRizod&) = delete;
  VIRizod& operator=(const VIRizod&) = delete;

  // Throws std::runtime_error (with the JSON library's or the forest's reason, or a
  // feature's compile error followed by kSomaticInputHint); true otherwise.
  bool loadModelFile(const std::string& path);
  // `source` names the content in forest errors.
  bool loadModels(const std::string& content, const std::string& source = "model");

  // The line as an output record (values as written; QUAL "." reads 0) with ML_PROB
  // and PASS or MLrejected. The record refers to the line's text for REF and ALT.
  void apply(const VCFCache::Event& line, VCFRecord& record) const;
  void toRecord(const VCFCache::Event& line, VCFRecord& record) const;
  // The probability of the second class for one record of the given type.
  double probability(int type, const VCFRecord& record) const;

  const TypeModel& model(int type) const { return models_[type]; }

 private:
  const ModelInputs& owner_;
  std::vector<std::unique_ptr<VariantExpression>> expressions_;
  TypeModel models_[2];
};

// Splits a features text at every ","; no piece follows a final ",".
std::vector<std::string> splitFeatures(const std::string& text);

}  // namespace galvorin
