// TreeModel: a multi-class gradient-boosted tree classifier read from LightGBM's text
// model format, the form the learned germline filters ship their SNP and indel models
// in. LightGBM itself is not a dependency: this evaluates the saved trees directly.
//
// A loaded model is immutable, so one instance serves every walker at once; predict
// runs on the calling thread only. Model text is outside input: anything that does not
// describe well-formed trees is refused at load with an Error naming the tree and the
// field, so prediction never meets a bad index or a loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace galvorin {
namespace learn {

class TreeModel {
 public:
  // Parses model text. `source` names it in error messages (a file, or the model file
  // field it came from). Reading stops at "end of trees"; LF and CRLF lines are taken.
  static TreeModel fromText(std::string_view text, const std::string& source = "model text");

  int numClasses() const { return numClasses_; }
  // Trees per class: the boosting iteration count. Prediction always uses all of them.
  int iterations() const { return numClasses_ > 0 ? static_cast<int>(trees_.size()) / numClasses_ : 0; }
  // Columns a prediction row must have (max_feature_idx + 1).
  int numFeatures() const { return numFeatures_; }
  const std::vector<std::string>& featureNames() const { return featureNames_; }

  // Class probabilities of each row of a dense row-major matrix `rows` x `cols`:
  // `out` becomes rows * numClasses() values, row by row. A column count other than
  // numFeatures() is refused.
  void predict(const double* data, size_t rows, size_t cols, std::vector<double>& out) const;
  // The same for one row into `probs` (numClasses() values).
  void predictRow(const double* row, double* probs) const;

 private:
  struct Node {
    double threshold = 0;  // numerical splits
    int32_t feature = 0;
    int32_t left = 0;      // >= 0 a node, < 0 the leaf ~left
    int32_t right = 0;
    int32_t catBegin = 0;  // categorical splits: words [catBegin, catEnd) of catWords
    int32_t catEnd = 0;
    uint8_t kind = 0;      // see kCategorical, kDefaultLeft, kMissing* in the .cpp
  };
  struct Tree {
    std::vector<Node> nodes;       // empty for a one-leaf tree
    std::vector<double> leaves;
    std::vector<uint32_t> catWords;
  };

  static double treeValue(const Tree& tree, const double* row);
  void predictBlock(const double* data, size_t rows, size_t cols, double* out) const;

  int numClasses_ = 0;
  int numFeatures_ = 0;
  std::vector<std::string> featureNames_;
  std::vector<Tree> trees_;
  std::string source_;
};

}  // namespace learn
}  // namespace galvorin
