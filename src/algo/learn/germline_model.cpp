/*
 * Turns a model file's JSON payload into a GermlineModel, and each of its two model texts into a
 * TreeModel that fits the feature list it will be fed. Control runs from loadGermlineModel, which
 * reads the file, through parseGermlineModel, which checks and copies the members;
 * loadGermlineClassifier is a separate later step that takes one text and its list from the
 * result. Nothing is kept between calls. Bad content surfaces as std::invalid_argument, and each
 * outer level adds context such as the algorithm name or the path.
 */
#include "algo/learn/germline_model.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "algo/learn/feature_vector.h"
#include "algo/calling/model_file.h"

namespace galvorin {
namespace learn {

namespace {

using nlohmann::json;

// The library's parse error without its "[json.exception.parse_error.N] " tag, in the
// form "parse error - <what> (at line L, column C)".
std::string parseErrorText(const json::parse_error& e) {
  std::string s = e.what();
  const size_t tag = s.find("] ");
  if (s.compare(0, 1, "[") == 0 && tag != std::string::npos) s.erase(0, tag + 2);
  const std::string head = "parse error";
  if (s.compare(0, head.size(), head) != 0) return "parse error - " + s;
  std::string where, rest = s.substr(head.size());
  const size_t colon = rest.find(": ");
  if (rest.compare(0, 1, " ") == 0 && colon != std::string::npos) {
    where = rest.substr(1, colon - 1);
    rest.erase(0, colon + 2);
  } else if (rest.compare(0, 2, ": ") == 0) {
    // A message without a position has its colon right after the head, so where stays empty and no
    // parentheses are added.
    rest.erase(0, 2);
  }
  return "parse error - " + rest + (where.empty() ? "" : " (" + where + ")");
}

std::string stringMember(const json& j, const char* key) {
  const json& v = j.at(key);
  // Tested before get, whose own type error is not a std::invalid_argument and would slip past the
  // handler in loadGermlineModel that adds the path.
  if (!v.is_string()) throw std::invalid_argument(std::string("type must be string, but is ") + v.type_name());
  return v.get<std::string>();
}

std::vector<std::string> featureList(const json& j, const char* key, bool indel) {
  auto it = j.find(key);
  // Only an absent key selects the defaults; an explicit null is present and is refused by
  // stringList.
  if (it == j.end()) return defaultFeatureNames(indel);
  return stringList(*it);
}

}  // namespace

json parseJsonText(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    throw std::invalid_argument(parseErrorText(e));
  }
}

std::vector<std::string> stringList(const json& v) {
  if (!v.is_array()) throw std::invalid_argument(std::string("type must be array, but is ") + v.type_name());
  std::vector<std::string> names;
  for (const json& e : v) {
    if (!e.is_string()) throw std::invalid_argument(std::string("type must be string, but is ") + e.type_name());
    names.push_back(e.get<std::string>());
  }
  return names;
}

GermlineModel parseGermlineModel(const std::string& payload, const std::string& algoName) {
  const json j = parseJsonText(payload);
  // A payload that is valid JSON but not an object gets this same message. algo_name and
  // algo_param need only be present, as their values are not read here; the presence check also
  // keeps at() in stringMember from throwing.
  for (const char* key : {"model_ID", "algo_name", "algo_param", "SNP_model", "INDEL_model"})
    if (!j.is_object() || !j.contains(key))
      throw std::invalid_argument(algoName +
                                  ": The Model File is invalid. Missing required inputs in Model Parameters File.");
  GermlineModel m;
  m.modelId = stringMember(j, "model_ID");
  m.snpModel = stringMember(j, "SNP_model");
  m.indelModel = stringMember(j, "INDEL_model");
  m.snpFeatures = featureList(j, "SNP_features", false);
  m.indelFeatures = featureList(j, "INDEL_features", true);
  return m;
}

GermlineModel loadGermlineModel(const std::string& path, const std::string& algoName) {
  std::string header, payload;
  if (!readModelFile(path, header, payload)) throw std::runtime_error(path + ": Failed to load the model file.");
  try {
    return parseGermlineModel(payload, algoName);
  } catch (const std::invalid_argument& e) {
    // The JSON reader's texts name no file.
    const std::string what = e.what();
    // Texts that already start with the algorithm name get the path appended, so the name is not
    // printed twice; the others get both in front.
    if (what.compare(0, algoName.size() + 1, algoName + ":") == 0)
      throw std::invalid_argument(what + " (model file " + path + ")");
    throw std::invalid_argument(algoName + ": model file " + path + ": " + what);
  }
}

TreeModel loadGermlineClassifier(const std::string& algoName, bool indel, const std::string& text,
                                 const std::vector<std::string>& features) {
  const std::string kind = indel ? "INDEL" : "SNP";
  TreeModel model;
  try {
    model = TreeModel::fromText(text, kind + "_model");
  } catch (const std::exception& e) {
    throw std::invalid_argument(algoName + ": the " + kind + " model does not load: " + e.what());
  }
  // Callers index the probabilities as row * 4 and modelClass scans four values, so another class
  // count would break that layout.
  if (model.numClasses() != 4)
    throw std::invalid_argument(algoName + ": the " + kind + " model has " + std::to_string(model.numClasses()) +
                                " classes, 4 expected");
  const size_t columns = !features.empty() ? features.size() : indel ? 76 : 73;
  if (static_cast<size_t>(model.numFeatures()) != columns)
    throw std::invalid_argument(algoName + ": the " + kind + " model reads " + std::to_string(model.numFeatures()) +
                                " features, but its feature list gives " + std::to_string(columns));
  // A model trained on named columns reads them by position: a list in another order
  // would feed it the wrong values without a sound. Unnamed models (LightGBM's
  // Column_0, Column_1, ...) are taken in the list's order, and a list naming a
  // feature this version lacks meets the version message at its first row.
  const std::vector<std::string>& names = model.featureNames();
  const std::vector<std::string>& vector = featureNames(indel);
  const std::vector<std::string>& list = !features.empty() ? features : vector;
  bool generated = true;
  // Stays true for an empty name list, hence the separate empty test below. Names "Column_0",
  // "Column_2" count as the model's own, since position 1 must be "Column_1".
  for (size_t i = 0; i < names.size() && generated; ++i) generated = names[i] == "Column_" + std::to_string(i);
  bool known = true;
  for (const std::string& n : list) known = known && std::find(vector.begin(), vector.end(), n) != vector.end();
  // The comparison covers order as well as content: names "a b" against a list "b a" are refused
  // although the column counts agree.
  if (!names.empty() && !generated && known && names != list) {
    auto joined = [](const std::vector<std::string>& v) {
      std::string out;
      for (const std::string& n : v) out += (out.empty() ? "" : " ") + n;
      return out;
    };
    throw std::invalid_argument(algoName + ": the " + kind + " model's feature_names (" + joined(names) +
                                ") differ from the model file's " + kind + "_features (" + joined(list) +
                                (features.empty() ? ", the whole feature vector" : "") + ")");
  }
  return model;
}

}  // namespace learn
}  // namespace galvorin
