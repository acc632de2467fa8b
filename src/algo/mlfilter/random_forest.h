// RandomForest: a two-class random forest kept as the YAML text of a CvRTrees forest
// (node "my_model", type "opencv-ml-random-trees"), evaluated by our own tree walk.
//
// Splits, as the forests are trained (the first split of a node decides; the others of
// its list, surrogates, are consulted only by the masked probability, for a value
// marked missing, and when none applies the row takes the side with more training rows):
//   le: c      v <= c goes left, anything else (NaN too) right
//   gt: c      the reverse: v <= c goes right, anything else (NaN too) left
//   in: [k]    a category listed goes left, any other (NaN too) right
//   not_in: [k] the reverse
// A category is the value rounded to an integer, translated through the forest's
// category map when it has one. The probability is the share of trees whose leaf
// holds the second class (label 1 of labels 0 and 1).
//
// Forest text is outside input: anything that does not describe two-class trees over
// `expectedVars` variables is refused at load with std::runtime_error naming `source`
// and the tree, so prediction never meets a bad index. A loaded forest is immutable;
// probability() may run on any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace galvorin {

class RandomForest {
 public:
  // Reads a forest from YAML text; expectedVars < 0 takes whatever count it has.
  static RandomForest fromYaml(const std::string& text, const std::string& source, int expectedVars = -1);
  // One forest holding the trees of `parts` in their order: what reading the merged
  // text of their forests gives. The parts must agree on their variables and category
  // maps (std::invalid_argument otherwise); none may be empty.
  static RandomForest join(std::vector<RandomForest> parts);

  int numVars() const { return numVars_; }
  size_t numTrees() const { return trees_.size(); }
  bool empty() const { return trees_.empty(); }

  // Share of trees voting for the second class on one row of numVars() values.
  double probability(const float* row) const;
  // The same with missing[i] != 0 marking value i as missing (surrogates route it).
  double probability(const float* row, const uint8_t* missing) const;
  // The leaf class (0 or 1) that tree t gives the row.
  int treeClass(size_t t, const float* row) const;
  int treeClass(size_t t, const float* row, const uint8_t* missing) const;

 private:
  enum Kind : uint8_t { kLeaf = 0, kLe, kGt, kIn, kNotIn };
  // 16 bytes: a node's left child is the next node (pre-order), so only the right one
  // is kept; categorical splits keep their sets aside.
  struct Node {
    float threshold = 0;
    int32_t right = -1;
    int32_t var = 0;        // column of the row
    uint8_t kind = kLeaf;
    uint8_t leafClass = 0;
    uint16_t cat = 0;       // into Tree::cats, categorical splits
  };
  struct CatSplit {
    int32_t catVar = -1;    // into catMaps_; -1: the rounded value is the category
    int32_t begin = 0, end = 0;  // sorted categories, into Tree::sets
  };
  struct Tree {
    std::vector<Node> nodes;  // nodes[0] is the root
    std::vector<CatSplit> cats;
    std::vector<int32_t> sets;
    std::vector<Node> surrogates;          // the stand-in splits of every node, in node order
    std::vector<int32_t> surrogateBegin;   // per node into surrogates, and one past the last
    std::vector<int32_t> counts;           // training rows per node
  };

  bool goesLeft(const Tree& tree, const Node& node, float v) const;

  int category(int32_t catVar, float v) const;

  int numVars_ = 0;
  bool ordered_ = true;  // no categorical split anywhere: the interleaved walk applies
  std::vector<Tree> trees_;
  std::vector<std::vector<int32_t>> catMaps_;  // sorted category values per categorical variable
};

}  // namespace galvorin
