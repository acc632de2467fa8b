// The germline model payload: the JSON object a model file carries (model-file codec,
// algo/calling/model_file.h) with the SNP and indel classifiers as gradient-boosted tree model
// text and the feature names each one reads.
//
//   {"INDEL_features":[...],"INDEL_model":"...","SNP_features":[...],"SNP_model":"...",
//    "algo_name":"...","algo_param":"...","model_ID":"..."}
//
// model_ID, algo_name, algo_param, SNP_model and INDEL_model are required; a feature
// list that is absent takes defaultFeatureNames, one that is present (even empty) is
// taken as it is, an empty one standing for each record's whole named vector.
//
// Errors: std::runtime_error "<path>: Failed to load the model file." when the codec
// cannot read the file (it prints its own line, naming the file, first);
// std::invalid_argument for the rest: "<algo>: The Model File is invalid. Missing
// required inputs in Model Parameters File.", "parse error - ...", "type must be
// string, but is <type>", "type must be array, but is <type>" (loadGermlineModel adds
// the model file's path to each).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "algo/learn/tree_model.h"

namespace galvorin {
namespace learn {

struct GermlineModel {
  std::string modelId;
  std::string snpModel, indelModel;  // model text
  std::vector<std::string> snpFeatures, indelFeatures;
};

// One JSON value from text; a malformed text throws std::invalid_argument "parse error
// - <what> (at line L, column C)".
nlohmann::json parseJsonText(const std::string& text);
// An array of strings; anything else throws std::invalid_argument "type must be array,
// but is <type>" (or "type must be string, ..." for an element).
std::vector<std::string> stringList(const nlohmann::json& value);

GermlineModel parseGermlineModel(const std::string& payload, const std::string& algoName);
GermlineModel loadGermlineModel(const std::string& path, const std::string& algoName);

// A classifier of the model, refused (std::invalid_argument naming the algorithm, the
// SNP or INDEL model and the numbers) unless its text loads, it has 4 classes and it
// reads as many columns as a row of its feature list has (`features` empty: the whole
// named vector, 73 for SNP and 76 for INDEL records). A text whose feature_names are
// its own (not LightGBM's generated Column_0, Column_1, ...) must name the list's
// columns in the list's order; otherwise the message shows both lists.
TreeModel loadGermlineClassifier(const std::string& algoName, bool indel, const std::string& text,
                                 const std::vector<std::string>& features);

}  // namespace learn
}  // namespace galvorin
